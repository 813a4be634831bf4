// The window's menus, pop-ups, cards and tour in a real window, rendered by
// the GPU and written as pictures, in both themes and once in Hindi. Needs
// an X server (CI runs it under Xvfb); set KELVARIN_SCREENSHOT_DIR to keep
// the pictures.

#include <gtest/gtest.h>

#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/style.h"
#include "support/controls.h"
#include "support/window_screen.h"

namespace kelvarin::ui {
namespace {

using downloads::JobSnapshot;
using downloads::JobState;

using ui::testing::near;
using ui::testing::Picture;

// Opens a real 1280 by 800 window for each test and draws the whole browser window into it. The
// input holds pointers to this fixture's own flags, so a test sets the flags and state, calls
// shot, and then checks pixels in the picture or looks up controls by name.
class Screens : public ui::testing::WindowScreen {
 protected:
  void SetUp() override {
    open_window({.width = 1280, .height = 800, .min_width = 400, .min_height = 300, .accessibility = false});
    in.tabs = {{1, "Kelvarin \u2014 Example", "https://example.org/articles", false},
               {2, "Release notes", "https://example.org/notes", false},
               {3, "", "kelvarin://home", false}};
    in.active = 1;
    in.sidebar = &sidebar;
    in.dark_mode_setting = &dark;
    in.onboarding_done = &tour_done;
    in.profile_name = "Default";
    in.status = &status;
  }
  void TearDown() override {
    // The catalogue is switched through a free function and not per window, so it goes back to
    // English or a later test would look for its labels in Hindi.
    ui::switch_catalogue("en");
    WindowScreen::TearDown();
  }

  // Every overlay has measured itself by the last of the frames.
  Picture shot(const std::string& name) {
    // dark reaches the window twice: as a plain value copied here before each picture, and as the
    // pointer set in SetUp. The copy has to be renewed because tests flip dark between pictures.
    in.dark_mode = dark;
    ui::switch_catalogue(language);
    return shoot(name, [&] {
      controls.begin_frame();
      // The theme is applied inside the frame, ahead of drawing, so the window is drawn with the
      // colours that dark_mode announces.
      ui::apply_theme_visuals(shell->context(), dark);
      draw_browser_window(state, shell->context(), in);
      ui::sweep_shaped_text_cache();
    });
  }
  // The red, green and blue expected behind menu rows in the current theme.
  std::array<int, 3> fill() const { return dark ? std::array{37, 33, 50} : std::array{255, 255, 255}; }

