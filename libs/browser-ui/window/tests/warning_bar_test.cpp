/*
 * Checks the page warning in two layers: colour, width and per-tab lookup as plain function calls,
 * then the drawn card through a screen driver that clicks controls by name. The card tests store a
 * warning under the active tab's id and read the commands a click pushes. Nothing here carries
 * those commands out, so a warning stays in the state after its dismissal has been asked for.
 */
#include "kelvarin/ui/window/warning_bar.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/screen_driver.h"

namespace kelvarin::ui {
namespace {

using ui::testing::ScreenDriver;

TEST(WarningBar, AccentByLevelAndKind) {
  using shield::WarningLevel;
  struct Case {
    WarningLevel level;
    bool adult;
    ImU32 accent;
  };
  const ImU32 red = IM_COL32(214, 36, 36, 255), amber = IM_COL32(190, 126, 0, 255),
              magenta = IM_COL32(168, 56, 150, 255);
  // The adult flag wins over the level, giving magenta even for Danger. Without it Danger is red,
  // and None falls in with Warning as amber.
  for (const Case c : {Case{WarningLevel::Danger, false, red}, Case{WarningLevel::Warning, false, amber},
                       Case{WarningLevel::None, false, amber}, Case{WarningLevel::Danger, true, magenta},
                       Case{WarningLevel::Warning, true, magenta}})
    EXPECT_EQ(warning_accent(c.level, c.adult), c.accent) << int(std::to_underlying(c.level)) << c.adult;
}

TEST(WarningBar, ContentWidthWithinItsLimits) {
  struct Case {
    float page, width;
  };
  // The width is the page's less 60, held between 300 and 760: 700 gives 640, while 200 would give
  // 140 and is raised to 300.
  for (const Case c : {Case{200, 300}, Case{360, 300}, Case{700, 640}, Case{820, 760}, Case{2000, 760}})
    EXPECT_FLOAT_EQ(warning_content_width(c.page), c.width) << c.page;
}

TEST(WarningBar, EachTabKeepsItsOwnWarning) {
  UiState ui;
  ui.content_warnings[1] =
      ContentWarning{"Dangerous page", {"It asks for a card number."}, 1, shield::WarningLevel::Danger, false};
  // A background tab's warning arrives later: the front tab's stays.
  ui.content_warnings[2] =
      ContentWarning{"This page may contain adult content.", {}, 2, shield::WarningLevel::Warning, true};
  // A null result has to end the test here, because the next line dereferences it.
  ASSERT_NE(shown_warning(ui, 1, true), nullptr);
  EXPECT_EQ(shown_warning(ui, 1, true)->text, "Dangerous page");
  EXPECT_EQ(shown_warning(ui, 2, true)->text, "This page may contain adult content.");
  EXPECT_EQ(shown_warning(ui, 3, true), nullptr);
  EXPECT_EQ(shown_warning(ui, 1, false), nullptr);  // an internal page shows no card
}

class Card : public ::testing::Test {
 protected:
  std::vector<UiCommand> frame() { return screen.frame(); }
  std::vector<UiCommand> click(std::string_view name) { return screen.click(name); }
  // The screen is initialised before state, page and active, which its lambda reaches through
  // this, so the lambda must not run until the fixture is complete. It reads them anew on each
  // call, which lets a test switch tabs between frames.
  ScreenDriver screen{ImVec2(1200, 800),
                      [this](std::vector<UiCommand>& c) { page_warning_host(state, page, active, false, c); }};
  ui::testing::Controls& controls = screen.controls;
  UiState state;
  std::optional<PageRect> page = PageRect{0, 96, 1200, 800};
  std::uint64_t active = 7;
};

TEST_F(Card, LeaveNavigatesHomeThenDismissesThisTabsWarning) {
  state.content_warnings[7] =
      ContentWarning{"Dangerous page", {"a", "b", "c", "d", "e"}, 7, shield::WarningLevel::Danger, false};
  std::vector<UiCommand> commands = click("Leave this page");
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(std::get<command::Navigate>(commands[0]).text, "kelvarin://home");
  EXPECT_EQ(std::get<command::DismissContentWarning>(commands[1]).tab_id, 7u);
  // The dismissal above was pushed but not applied, so the card is still up for this click and the
  // next.
  std::vector<UiCommand> settings = click("Security settings");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(std::get<command::OpenInNewTab>(settings[0]).address, "kelvarin://security");
  std::vector<UiCommand> dismiss = click("Dismiss");
  ASSERT_EQ(dismiss.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<command::DismissContentWarning>(dismiss[0]));
}

TEST_F(Card, AdultWarningOffersItsOwnSettingsAndOtherTabsShowNothing) {
  state.content_warnings[7] = ContentWarning{
      "This page may contain adult content.", {"It mentions x."}, 7, shield::WarningLevel::Warning, true};
  frame();
  frame();
  EXPECT_TRUE(controls.has("Adult-content settings"));
  EXPECT_FALSE(controls.has("Security settings"));
  // No warning is stored under 8, so the card goes, but drawing another tab must leave the entry
  // for 7 alone.
  active = 8;
  frame();
  EXPECT_FALSE(controls.has("Dismiss"));
  EXPECT_EQ(state.content_warnings.size(), 1u);  // kept for when the tab is back
}

}  // namespace
}  // namespace kelvarin::ui
