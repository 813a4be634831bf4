#include "browser_app.h"
#include "../commands/dispatcher.h"
