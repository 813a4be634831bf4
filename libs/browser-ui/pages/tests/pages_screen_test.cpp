// The internal pages and the home page on a real window under X, written
// as PNG files (kept in KELVARIN_SCREENSHOT_DIR when it is set) and checked
// at a few telling points.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kelvarin/core/profile.h"
#include "kelvarin/core/secret_text.h"
#include "kelvarin/ui/window/content_pages.h"
#include "kelvarin/ui/pages/home_picture.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/window/browser_window.h"
#include "support/window_screen.h"

namespace kelvarin::ui {
namespace {

using testing::Picture;

// Opens a window and then a fresh profile in the temporary folder. Tests change the profile's
// settings and the ui state between shots, and each shot draws from whatever they hold at that
// moment.
class PagesScreen : public testing::WindowScreen {
 protected:
  void SetUp() override {
    open_window({});
    // Without a shell there is no window to draw in, so no profile is opened either.
    if (!shell) return;
    auto profile_opened = core::open_profile_in(core::DataFolder{temp.path(), core::DataFolderSource::Environment},
                                                std::nullopt, "Default", false);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the profile
    // without checking it.
    ASSERT_TRUE(profile_opened) << profile_opened.error();
    profile.emplace(std::move(*profile_opened));
    // Keeps the home page from fetching shortcut icons over the network while it is being drawn.
    profile->settings.auto_shortcut_icons = false;
  }

  // The browser window showing one tab at the address.
  Picture shoot(const std::string& name, std::string_view address) {
    // The base class has a method of the same name that this one hides, so the call needs the
    // qualifier.
    return WindowScreen::shoot(name, [&] {
      // The theme is applied inside the drawing callback, so a test switches between light and
      // dark just by changing the setting before the next shot.
      apply_theme_visuals(shell->context(), profile->settings.dark_mode);
      ui::WindowInput in;
      // The first value is the tab's id and has to match in.active below for the page to be the
      // one shown.
      in.tabs = {{1, std::string(address), std::string(address), false}};
      in.active = 1;
      in.dark_mode = profile->settings.dark_mode;
      // A test shows a message by setting profile->status before a shot.
      in.status_line = profile->status;
      in.profile = &*profile;
      in.blocked_requests = 12;
      ui::draw_browser_window(ui, shell->context(), in);
      sweep_shaped_text_cache();
    });
  }

