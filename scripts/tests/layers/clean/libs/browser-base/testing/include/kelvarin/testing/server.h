#pragma once
#include "kelvarin/base/url.h"
