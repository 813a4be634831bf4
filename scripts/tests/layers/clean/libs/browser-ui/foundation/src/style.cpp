#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/text/shaping.h"