  std::optional<core::Profile> profile;
  // Kept from one shot to the next within a test, while every test starts with a new one. The
  // member shares its name with the namespace, but a name before :: is never looked up as an
  // object, so ui::draw_browser_window still works.
  ui::UiState ui;
};

TEST_F(PagesScreen, HomePageOnAWallpaperAColourAndTheOwnPicture) {
  ASSERT_TRUE(core::record_visit(profile->database, "https://otters.example/", "Otters of the northern rivers"));
  Picture wall = shoot("home-wallpaper.png", "kelvarin://home");
  ASSERT_GT(wall.width, 0);
  profile->settings.home_background = "color:1f1147";
  // Dimming is turned off so that the background can be compared exactly; it is set back to 1
  // after the check.
  profile->settings.home_dim = 0;
  Picture colour = shoot("home-colour.png", "kelvarin://home");
  // The hex digits of the setting read pair by pair: 1f is 31, 11 is 17 and 47 is 71. The point
  // lies 5 pixels from the left edge at half height.
  EXPECT_EQ(colour.at(5, colour.height / 2), (std::array<int, 3>{31, 17, 71}));
  profile->settings.home_dim = 1;
  // The own picture: a stripe pattern imported through the real import.
  RgbaImage stripes{640, 400, std::vector<std::uint8_t>(640 * 400 * 4, 255)};
  for (std::uint32_t y = 0; y < 400; ++y)
    for (std::uint32_t x = 0; x < 640; ++x) {
      std::uint8_t* p = &stripes.rgba[(y * 640 + x) * 4];
      // Bands of 80 pixels: x from 0 to 79 is orange, 80 to 159 green, and so on for eight bands
      // across 640. Alpha keeps the 255 it was filled with, as only the three colours are written.
      const bool band = (x / 80) % 2 == 0;
      p[0] = band ? 230 : 20;
      p[1] = band ? 120 : 140;
      p[2] = band ? 30 : 90;
    }
  auto jpeg = encode_baseline_jpeg(stripes, 90);
  ASSERT_TRUE(jpeg);
  // The temporary stream closes at the end of the statement, so the import on the next line reads
  // a complete file.
  std::ofstream(temp.path() / "stripes.jpg", std::ios::binary) << *jpeg;
  ASSERT_TRUE(import_home_picture(*profile->folder, temp.path() / "stripes.jpg"));
  // Selects the picture just imported, so the import has to come before this shot.
  profile->settings.home_background = "custom";
  Picture own = shoot("home-own-picture.png", "kelvarin://home");
  ASSERT_GT(own.width, 0);
  profile->settings.dark_mode = true;
  profile->settings.home_background = "sunset-sky";
  shoot("home-wallpaper-dark.png", "kelvarin://home");
}

TEST_F(PagesScreen, BookmarksAndAboutLightAndDark) {
  // The third bookmark has an empty title, so the list is also drawn with a row that has only its
  // address.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(core::add_bookmark(profile->database, "https://site" + std::to_string(i) + ".example/",
                                   i == 2 ? "" : "Bookmark number " + std::to_string(i)));
  // The rows as the application's search job hands them over.
  ui.pages.bookmark_rows = core::search_bookmarks(profile->database, "").value();
  Picture light = shoot("bookmarks-light.png", "kelvarin://bookmarks");
  ASSERT_GT(light.width, 0);
  profile->settings.dark_mode = true;
  Picture dark = shoot("bookmarks-dark.png", "kelvarin://bookmarks");
  shoot("about-dark.png", "kelvarin://about");
}

TEST_F(PagesScreen, HistoryDownloadsAndTheMessageDialog) {
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(core::record_visit(profile->database, "https://news" + std::to_string(i) + ".example/",
                                   "Headline number " + std::to_string(i)));
  // A second visit to an address already in the history, so the page is drawn with a repeated
  // entry as well.
  ASSERT_TRUE(core::record_visit(profile->database, "https://news1.example/", "Headline number 1"));
  Picture history = shoot("history-light.png", "kelvarin://history");
  ASSERT_GT(history.width, 0);

  downloads::JobSnapshot running;
  running.id = 1;
  running.file_name = "ubuntu-24.04-desktop-amd64.iso";
  running.state = downloads::JobState::Downloading;
  // The figures agree with each other: 2 of 6 GiB are done, and the remaining 4096 MiB at 18 MiB a
  // second take about 228 seconds, close to the 230 given.
  running.total = 6ull << 30;
  running.received = 2ull << 30;
  running.speed = 18ull << 20;
  running.eta_seconds = 230;
  running.segment_count = 8;
  running.busy_segments = 6;
  running.resumable = true;
  downloads::JobSnapshot flagged;
  flagged.id = 2;
  flagged.file_name = "invoice.pdf.sh";
  flagged.state = downloads::JobState::Completed;
  flagged.total = 48213;
  flagged.received = 48213;
  flagged.risky = true;
  // Copied from the flagged job, so the two finished downloads share state and size and differ
  // only in id, name and the risky mark.
  downloads::JobSnapshot clean = flagged;
  clean.id = 3;
  clean.file_name = "report.pdf";
  clean.risky = false;
  ui.pages.download_list = {clean, flagged, running};
  ui.pages.download_folder_text = "/home/user/Downloads";
  // Keyed by the job ids set above: 2 is the flagged file and 3 the clean one. The running job has
  // no entry.
  ui.pages.download_scan_states[2] = {"Script disguised as a document. Open it only if you trust where it came from.",
                                      3};
  ui.pages.download_scan_states[3] = {"No threats found.", 1};
  Picture light = shoot("downloads-light.png", "kelvarin://downloads");
  ASSERT_GT(light.width, 0);
  profile->settings.dark_mode = true;
  shoot("downloads-dark.png", "kelvarin://downloads");
  // Back to light before the message shots, whose file names promise a light picture first and a
  // dark one second.
  profile->settings.dark_mode = false;

  profile->status = "Imported 12 bookmarks.";
  shoot("message-success-light.png", "kelvarin://bookmarks");
  profile->settings.dark_mode = true;
  profile->status = "Icons cannot be saved in a private window.";
  shoot("message-info-dark.png", "kelvarin://history");
}

