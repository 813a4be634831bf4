#include "kelvarin/os/paths.h"
