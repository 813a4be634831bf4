#pragma once
// The settings screen and the security page on a real profile in a fresh
// folder, drawn in a toolkit context without a renderer. Each frame keeps
// its trace (texts and boxes drawn), the commands pushed and the number of
// rows the profile database changed (one per save).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/core/profile.h"
#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/window/window_state.h"
#include "support/headless.h"

namespace kelvarin::ui::testing {

struct Drawn {
  std::vector<ui::UiCommand> commands;
  DrawTrace trace;
  int saves = 0;
  bool shows(std::string_view english) const;
  std::size_t count(std::string_view english) const;
  const TracedText* text(std::string_view english, std::size_t nth = 0) const;
  // The texts drawn at `size` points, in drawing order.
  std::vector<std::string> texts_at(float size, std::optional<ImU32> color = std::nullopt) const;
};

enum class Page { Settings, Security };

class SettingsFixture {
 public:
  explicit SettingsFixture(bool is_private = false, Page page = Page::Settings);
  core::Profile& profile() { return *profile_; }
  ui::UiState ui;
  // Draws the window's status message after the page, as the window does.
  bool with_status_message = false;

  // One frame with the events.
  Drawn frame(std::vector<InputEvent> events = {});
  // A click at a point and the frames the toolkit needs to report it, merged.
  Drawn click_at(ImVec2 point);
  // Clicks the centre of the n-th text drawn with that English text in the last frame.
  Drawn click(std::string_view english, std::size_t nth = 0);
  // Clicks the switch on the row whose title is `title`.
  Drawn click_switch(std::string_view title);
  // Clicks into the field at `point`, types the text, then presses Enter.
  Drawn type_and_enter(ImVec2 point, std::string_view text);
  const Drawn& last() const { return last_; }
  // The record stored under "settings", parsed.
  core::Settings stored();
  Headless& gui() { return gui_; }

 private:
  kelvarin::testing::TempDir dir_;
  Headless gui_;
  Page page_;
  std::optional<core::Profile> profile_;
  Drawn last_;
};

}  // namespace kelvarin::ui::testing
