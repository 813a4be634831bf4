// The commands live with the browser window's screens that push them.
#pragma once

#include "kelvarin/ui/ui_command.h"
