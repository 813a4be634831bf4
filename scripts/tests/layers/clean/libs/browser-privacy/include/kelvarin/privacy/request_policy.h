#pragma once
#include "kelvarin/base/url.h"
#include <kelvarin/os/paths.h>