TEST_F(PagesScreen, PasswordsAndExtensionsLightAndDark) {
  // The rows cover a full entry, one without a user name, and one whose site is a bare word
  // instead of an address.
  ui.pages.passwords_unlocked =
      std::vector<ui::PasswordListItem>{{"0123456789abcdef01234567", "https://mail.example", "otter@example.org", 0},
                                        {"0123456789abcdef01234568", "https://bank.example", "", 0},
                                        {"0123456789abcdef01234569", "intranet", "admin", 0}};
  // The id is that of the first row, so the revealed text belongs to that entry alone.
  ui.pages.password_revealed = std::pair{std::string("0123456789abcdef01234567"), engine::SecretText("correct horse")};
  ui.pages.password_notice = "Verification was cancelled. Nothing was copied.";
  // The second extension has no name, no description and an empty list, so the page has to draw a
  // row with almost nothing to show.
  ui.pages.installed_extensions = {
      {"aaaabbbbccccddddeeeeffffgggghhhh",
       "uBlock Origin Lite",
       std::nullopt,
       std::nullopt,
       "2024.3.4",
       "An efficient content blocker.",
       true,
       {"Can read and change data on every website", "Can see your open tabs"},
       true},
      {"bbbbccccddddeeeeffffgggghhhhiiii", "", std::nullopt, std::nullopt, "1.0", "", false, {}, false}};
  // The last entry has the same id as the first installed extension: one that was found in another
  // browser but is already here.
  ui.pages.found_extensions_view = {
      {"ccccddddeeeeffffgggghhhhiiiijjjj", "Dark Reader", std::nullopt, true, false, "4.9.80",
       "Dark mode for every website.", "Chrome", false},
      {"ddddeeeeffffgggghhhhiiiijjjjkkkk", "Old Helper", std::nullopt, false, false, "0.3", "", "Brave", false},
      {"aaaabbbbccccddddeeeeffffgggghhhh", "uBlock Origin Lite", std::nullopt, true, true, "2024.3.4", "", "Edge",
       true}};
  ui.pages.extensions_restart_needed = true;
  ui.pages.extension_message = "Loaded Dark Reader.";
  ui.pages.extensions_scan_requested = true;
  for (const bool dark : {false, true}) {
    profile->settings.dark_mode = dark;
    const std::string theme = dark ? "dark" : "light";
    const Picture passwords = shoot("passwords-" + theme + ".png", "kelvarin://passwords");
    ASSERT_GT(passwords.width, 0);
    // The notice banner keeps its own colours in both themes.
    EXPECT_GT(passwords.count({255, 235, 230}, 2), 4000u) << theme;
    const Picture extensions = shoot("extensions-" + theme + ".png", "kelvarin://extensions");
    EXPECT_GT(extensions.count({255, 244, 224}, 2), 4000u) << theme << ": the restart banner";
    // Installed rows stand on the surface colour, found rows on the card.
    const std::array<int, 3> card = dark ? std::array{50, 44, 70} : std::array{246, 243, 253};
    // The card colour differs by theme, unlike the banners, so the expected value is chosen along
    // with it.
    EXPECT_GT(extensions.count(card, 1), 20000u) << theme;
  }
}

}  // namespace
}  // namespace kelvarin::ui
