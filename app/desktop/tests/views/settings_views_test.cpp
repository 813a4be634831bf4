// What the settings screen and the security page are shown each frame: the
// Shield's real quarantine, scans and counters, the worded filter-list rows
// and the engine's name, on a real profile in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app_test_support.h"
#include "eicar.h"
#include "kelvarin/core/filter_lists.h"
#include "kelvarin/shield/defender.h"
#include "kelvarin/shield/quarantine.h"
#include "kelvarin/shield/verdict.h"
#include "views/settings_views.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using testing_support::eicar;
using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

// The name before the slash becomes "Chromium" only for the two Chrome products followed by a
// version. Anything else, such as "Chrome/" with nothing after it, is shown unchanged.
TEST(SettingsViews, TheEngineLineNamesTheRunningChromium) {
  struct Case {
    std::string_view product, shown;
  };
  for (const Case c : {Case{"Chrome/156.0.8078.149", "Chromium 156.0.8078.149"},
                       Case{"HeadlessChrome/120.0.6099.224", "Chromium 120.0.6099.224"}, Case{"", ""},
                       Case{"Chrome/", "Chrome/"}, Case{"Servo/0.1", "Servo/0.1"}})
    EXPECT_EQ(engine_version_text(c.product), c.shown) << c.product;
}

// A window whose file picker answers from a list. The picker holds a pointer to this object, so it
// must not be copied or moved. The app is declared last and is therefore destroyed first, while
// the folder, window and list it uses still exist.
struct ViewWindow {
  TestProfile profile;
  TestWindow window;
  // Taken from the back, so the last path added is picked first. An empty list gives no path.
  std::vector<std::filesystem::path> picks;
  std::unique_ptr<BrowserApp> app;
  ViewWindow() {
    auto services = without_engine();
    services.file_picker = [this](std::string_view) -> std::optional<std::filesystem::path> {
      if (picks.empty()) return std::nullopt;
      auto p = picks.back();
      picks.pop_back();
      return p;
    };
    auto p = profile.open();
    // Changed before the profile moves into the app, so the window starts with the setting off.
    p.settings.shield_use_defender = false;
    app = create_app(std::move(p), StartOptions{}, window.context(), services);
  }
  // Draws a frame before each test of the condition, because only a frame refreshes what is shown.
  // After 20 seconds the assertion ends this function but not the test that called it, which goes
  // on to its next line.
  void frames_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (true) {
      window.frame(*app);
      if (done()) return;
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      std::this_thread::sleep_for(10ms);
    }
  }
};

// A picked file's scan reaches the security page's log and counters; the
// quarantine it shows follows a delete in the very next frame.
TEST(SettingsViews, TheSecurityPageShowsTheShieldsOwnStateEachFrame) {
  ViewWindow w;
  const auto folder = w.profile.dir.path() / "picked";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "eicar.com", std::ios::binary) << eicar();
  // The counters belong to the whole process and other tests may have raised them, so the checks
  // below compare with these starting values instead of fixed numbers.
  const std::uint64_t scanned_before = shield::shield_counters().files_scanned.load();
  const std::uint64_t threats_before = shield::shield_counters().file_threats_found.load();
  // Has to be in the list before the command is dispatched, or the picker would have no path to
  // give.
  w.picks.push_back(folder / "eicar.com");
  dispatch_command(*w.app, command::ScanFile{});
  w.frames_until([&] { return !w.app->ui.settings.shield.scan_log.empty(); });
  // A reference into the window's data, so later frames change what it shows.
  const ShieldSnapshot& shown = w.app->ui.settings.shield;
  EXPECT_EQ(shown.scan_log[0].name, "eicar.com");
  EXPECT_EQ(shown.scan_log[0].status, shield::ScanStatus::Danger);
  EXPECT_GE(shown.files_scanned, scanned_before + 1);
  EXPECT_GE(shown.file_threats_found, threats_before + 1);
  EXPECT_EQ(shown.scans_running, 0u);
  EXPECT_EQ(shown.second_opinion, shield::defender_state(w.app->shield.scan.services.scanner));

  // Quarantined behind the window's back, as a download scan would do.
  std::ofstream(folder / "second.com", std::ios::binary) << eicar();
  // Built by hand, since this file is never scanned: the call below moves it into the window's
  // quarantine folder directly, and the window gets no command that would tell it so.
  shield::FileVerdict verdict;
  verdict.findings.push_back({"Bad.", shield::WarningLevel::Danger});
  verdict.level = shield::WarningLevel::Danger;
  auto entry = shield::quarantine_file(w.app->shield.scan.quarantine_folder, folder / "second.com", verdict,
                                       "https://files.example/second.com");
  ASSERT_TRUE(entry) << entry.error();
  w.frames_until([&] { return !w.app->ui.settings.shield.quarantine.empty(); });
  ASSERT_EQ(w.app->ui.settings.shield.quarantine.size(), 1u);
  EXPECT_EQ(w.app->ui.settings.shield.quarantine[0].id, entry->id);
  EXPECT_EQ(w.app->ui.settings.shield.quarantine[0].source_url, "https://files.example/second.com");

  dispatch_command(*w.app, command::DeleteFromQuarantine{entry->id});
  w.window.frame(*w.app);
  EXPECT_TRUE(w.app->ui.settings.shield.quarantine.empty());
}

TEST(SettingsViews, TheAdBlockingCardReadsEachListsWordedStatusAndNoEngineIsNamedBeforeOneRuns) {
  ViewWindow w;
  // The real clock, because no time can be passed to the window. A few seconds may go by before
  // the frame, so the ages below sit at the start of a day: 86,400 seconds may grow to 86,405 and
  // still read as yesterday.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string ready = "https://lists.example/ready.txt", failed = "https://lists.example/failed.txt";
  // Written straight into the filter state, so no download is needed.
  core::set_filter_list_status(w.app->filters.state, ready, {now - 86400, core::FilterListReady{}, 1200});
  core::set_filter_list_status(w.app->filters.state, failed,
                               {now - 5 * 86400, core::FilterListError{"Download failed: timed out"}, 300});
  w.window.frame(*w.app);
  const auto& rows = w.app->ui.settings.filter_list_status_texts;
  // Looks a row up by its address, so other lists in the profile do not matter. A missing row
  // gives a readable text that shows up in the failed comparison.
  auto text_of = [&](const std::string& address) {
    auto it = std::ranges::find_if(rows, [&](const auto& row) { return row.first == address; });
    return it == rows.end() ? std::string("(no row)") : it->second;
  };
  EXPECT_EQ(text_of(ready), "1200 rules \u00b7 updated yesterday");
  EXPECT_EQ(text_of(failed), "Download failed: timed out Using the copy with 300 rules (updated 5 days ago).");
  EXPECT_TRUE(std::ranges::is_sorted(rows, {}, [](const auto& row) { return row.first; }));

  // No engine runs in this window, so there is no product name to turn into a version line.
  EXPECT_TRUE(w.app->ui.settings.engine_version_text.empty());
}

}  // namespace
}  // namespace kelvarin::app
