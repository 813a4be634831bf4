#pragma once
#include "kelvarin/base/url.h"
#include "kelvarin/core/settings.h"
