#include "kelvarin/testing/server.h"
