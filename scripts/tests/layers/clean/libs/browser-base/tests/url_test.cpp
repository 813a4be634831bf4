#include <gtest/gtest.h>

#include "kelvarin/base/url.h"
#include "kelvarin/testing/server.h"
#include "url_parts.h"
