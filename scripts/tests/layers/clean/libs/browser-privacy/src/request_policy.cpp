#include "kelvarin/privacy/request_policy.h"
