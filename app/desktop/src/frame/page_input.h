// The window's input events as the engine takes them for the page.
#pragma once

#include <span>
#include <vector>

#include "kelvarin/engine/input.h"
#include "kelvarin/ui/foundation/input_events.h"
#include "common/ui_names.h"

namespace kelvarin::app {

std::vector<engine::InputEvent> page_input_events(std::span<const ui::InputEvent> events);

}  // namespace kelvarin::app
