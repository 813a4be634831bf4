#include "kelvarin/ui/window/toolbar.h"
#include "kelvarin/privacy/request_policy.h"
