#include "kelvarin/privacy/request_policy.h"
#include "kelvarin/text/shaping.h"
