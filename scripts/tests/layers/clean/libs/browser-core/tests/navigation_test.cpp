#include "../include/kelvarin/core/settings.h"
