/*
 * Checks the navigation sidebar in two ways. Its rules (which row is active, how tall the tab list
 * may be, which label colour goes on which fill) are called directly with tables of values. Its
 * clicks go through a fixture that draws the panel in a headless context, finds controls by name
 * from the drawn frames, and compares the commands returned. The panel also acts outside those
 * commands: it sets the address focus flag in the UI state, writes the shown flag through a
 * pointer and calls the save callback, so the tests look at these too.
 */
#include "kelvarin/ui/window/sidebar.h"

#include <cmath>

#include <gtest/gtest.h>

#include "kelvarin/ui/foundation/style.h"
#include "support/screen_driver.h"

namespace kelvarin::ui {
namespace {

using ui::testing::Headless;
using ui::testing::ScreenDriver;

// Returns a reference into kNavEntries, so the loop must bind by reference; a copy would be gone
// on return. An unknown label throws instead of letting a test go on with the wrong row.
const NavEntry& entry(std::string_view label) {
  for (const NavEntry& e : kNavEntries)
    if (e.label == label) return e;
  throw std::logic_error("no such row");
}

TEST(SidebarRows, TheActivePageIsTheExactAddress) {
  struct Case {
    std::string_view label, address;
    bool active;
  };
  for (const Case c : {Case{"Home", "kelvarin://home", true}, Case{"Search", "kelvarin://home", false},
                       Case{"History", "kelvarin://history", true}, Case{"History", "kelvarin://history?q=a", false},
                       Case{"History", "kelvarin://history#top", false}, Case{"History", "KELVARIN://history", false},
                       Case{"Settings", "https://example.org/", false}, Case{"Home", "", false}})
    EXPECT_EQ(nav_row_active(entry(c.label), c.address), c.active) << c.label << " " << c.address;
}

TEST(SidebarRows, OpenTabsLeaveTheFooterItsPlace) {
  struct Case {
    float available, height;
  };
  // The footer keeps 85 px: 600 - 85 = 515. The list never drops under 80, which is reached at
  // 165, so with 100 or 0 available it is given more than there is.
  for (const Case c : {Case{600, 515}, Case{165, 80}, Case{100, 80}, Case{0, 80}})
    EXPECT_FLOAT_EQ(sidebar_tabs_max_height(c.available), c.height) << c.available;
}

// Relative luminance from 0 to 1. The shifts rely on ImGui's default packing with red in the
// lowest byte; alpha is ignored, so the colours must be opaque.
double luminance(ImU32 c) {
  auto channel = [](unsigned v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c & 0xFF) + 0.7152 * channel((c >> 8) & 0xFF) + 0.0722 * channel((c >> 16) & 0xFF);
}
// The larger value goes on top, so argument order does not matter. The added 0.05 keeps black from
// dividing by zero; white on black gives 1.05 / 0.05 = 21.
double contrast(ImU32 a, ImU32 b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(SidebarRows, LabelsStayReadableOnEveryFillInBothThemes) {
  // Unfilled rows sit on the panel; hovered rows on the light row fills.
  struct Case {
    bool dark;
    bool filled;
    ImU32 fill;
  };
  Headless gui;
  const ImU32 panel_light = IM_COL32(248, 250, 255, 255), panel_dark = IM_COL32(25, 32, 45, 255);
  // Filled rows are light in the dark theme too, so a label colour chosen by theme alone would
  // fail there.
  for (const Case c :
       {Case{false, false, panel_light}, Case{true, false, panel_dark}, Case{false, true, IM_COL32(235, 240, 250, 255)},
        Case{true, true, IM_COL32(235, 240, 250, 255)}, Case{true, true, IM_COL32(238, 241, 250, 255)}}) {
    ui::apply_theme_visuals(gui.context(), c.dark);
    // 4.5 is the usual accessibility minimum for normal-size text.
    EXPECT_GT(contrast(sidebar_label_color(c.dark, c.filled), c.fill), 4.5) << c.dark << c.filled;
  }
  ui::apply_theme_visuals(gui.context(), false);
}

class Sidebar : public ::testing::Test {
 protected:
  Sidebar() {
    in.tabs = {{1, "Example", "https://example.org/", false}, {2, "news", "kelvarin://home", false}};
    in.active = 1;
    in.sidebar = &shown;
    in.save_settings = [this] { ++saves; };
  }
  std::vector<UiCommand> frame(std::vector<ui::InputEvent> events = {}) { return screen.frame(std::move(events)); }
  std::vector<UiCommand> click_at(ImVec2 at) { return screen.click_at(at); }
  std::vector<UiCommand> click(std::string_view name) { return screen.click(name); }
  ScreenDriver screen{ImVec2(1000, 800),
                      [this](std::vector<UiCommand>& c) { navigation_sidebar_panel(state, in, 96, c); }};
  // These two refer into screen, so they have to be declared after it.
  ui::testing::Controls& controls = screen.controls;
  Headless& gui = screen.gui;
  UiState state;
  WindowInput in;
  bool shown = true;
  int saves = 0;
};

TEST_F(Sidebar, SearchOpensHomeAndAsksForTheAddressField) {
  std::vector<UiCommand> commands = click("Search");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<command::Navigate>(commands[0]).text, "kelvarin://home");
  EXPECT_TRUE(state.focus_address);
  // Cleared by hand, so that the Bookmarks click is seen not to set it.
  state.focus_address = false;
  commands = click("Bookmarks");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<command::Navigate>(commands[0]).text, "kelvarin://bookmarks");
  EXPECT_FALSE(state.focus_address);
}

TEST_F(Sidebar, TabRowsSelectOrCloseByWhereTheClickLands) {
  frame();
  frame();
  auto row = controls.centre("news");
  ASSERT_TRUE(row);
  std::vector<UiCommand> select = click_at(*row);
  ASSERT_EQ(select.size(), 1u);
  EXPECT_EQ(std::get<command::SelectTab>(select[0]).id, 2u);
  // The active row's close square: 18 px in from its right edge.
  auto active = controls.centre("Example");
  ASSERT_TRUE(active);
  // The rows are inset 14 px on both sides of the sidebar.
  const float right = 14 + (kSidebarWidth - 28);
  // The pointer rests on the square for one frame before the press.
  frame(ui::testing::move_to(ImVec2(right - 18, active->y)));
  std::vector<UiCommand> close = click_at(ImVec2(right - 18, active->y));
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(std::get<command::CloseTab>(close[0]).id, 1u);
}

TEST_F(Sidebar, HideSidebarWritesAndSavesTheSetting) {
  EXPECT_TRUE(click("Hide sidebar").empty());
  EXPECT_FALSE(shown);
  EXPECT_EQ(saves, 1);
  // Starts at -1, so a 0 can only come from the panel. It is called directly here because the
  // fixture's draw callback drops the returned width.
  float width = -1;
  gui.bare_frame([&] {
    std::vector<UiCommand> commands;
    width = navigation_sidebar_panel(state, in, 96, commands);
  });
  EXPECT_EQ(width, 0);
}

}  // namespace
}  // namespace kelvarin::ui
