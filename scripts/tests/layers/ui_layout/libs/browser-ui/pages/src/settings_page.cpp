#include "kelvarin/ui/style.h"
#include "kelvarin/ui/tabs/strip.h"
