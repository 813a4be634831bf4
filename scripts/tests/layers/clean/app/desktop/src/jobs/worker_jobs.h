#pragma once
#include <kelvarin/core/settings.h>
