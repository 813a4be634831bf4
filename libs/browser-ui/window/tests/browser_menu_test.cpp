/*
 * Checks the toolbar's popup menus at three levels: the table of rows, the rule that says when a
 * popup closes, and the menus drawn and clicked on a headless screen. The Menus fixture draws
 * toolbar_menu_buttons in a strip window and gets back the commands a click pushed. Between frames
 * the open menu lives in state.open_toolbar_menu: 0 for none, 1 for Profile, 2 for the browser
 * menu. Switch rows push no command; they write through the pointers in WindowInput and call
 * save_settings.
 */
#include "kelvarin/ui/window/browser_menu.h"

#include <gtest/gtest.h>

#include "kelvarin/ui/foundation/window_shell.h"
#include "support/screen_driver.h"

namespace kelvarin::ui {
namespace {

using ui::testing::ScreenDriver;

TEST(BrowserMenuRows, EntriesInOrderWithTheirCommands) {
  struct Expect {
    std::string_view label;
    std::size_t kind;
  };
  // Tag numbers of UiCommand.
  const std::size_t navigate = 0, reopen = 6, window = 13, print = 37, pdf = 38, reader = 48;
  // Compared with the entries alone: i does not advance on separators, switches or the zoom row,
  // so moving one of those passes here while a new, missing or reordered entry fails.
  const std::vector<Expect> entries = {{"Settings", navigate},         {"Security", navigate},
                                       {"About Kelvarin", navigate},   {"Kelvarin Games", navigate},
                                       {"New profile window", window}, {"New private window", window},
                                       {"Reopen closed tab", reopen},  {"Print", print},
                                       {"Save page as PDF", pdf},      {"Reader view", reader}};
  std::size_t i = 0, separators = 0, switches = 0, zoom = 0;
  for (const BrowserMenuRow& row : browser_menu_rows()) {
    if (const auto* e = std::get_if<MenuEntry>(&row)) {
      // Stops before entries[i] would be read past the end when the menu has an extra entry; the
      // count after the loop catches a missing one.
      ASSERT_LT(i, entries.size());
      EXPECT_EQ(e->label, entries[i].label);
      EXPECT_EQ(e->command.index(), entries[i].kind) << e->label;
      ++i;
    } else if (std::holds_alternative<MenuSeparator>(row)) {
      ++separators;
    } else if (std::holds_alternative<MenuSwitch>(row)) {
      ++switches;
    } else {
      // Whatever is not one of the three kinds above lands here, so a new kind of row would push
      // the count past 1.
      ++zoom;
    }
  }
  EXPECT_EQ(i, entries.size());
  EXPECT_EQ(separators, 4u);
  EXPECT_EQ(switches, 2u);
  EXPECT_EQ(zoom, 1u);
  const auto rows = browser_menu_rows();
  // These positions count every row: four entries at 0 to 3, a row of another kind at 4, then the
  // two window entries at 5 and 6. Both window entries have the same command index, so the flag
  // has to be checked apart.
  EXPECT_EQ(std::get<command::Navigate>(std::get<MenuEntry>(rows[3]).command).text, "kelvarin-games");
  EXPECT_FALSE(std::get<command::NewWindow>(std::get<MenuEntry>(rows[5]).command).is_private);
  EXPECT_TRUE(std::get<command::NewWindow>(std::get<MenuEntry>(rows[6]).command).is_private);
}

// The popup covers (100, 100) to (400, 500) and its button (380, 50) to (412, 82). A press on the
// button is exempt although it lies outside the popup, which leaves that press to the button's own
// click.
TEST(ToolbarPopup, ClosingRule) {
  const ImVec2 qmin(100, 100), qmax(400, 500), bmin(380, 50), bmax(412, 82);
  struct Case {
    const char* what;
    // Empty means no press in this frame. A press that holds no position is a different case: it
    // cannot be shown to be inside, so it closes the popup.
    std::optional<ui::FramePress> press;
    bool chosen, escape, closes;
  };
  const std::vector<Case> cases = {
      {"nothing happened", std::nullopt, false, false, false},
      {"press inside", ui::FramePress{ImVec2(200, 200)}, false, false, false},
      {"press on the edge", ui::FramePress{ImVec2(400, 500)}, false, false, false},
      {"press on its button", ui::FramePress{ImVec2(390, 60)}, false, false, false},
      {"press elsewhere", ui::FramePress{ImVec2(20, 20)}, false, false, true},
      {"press at an unknown place", ui::FramePress{std::nullopt}, false, false, true},
      {"an entry was used", std::nullopt, true, false, true},
      {"escape", std::nullopt, false, true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolbar_popup_closes(c.press, qmin, qmax, bmin, bmax, c.chosen, c.escape), c.closes) << c.what;
}

// The input points at members of the fixture, and the draw callback reads state and in, which are
// declared after screen. No frame may therefore be drawn until the fixture is fully built.
class Menus : public ::testing::Test {
 protected:
  Menus() {
    in.tabs = {{1, "Example", "https://example.org/", false}};
    in.active = 1;
    in.sidebar = &sidebar;
    in.dark_mode_setting = &dark;
    in.save_settings = [this] { ++saves; };
    in.profile_name = "Work";
  }
  std::vector<UiCommand> frame(std::vector<ui::InputEvent> events = {}) { return screen.frame(std::move(events)); }
  std::vector<UiCommand> click(std::string_view name) { return screen.click(name); }

  ScreenDriver screen{ImVec2(1000, 800), [this](std::vector<UiCommand>& commands) {
                        ImGui::SetNextWindowPos(ImVec2(0, 0));
                        ImGui::SetNextWindowSize(ImVec2(1000, 60));
                        ImGui::Begin("toolbar", nullptr, ImGuiWindowFlags_NoDecoration);
                        ImGui::SetCursorPosX(900);
                        toolbar_menu_buttons(state, in, commands);
                        ImGui::End();
                      }};
  UiState state;
  WindowInput in;
  bool sidebar = false, dark = false;
  int saves = 0;
};

TEST_F(Menus, ZoomKeepsTheMenuOpenAndPrintClosesIt) {
  frame();
  click("Browser menu");
  EXPECT_EQ(state.open_toolbar_menu, 2);
  std::vector<UiCommand> zoom = click("Zoom +");
  ASSERT_EQ(zoom.size(), 1u);
  EXPECT_FLOAT_EQ(std::get<command::ZoomStep>(zoom[0]).step, 0.1f);
  EXPECT_EQ(state.open_toolbar_menu, 2);
  std::vector<UiCommand> print = click("Print");
  ASSERT_EQ(print.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<command::PrintPage>(print[0]));
  EXPECT_EQ(state.open_toolbar_menu, 0);
}

TEST_F(Menus, SwitchesWriteAndSaveTheSettingsAndStayOpen) {
  frame();
  click("Browser menu");
  EXPECT_TRUE(click("Dark appearance").empty());
  EXPECT_TRUE(dark);
  EXPECT_TRUE(click("Show sidebar").empty());
  EXPECT_TRUE(sidebar);
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(state.open_toolbar_menu, 2);
}

// Clicking Profile while the browser menu is open switches over in one click, without a first
// click spent on closing. Choosing an entry then closes the menu, so the last two clicks start
// from a closed one.
TEST_F(Menus, OneMenuAtATimeAndASecondClickCloses) {
  frame();
  click("Browser menu");
  click("Profile");
  EXPECT_EQ(state.open_toolbar_menu, 1);
  EXPECT_FALSE(screen.controls.has("Dark appearance"));
  std::vector<UiCommand> window = click("New profile window");
  ASSERT_EQ(window.size(), 1u);
  EXPECT_FALSE(std::get<command::NewWindow>(window[0]).is_private);
  EXPECT_EQ(state.open_toolbar_menu, 0);
  click("Profile");
  click("Profile");
  EXPECT_EQ(state.open_toolbar_menu, 0);
}

TEST_F(Menus, AnOpeningMenuAsksForItsNextFrameAtOnce) {
  // Its first frame only measures it; without a repaint it would show
  // whenever the window next woke.
  frame();
  const std::uint64_t before = ui::repaint_request_count();
  click("Browser menu");
  EXPECT_GT(ui::repaint_request_count(), before);
  // Sampled once the opening click is over, so the requests made while opening do not count
  // against the two idle frames.
  const std::uint64_t open = ui::repaint_request_count();
  frame();
  frame();
  EXPECT_EQ(ui::repaint_request_count(), open);  // an open menu asks for nothing more
}

TEST_F(Menus, EscapeClosesTheOpenMenu) {
  frame();
  click("Browser menu");
  screen.press_key(ui::testing::kScanEscape);
  EXPECT_EQ(state.open_toolbar_menu, 0);
}

}  // namespace
}  // namespace kelvarin::ui
