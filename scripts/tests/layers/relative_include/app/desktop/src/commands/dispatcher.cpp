#include "dispatcher.h"
#include "../frame/browser_app.h"
