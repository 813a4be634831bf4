#include "kelvarin/text/shaping.h"
