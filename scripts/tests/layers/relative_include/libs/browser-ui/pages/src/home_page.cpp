#include "kelvarin/ui/pages/pages_state.h"
#include "../../window/include/kelvarin/ui/window/toolbar.h"
