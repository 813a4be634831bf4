#include "kelvarin/ui/pages/pages_state.h"
