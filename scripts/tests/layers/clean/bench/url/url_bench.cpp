#include "kelvarin/base/url.h"
#include "url_parts.h"
