#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/window/toolbar.h"
