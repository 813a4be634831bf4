#include "kelvarin/ui/window/toolbar.h"
#include "kelvarin/testing/server.h"
