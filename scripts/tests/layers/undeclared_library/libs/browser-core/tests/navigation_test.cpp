#include "../include/kelvarin/core/settings.h"
#include "kelvarin/testing/server.h"
