#include "kelvarin/ui/pages/home_page.h"
