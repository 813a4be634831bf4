#pragma once
#include "kelvarin/os/paths.h"
