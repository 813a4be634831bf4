#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/pages/pages_state.h"
#include "kelvarin/core/settings.h"
