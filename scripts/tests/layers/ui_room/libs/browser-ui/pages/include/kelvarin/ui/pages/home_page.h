#pragma once
#include "kelvarin/ui/window/toolbar.h"
