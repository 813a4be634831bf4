#include <gtest/gtest.h>

#include "app_test_support.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/testing/http_server.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::without_engine;

// Records what would have been opened; the real opener starts programs.
class RecordingOpener final : public DesktopOpener {
 public:
  std::vector<std::filesystem::path> opened, shown;
  bool open_file(const std::filesystem::path& f) override {
    opened.push_back(f);
    return true;
  }
  bool show_in_folder(const std::filesystem::path& f) override {
    shown.push_back(f);
    return true;
  }
};

struct Downloading {
  // Members are destroyed in reverse order, so the app goes first, while the opener, server and
  // profile it was built on still exist.
  TestProfile profile;
  testing::HttpTestServer server{[](const testing::TestRequest&) {
    return testing::TestResponse{200, {{"Content-Type", "application/octet-stream"}}, std::string(1000, 'x')};
  }};
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::unique_ptr<BrowserApp> app;

  Downloading() {
    auto services = without_engine();
    services.opener = opener;
    auto p = profile.open();
    // Set before the profile is moved into create_app, so downloads land inside the test profile's
    // own folder.
    p.settings.download_dir = (profile.dir.path() / "downloads").string();
    app = create_app(std::move(p), StartOptions{}, nullptr, services);
  }
  ~Downloading() {
    // A destructor body runs before its members are destroyed, so downloads stop while the server
    // and the folder are still there.
    if (app) testing_support::stop_downloads(*app);
  }
  std::uint64_t download(const std::string& name) {
    handle_download_action(*app, download_action::StartDownload{std::nullopt, server.base_url() + "/" + name});
    // The new job is taken to be the last snapshot. EXPECT does not leave the function, so an
    // empty list has to return 0 instead of reaching back().
    auto jobs = downloads::download_snapshots(app->downloads.manager);
    EXPECT_FALSE(jobs.empty());
    return jobs.empty() ? 0 : jobs.back().id;
  }
};

TEST(DownloadActions, OpeningIsRefusedForFlaggedFilesAndPrograms) {
  Downloading d;
  const std::uint64_t text = d.download("notes.txt");
  const std::uint64_t program = d.download("setup.exe");
  ASSERT_TRUE(d.app->ui.downloads_popup);

  // Never scanned: opened. Still being checked: not yet.
  handle_download_action(*d.app, download_action::OpenDownload{text});
  EXPECT_EQ(d.opener->opened.size(), 1u);
  d.app->downloads.scan_statuses[text] = shield::ScanStatus::Checking;
  handle_download_action(*d.app, download_action::OpenDownload{text});
  EXPECT_EQ(d.app->profile.status, "Shield is still checking this file. Open it when the check is done.");
  EXPECT_EQ(d.opener->opened.size(), 1u);
  // The sentence is the same for all three statuses, so the count after the loop is what shows
  // that none of them opened the file.
  for (shield::ScanStatus flagged :
       {shield::ScanStatus::Warning, shield::ScanStatus::Danger, shield::ScanStatus::CouldNotScan}) {
    d.app->downloads.scan_statuses[text] = flagged;
    handle_download_action(*d.app, download_action::OpenDownload{text});
    EXPECT_EQ(d.app->profile.status,
              "Shield flagged this file, so it is not opened from here. Use Show in folder if you are sure.");
  }
  EXPECT_EQ(d.opener->opened.size(), 1u);

  handle_download_action(*d.app, download_action::OpenDownload{program});
  EXPECT_EQ(d.app->profile.status, "Programs and scripts are not opened from here. Use Show in folder.");
  EXPECT_EQ(d.opener->opened.size(), 1u);
  handle_download_action(*d.app, download_action::ShowInFolder{program});
  ASSERT_EQ(d.opener->shown.size(), 1u);
  // A find result of 0 means the name starts with "setup"; the rest of the name is left open.
  EXPECT_EQ(d.opener->shown[0].filename().string().find("setup"), 0u);

  // Unknown ids do nothing.
  handle_download_action(*d.app, download_action::OpenDownload{999999});
  handle_download_action(*d.app, download_action::ShowInFolder{999999});
  EXPECT_EQ(d.opener->opened.size(), 1u);
  EXPECT_EQ(d.opener->shown.size(), 1u);
}

TEST(DesktopOpener, FileAddressesCarryNoShellOrOptionText) {
  const struct {
    std::string path;
    std::string uri;
  } cases[] = {
      {"/tmp/a b.txt", "file:///tmp/a%20b.txt"},
      {"/tmp/$(reboot);x`y`.pdf", "file:///tmp/%24%28reboot%29%3Bx%60y%60.pdf"},
      {"/tmp/--help", "file:///tmp/--help"},
      {"/tmp/r\xc3\xa9sum\xc3\xa9,1.txt", "file:///tmp/r%C3%A9sum%C3%A9%2C1.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_uri(c.path), c.uri) << c.path;
}

}  // namespace
}  // namespace kelvarin::app
