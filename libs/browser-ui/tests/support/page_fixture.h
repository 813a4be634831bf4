#pragma once
// A page under test: a real profile (SQLite database in a temporary
// folder, or an in-memory one for a private window), the window's UI state
// (whose pages' and settings' parts the page is handed) and a toolkit
// context without a renderer. Frames run the page's body as
// the content area would; clicks go to the controls assistive tools see.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvarin/core/profile.h"
#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/window/window_state.h"
#include "support/headless.h"

namespace kelvarin::ui::testing {

class PageFixture {
 public:
  explicit PageFixture(bool is_private = false, ImVec2 display = ImVec2(1200, 900));
  ~PageFixture();

  core::Profile& profile() { return *profile_; }
  ui::PagesState& ui() { return ui_.pages; }
  ui::SettingsState& settings() { return ui_.settings; }
  ui::UiState& window_state() { return ui_; }
  Headless& gui() { return gui_; }
  const std::filesystem::path& folder() const { return temp_.path(); }

  // One frame of `body` in a full-window page area; returns its commands.
  std::vector<ui::UiCommand> frame(const std::function<void(ui::PageContext&)>& body,
                                   std::vector<InputEvent> events = {});
  // Two frames: a click on the control named `name` (the `occurrence`-th
  // one), then one to settle. False when no such control was drawn.
  bool click(const std::function<void(ui::PageContext&)>& body, std::string_view name, std::size_t occurrence,
             std::vector<ui::UiCommand>& commands);
  // Names of the controls the last frame drew.
  std::vector<std::string> control_names() const;
  std::optional<AccessNode> control(std::string_view name, std::size_t occurrence = 0) const;

 private:
  kelvarin::testing::TempDir temp_{"kelvarin-pages"};
  std::optional<core::Profile> profile_;
  ui::UiState ui_;
  Headless gui_;
  AccessRecorder recorder_;
};

}  // namespace kelvarin::ui::testing
