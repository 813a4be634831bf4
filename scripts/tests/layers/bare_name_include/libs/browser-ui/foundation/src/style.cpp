#include "kelvarin/ui/foundation/style.h"
#include "window_parts.h"
