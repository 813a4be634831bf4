#include "kelvarin/core/settings.h"
#include "kelvarin/privacy/request_policy.h"
