#pragma once
// Runs the whole window body without a renderer: one frame with the
// events, one more to settle (overlays measure themselves in their first),
// and the commands both pushed.

#include <vector>

#include "kelvarin/ui/window/browser_window.h"
#include "support/controls.h"
#include "support/headless.h"

namespace kelvarin::ui::testing {

inline std::vector<ui::UiCommand> window_frames(Headless& gui, ui::UiState& state, const ui::WindowInput& in,
                                                std::vector<InputEvent> events = {}, Controls* controls = nullptr) {
  std::vector<ui::UiCommand> commands;
  for (int i = 0; i < 2; ++i) {
    if (controls) controls->begin_frame();
    gui.bare_frame(
        [&] {
          auto more = ui::draw_browser_window(state, gui.context(), in).commands;
          commands.insert(commands.end(), more.begin(), more.end());
        },
        i == 0 ? std::move(events) : std::vector<InputEvent>{});
  }
  return commands;
}

}  // namespace kelvarin::ui::testing
