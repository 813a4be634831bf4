#include "frame/browser_app.h"
