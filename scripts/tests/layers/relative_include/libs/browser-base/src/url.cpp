#include "kelvarin/base/url.h"
#include "../../browser-text/include/kelvarin/text/shaping.h"