  ui::testing::Controls controls;
  UiState state;
  WindowInput in;
  bool sidebar = false, dark = false, tour_done = true;
  std::optional<std::string> status;
  std::string language = "en";
};

// Speed, remaining time and error text are left at their defaults; a test that needs them sets
// them on the returned copy.
JobSnapshot job(std::uint64_t id, std::string name, JobState state, std::uint64_t total, std::uint64_t received) {
  JobSnapshot j;
  j.id = id;
  j.file_name = std::move(name);
  j.state = state;
  j.total = total;
  j.received = received;
  j.resumable = true;
  return j;
}

TEST_F(Screens, ContextMenuOnALinkAndOnAnImage) {
  for (const bool theme : {false, true}) {
    dark = theme;
    PendingContextMenu link;
    link.page_address = "https://example.org/articles";
    link.link = "https://example.org/articles/next";
    link.tab_id = 1;
    link.x = 220;
    link.y = 80;
    state.context_menu = link;
    Picture a = shot(theme ? "context-menu-link-dark.png" : "context-menu-link-light.png");
    auto row = controls.centre("Open link in new tab");
    ASSERT_TRUE(row);
    // The sample is taken 120 px right of the row's centre to read the menu's fill and not the
    // label's glyphs.
    EXPECT_TRUE(near(a.at(ImVec2(row->x + 120, row->y)), fill())) << theme;
    // The copy keeps the page and tab, but its link is cleared so that the menu is the one for a
    // bare image.
    PendingContextMenu image = link;
    image.link.reset();
    image.image = "https://example.org/cat.png";
    image.x = 1200;  // near the right edge: the menu opens to the left
    state.context_menu = image;
    shot(theme ? "context-menu-image-dark.png" : "context-menu-image-light.png");
    auto save = controls.centre("Save image as\u2026");
    ASSERT_TRUE(save);
    // The row's centre plus 134 + 6 + 8 = 148 must stay below 1281, so the centre lies left of
    // 1133 although the click was at 1200. A menu opening to the right would fail this.
    EXPECT_LT(save->x + 134 + 6 + 8, 1281);
  }
}

TEST_F(Screens, BrowserMenuAndSidebar) {
  for (const bool theme : {false, true}) {
    dark = theme;
    sidebar = true;
    // Set again for each theme, so the second picture does not depend on what drawing the first
    // left in the state.
    state.open_toolbar_menu = 2;
    Picture pic = shot(theme ? "browser-menu-dark.png" : "browser-menu-light.png");
    auto print = controls.centre("Print");
    ASSERT_TRUE(print);
    EXPECT_TRUE(near(pic.at(ImVec2(print->x + 60, print->y)), fill()));
    // The sidebar's panel fill beside its rows.
    EXPECT_TRUE(near(pic.at(ImVec2(4, 700)), theme ? std::array{25, 32, 45} : std::array{248, 250, 255}));
  }
}

TEST_F(Screens, DownloadsPopupWithEveryKindOfCard) {
  // The sizes are 6 GiB in total and 2 GiB received; the ull suffix is needed because 6 << 30 does
  // not fit an int. The 4 GiB left at 11 MiB a second is 4096 / 11, about 372 seconds, which
  // matches eta_seconds.
  JobSnapshot running = job(1, "ubuntu-24.04-desktop-amd64.iso", JobState::Downloading, 6ull << 30, 2ull << 30);
  running.speed = 11 << 20;
  running.eta_seconds = 372;
  JobSnapshot failed = job(3, "report.pdf", JobState::Failed, 1 << 20, 1 << 18);
  failed.error = "The server closed the connection.";
  // One job in each of four states, so that together they bring up every chip the loop below looks
  // for.
  state.pages.download_list = {job(4, "photos.zip", JobState::Completed, 48 << 20, 48 << 20), failed,
                               job(2, "podcast-episode-12.mp3", JobState::Paused, 80 << 20, 30 << 20), running};
  for (const bool theme : {false, true}) {
    dark = theme;
    state.downloads_popup = true;
    Picture pic = shot(theme ? "downloads-popup-dark.png" : "downloads-popup-light.png");
    for (const char* chip : {"Pause", "Resume", "Retry", "Open", "Show in folder", "Clear finished"})
      EXPECT_TRUE(controls.has(chip)) << chip;
    // The ring on the button: the lit arc starts at the top of the button.
    auto button = controls.centre("Downloads");
    ASSERT_TRUE(button);
    // Sixteen pixels above the button's centre is where the ring passes, and a red value above 100
    // tells the lit arc from a dark background.
    const auto top = pic.at(ImVec2(button->x, button->y - 16));
    EXPECT_GT(top[0], 100) << "ring at the top";
  }
}

TEST_F(Screens, WarningCardOverThePage) {
  // Four reasons are given to show that the card stops before the last one.
  state.content_warnings[1] =
      ContentWarning{"Kelvarin Shield flagged this page as dangerous.",
                     {"It imitates a bank's sign-in page.", "It asks for card numbers over plain HTTP.",
                      "It was reported as phishing this week.", "A fourth reason that is not shown."},
                     1,
                     shield::WarningLevel::Danger,
                     false};
  for (const bool theme : {false, true}) {
    dark = theme;
    Picture pic = shot(theme ? "warning-card-dark.png" : "warning-card-light.png");
    auto leave = controls.centre("Leave this page");
    ASSERT_TRUE(leave);
    // The text is looked up among the controls, so the check doesn't depend on the theme or on
    // where the card puts its lines.
    EXPECT_FALSE(controls.has("A fourth reason that is not shown."));
    // The card's 2 px border in the danger red, on its left edge.
    EXPECT_TRUE(near(pic.at(ImVec2(15, (108 + leave->y) / 2)), {214, 36, 36}, 40));
  }
}

TEST_F(Screens, TourFirstAndLastSteps) {
  // The window reads this through the onboarding_done pointer, so clearing it is what brings the
  // tour up.
  tour_done = false;
  for (const bool theme : {false, true}) {
    dark = theme;
    // The step goes back to 0 for each theme because the round before ended on step 5.
    state.tour_step = 0;
    state.tour_step_started = 0.001f;  // long ago: the entrance is over
    Picture first = shot(theme ? "tour-first-dark.png" : "tour-first-light.png");
    EXPECT_TRUE(controls.has("Take the tour"));
    // The card's own fill in the middle of its lower half.
    const auto card = first.at(ImVec2(640, 560));
    // Green stays under 60 in both rounds, so the card is expected to be dark even in the light
    // theme.
    EXPECT_LT(card[1], 60);
    state.tour_step = 5;
    shot(theme ? "tour-last-dark.png" : "tour-last-light.png");
    // On the last step the closing button replaces the way out, so there is nothing left to skip.
    EXPECT_TRUE(controls.has("Start browsing"));
    EXPECT_FALSE(controls.has("Skip tour"));
  }
}

TEST_F(Screens, InHindi) {
  // shot switches the catalogue to this language before drawing, and it stays switched until
  // TearDown.
  language = "hi";
  sidebar = true;
  state.open_toolbar_menu = 2;
  state.pages.download_list = {job(1, "notes.txt", JobState::Completed, 2048, 2048)};
  shot("browser-menu-hindi.png");
  // The expected label comes from the catalogue still in use after the picture, so rewording the
  // translation doesn't break the test.
  EXPECT_TRUE(controls.has(std::string(ui::translate("Settings").view())));
  // Each overlay is closed before the next one opens, so that every picture shows one of them
  // alone.
  state.open_toolbar_menu = 0;
  state.downloads_popup = true;
  shot("downloads-popup-hindi.png");
  state.downloads_popup = false;
  tour_done = false;
  state.tour_step = 5;
  state.tour_step_started = 0.001f;
  shot("tour-last-hindi.png");
}

}  // namespace
}  // namespace kelvarin::ui
