#include "kelvarin/ui/pages/pages_state.h"
#include "kelvarin/ui/window/window_state.h"
