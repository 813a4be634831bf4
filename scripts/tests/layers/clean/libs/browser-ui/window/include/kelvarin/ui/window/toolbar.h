#pragma once
#include "kelvarin/ui/window/window_state.h"
