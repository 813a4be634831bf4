#pragma once
// Drives one screen in a renderer-less context: each frame runs the body
// (which opens its own windows) and collects the commands it pushed; a
// click finds its control by the name it gives assistive tools.

#include <functional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kelvarin/ui/window/window_state.h"
#include "support/controls.h"
#include "support/headless.h"

namespace kelvarin::ui::testing {

class ScreenDriver {
 public:
  using Body = std::function<void(std::vector<ui::UiCommand>&)>;
  explicit ScreenDriver(ImVec2 display = ImVec2(1000, 700), Body screen = {}) : gui(display), body(std::move(screen)) {}

  std::vector<ui::UiCommand> frame(std::vector<InputEvent> events = {}) {
    std::vector<ui::UiCommand> commands;
    controls.begin_frame();
    gui.bare_frame([&] { body(commands); }, std::move(events));
    return commands;
  }
  // Lets the screen settle for `settle` frames, then clicks the named
  // control; the commands of the click's frame and the next.
  std::vector<ui::UiCommand> click(std::string_view name, int nth = 0, int settle = 2) {
    for (int i = 0; i < settle; ++i) frame();
    auto at = controls.centre(name, nth);
    EXPECT_TRUE(at) << name;
    if (!at) return {};
    return click_at(*at);
  }
  std::vector<ui::UiCommand> click_at(ImVec2 at) {
    std::vector<ui::UiCommand> commands = frame(testing::click_at(at));
    std::vector<ui::UiCommand> more = frame();
    commands.insert(commands.end(), more.begin(), more.end());
    return commands;
  }
  std::vector<ui::UiCommand> press_key(std::int32_t scancode, std::uint16_t modifiers = 0) {
    return frame({KeyEvent{0, scancode, modifiers, true, false}, KeyEvent{0, scancode, modifiers, false, false}});
  }

  Headless gui;
  Controls controls;
  Body body;
};

inline constexpr std::int32_t kScanEscape = 41;
inline constexpr std::int32_t kScanEnter = 40;

}  // namespace kelvarin::ui::testing
