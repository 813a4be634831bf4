// The password text lives with the profile records, so that the window's
// commands can carry one without the engine.
#pragma once

#include "kelvarin/core/secret_text.h"
