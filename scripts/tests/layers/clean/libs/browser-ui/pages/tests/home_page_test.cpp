#include "kelvarin/ui/window/toolbar.h"
