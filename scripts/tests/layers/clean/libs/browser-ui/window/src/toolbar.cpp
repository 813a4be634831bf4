#include "kelvarin/ui/window/toolbar.h"
#include "kelvarin/ui/foundation/style.h"
#include "window_parts.h"
