// The layer's own command-line object (no engine needed).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kelvarin/cef/cef_capi.h"

namespace kelvarin::cef {

cef_command_line_t* new_command_line();
// Switches in the order they were added (value "" for a bare switch).
std::vector<std::pair<std::string, std::string>> command_line_switches(cef_command_line_t* line);

}  // namespace kelvarin::cef
