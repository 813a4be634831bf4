// The window's input events as the engine takes them for the page.
#pragma once

#include <span>
#include <vector>

#include "kelvarin/engine/input.h"
#include "kelvarin/ui/input_events.h"

namespace kelvarin::app {

std::vector<engine::InputEvent> page_input_events(std::span<const ui::InputEvent> events);

}  // namespace kelvarin::app
