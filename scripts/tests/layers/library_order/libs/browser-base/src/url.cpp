#include "kelvarin/base/url.h"
#include "url_parts.h"
#include "kelvarin/core/settings.h"
