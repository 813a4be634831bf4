/*
 * Tests file scans from the listing of a folder to the words the user reads. A scan runs on a
 * worker, adds its result to a list shared under a mutex and lowers a count of running scans. The
 * ScanJobs tests empty that list themselves; in the DownloadScans tests a window frame takes the
 * results and turns them into scan lines, log entries, a notification and the quarantine view, so
 * those change only when a frame is drawn. ShieldWindow gives the latter a whole app with a
 * download manager and a loopback site.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app_test_support.h"
#include "eicar.h"
#include "kelvarin/downloads/manager.h"
#include "kelvarin/shield/quarantine.h"
#include "kelvarin/testing/http_server.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using testing_support::eicar;
using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

void write(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Calls done again and again, so it may do work on each try: callers use it to collect results or
// draw frames. It is asked before the first sleep, and the limit is checked only between tries, so
// a slow call can run past it.
template <class Done>
bool wait_until(Done done, std::chrono::seconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

ScanShared scan_shared(const std::filesystem::path& quarantine) {
  ScanShared shared;
  shared.quarantine_folder = quarantine;
  shared.pace = 5ms;
  return shared;
}

// Empties the list while holding its lock, so each result is handed out once; a caller that polls
// has to add up what it gets.
std::vector<FileScanResult> take(ScanShared& shared) {
  std::lock_guard lock(shared.results->mutex);
  return std::exchange(shared.results->items, {});
}

TEST(ScanJobs, TheFolderListingTakesOnlyTheFolderOwnRegularFilesNeverLinks) {
  testing::TempDir dir("kelvarin-scan");
  const auto folder = dir.path() / "Downloads", outside = dir.path() / "elsewhere";
  write(folder / "a.txt", "a");
  write(folder / "b.bin", "b");
  write(folder / "sub" / "deep.txt", "deep");
  write(outside / "secret.txt", "not ours");
  std::filesystem::create_directories(outside / "dir");
  // Three kinds of link, each of which must be left out: to a file, to a folder, and to a target
  // that does not exist.
  std::filesystem::create_symlink(outside / "secret.txt", folder / "link-to-file");
  std::filesystem::create_symlink(outside / "dir", folder / "link-to-folder");
  std::filesystem::create_symlink(outside / "gone", folder / "broken-link");

  auto files = list_regular_files(folder);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.filename().string());
  // A directory is read in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.bin"}));

  // With the first two this makes 14 regular files, so the limit of 10 really cuts the list.
  for (int i = 0; i < 12; ++i) write(folder / ("n" + std::to_string(i)), "x");
  EXPECT_EQ(list_regular_files(folder, 10).size(), 10u);
  // A folder that is not there gives an empty list, not an exception.
  EXPECT_TRUE(list_regular_files(dir.path() / "missing").empty());
}

// A danger found by a folder scan with auto-quarantine on is moved; a link
// planted in the folder never lets the quarantine take a file from outside.
TEST(ScanJobs, AFolderScanQuarantinesItsOwnDangerousFilesButNothingALinkPointsAt) {
  testing::TempDir dir("kelvarin-scan");
  const auto folder = dir.path() / "Downloads", quarantine = dir.path() / "quarantine";
  write(folder / "eicar.com", eicar());
  write(folder / "notes.txt", "just notes");
  write(dir.path() / "outside" / "eicar-elsewhere.com", eicar());
  // The target holds the sample as well: if the link were followed, there would be a third result
  // and the outside file would be moved.
  std::filesystem::create_symlink(dir.path() / "outside" / "eicar-elsewhere.com", folder / "planted.com");

  ScanShared shared = scan_shared(quarantine);
  // The last argument turns auto-quarantine on; the one before it is true only in the test that
  // wants ClamAV.
  ASSERT_TRUE(start_folder_scan(shared, folder, false, true));
  std::vector<FileScanResult> results;
  ASSERT_TRUE(wait_until([&] {
    for (auto& r : take(shared)) results.push_back(std::move(r));
    // At least 2, not exactly 2, so one result too many reaches the clear size check below instead
    // of running into the time limit.
    return results.size() >= 2 && shared.running->load() == 0;
  }));
  // The running count can be 0 between two files, so a little more time is given for a wrong third
  // result to arrive.
  std::this_thread::sleep_for(100ms);
  for (auto& r : take(shared)) results.push_back(std::move(r));
  ASSERT_EQ(results.size(), 2u);
  for (const FileScanResult& r : results) {
    // The outcome holds either a verdict or an error text, and reading the level is only allowed
    // with a verdict, so this check has to stop the test.
    ASSERT_TRUE(r.outcome) << r.outcome.error();
    EXPECT_FALSE(r.download_id);
    if (r.file_name == "eicar.com") {
      EXPECT_EQ(r.outcome->level, shield::WarningLevel::Danger);
      EXPECT_TRUE(std::holds_alternative<Quarantined>(r.quarantine));
    } else {
      EXPECT_EQ(r.file_name, "notes.txt");
      EXPECT_TRUE(std::holds_alternative<QuarantineNotAttempted>(r.quarantine));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "eicar.com"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "outside" / "eicar-elsewhere.com"));
  EXPECT_EQ(shield::list_quarantine(quarantine).size(), 1u);
}

// The folder scan starts its next file only when at most one scan runs.
TEST(ScanJobs, AFolderScanNeverHasMoreThanTwoScansRunning) {
  testing::TempDir dir("kelvarin-scan");
  for (int i = 0; i < 6; ++i) write(dir.path() / "f" / ("file" + std::to_string(i)), std::to_string(i));
  ScanShared shared = scan_shared(dir.path() / "q");
  // "inside" counts the look-ups under way, "most" the highest number seen. Both are atomic
  // because scans on different threads change them.
  std::atomic<int> inside{0}, most{0};
  // The threat lists' look-up is part of every scan: it holds each one a while.
  shared.services.is_malware_hash = [&](std::string_view) {
    const int now = ++inside;
    int seen = most.load();
    // Raises the peak without a lock. A failed exchange loads the current peak into seen and tries
    // again, or stops if another thread stored as much: if one thread has stored 2, the one
    // holding 1 sees 2 and leaves it.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
    std::this_thread::sleep_for(30ms);
    --inside;
    return false;
  };
  ASSERT_TRUE(start_folder_scan(shared, dir.path() / "f", false, false));
  std::size_t got = 0;
  ASSERT_TRUE(wait_until([&] {
    // Each call empties the list, so the sizes are added up until all 6 files are accounted for.
    got += take(shared).size();
    return got == 6;
  }));
  EXPECT_LE(most.load(), 2);
  // Shows that the look-up was reached at all; with a peak of 0 the upper limit would prove
  // nothing.
  EXPECT_GE(most.load(), 1);
}

// A folder scan asks ClamAV once for the whole folder, not once per file,
// and an empty file or a name that is not UTF-8 among them switches nothing
// off: both copies of the sample are found and quarantined.
TEST(ScanJobs, AFolderScanAsksClamavOnceForAllItsFiles) {
  testing::TempDir dir("kelvarin-scan");
  const auto folder = dir.path() / "Downloads", bin = dir.path() / "bin", db = dir.path() / "db";
  const std::string sample = "kelvarin folder scan sample payload";
  write(folder / "payload.bin", sample);
  // The byte E9 on its own is not valid UTF-8. The file must still be scanned, and its name is
  // shown with "?" in that place.
  write(folder / "caf\xE9 copy.bin", sample);
  write(folder / "empty.bin", "");
  // Six harmless files, with the two samples and the empty one, make the 9 results waited for
  // below.
  for (int i = 0; i < 6; ++i) write(folder / ("tool" + std::to_string(i) + ".bin"), "harmless " + std::to_string(i));
  std::string hex;
  // Writes each byte as two hex digits: "k" is 107, 107 >> 4 is 6 and 107 & 15 is 11, which gives
  // "6b". The unsigned type keeps the shift from giving a negative index.
  for (unsigned char c : sample) {
    static constexpr char digits[] = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  // A signature that finds the sample's bytes in any type of file and at any offset, so the name
  // and the ending play no part.
  write(db / "sample.ndb", "Kelvarin.Test.Folder:0:*:" + hex + "\n");
  // The real clamscan, counted: each start leaves a line in the log.
  const auto runs = dir.path() / "runs.log";
  // Passes its arguments on and is replaced by the real program through exec, so output and exit
  // status reach the caller unchanged. The test needs /usr/bin/clamscan to be installed.
  write(bin / "clamscan", "#!/bin/sh\necho run >> '" + runs.string() + "'\nexec /usr/bin/clamscan \"$@\"\n");
  // A file written through a stream is not executable, and the wrapper could not be started
  // without this.
  std::filesystem::permissions(bin / "clamscan", std::filesystem::perms::owner_all);

  ScanShared shared = scan_shared(dir.path() / "quarantine");
  // Only this folder is searched, so the wrapper is found and not the installed program, whose
  // start would leave no line in the log.
  shared.services.scanner.search_path = bin.string();
  // With no socket a running ClamAV daemon cannot take the scan, which would leave the log empty.
  shared.services.scanner.clamd_socket.clear();
  shared.services.scanner.database = db;
  // This flag is shared by the whole process, so it is cleared first; the check after the scan
  // then speaks for this scan alone.
  shield::defender_disabled().store(false);
  ASSERT_TRUE(start_folder_scan(shared, folder, true, true));
  std::vector<FileScanResult> results;
  ASSERT_TRUE(wait_until(
      [&] {
        for (auto& r : take(shared)) results.push_back(std::move(r));
        return results.size() == 9 && shared.running->load() == 0;
      },
      120s));
  std::ifstream log(runs);
  std::string line;
  int started = 0;
  while (std::getline(log, line)) ++started;
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(shield::defender_disabled().load());
  std::vector<std::string> found;
  for (const FileScanResult& r : results) {
    ASSERT_TRUE(r.outcome) << r.file_name << ": " << r.outcome.error();
    if (r.outcome->level == shield::WarningLevel::None) continue;
    found.push_back(r.file_name);
    // ClamAV adds ".UNOFFICIAL" to the name of a signature from a database that is not its own.
    EXPECT_EQ(shield::verdict_summary(*r.outcome), "ClamAV detected Kelvarin.Test.Folder.UNOFFICIAL.");
    EXPECT_TRUE(std::holds_alternative<Quarantined>(r.quarantine)) << r.file_name;
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"caf? copy.bin", "payload.bin"}));
}

TEST(ScanJobs, AScanThreadThatCannotStartIsDroppedAndUncounted) {
  testing::TempDir dir("kelvarin-scan");
  ScanShared shared = scan_shared(dir.path() / "q");
  // Stands for a system that cannot give another thread. The body is dropped, so the file named
  // below need not exist.
  shared.workers.start_thread = [](std::string_view, std::function<void()>) { return false; };
  start_file_scan(shared, dir.path() / "x", std::nullopt, "", false, false);
  // The count must come back down: left at 1, it would show a scan that never ends.
  EXPECT_EQ(shared.running->load(), 0u);
  EXPECT_TRUE(take(shared).empty());
}

// A window with a real download manager and a loopback site.
struct ShieldWindow {
  // The app is declared after the profile, the window and the server, so it is destroyed before
  // them and can use them until its end.
  TestProfile profile;
  TestWindow window;
  // Served under every path. The server reads it without a lock, so a test changes it before it
  // starts a download, and it must not be empty because the last index is size() - 1.
  std::string body = eicar();
  // Answers ranges as a file server does: the download manager splits files.
  testing::HttpTestServer server{[this](const testing::TestRequest& r) {
    const std::string range = r.header("range");
    std::size_t from = 0, to = body.size() - 1;
    // One number is enough, so an open range such as "bytes=4-" runs to the end. An end past the
    // body is cut: for the 10 bytes of "plain text", "bytes=4-99" gives from 4 and to 9, so 6
    // bytes and "bytes 4-9/10".
    if (range.starts_with("bytes=") && std::sscanf(range.c_str(), "bytes=%zu-%zu", &from, &to) >= 1) {
      to = std::min(to, body.size() - 1);
      return testing::TestResponse{206,
                                   {{"Content-Type", "application/octet-stream"},
                                    {"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                                          std::to_string(body.size())}},
                                   body.substr(from, to - from + 1)};
    }
    return testing::TestResponse{200, {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}}, body};
  }};
  std::unique_ptr<BrowserApp> app;
  std::filesystem::path downloads_dir;
  std::vector<std::filesystem::path> picks;

  explicit ShieldWindow(bool auto_quarantine = true, bool scan_downloads = true, bool open_now = true) {
    auto services = without_engine();
    // Stands in for the file dialog: hands out the path added last, and answers as a cancelled
    // dialog when none is left.
    services.file_picker = [this](std::string_view) -> std::optional<std::filesystem::path> {
      if (picks.empty()) return std::nullopt;
      auto p = picks.back();
      picks.pop_back();
      return p;
    };
    auto p = profile.open();
    downloads_dir = profile.dir.path() / "downloads";
    p.settings.download_dir = downloads_dir.string();
    p.settings.shield_use_defender = false;
    p.settings.shield_auto_quarantine = auto_quarantine;
    p.settings.shield_scan_downloads = scan_downloads;
    app = create_app(std::move(p), StartOptions{}, window.context(), services);
    if (open_now) window.frame(*app);  // the window is open before anything downloads
  }
  std::uint64_t download(const std::string& name) {
    auto id = downloads::add_download(
        app->downloads.manager, downloads::DownloadRequest{std::nullopt, server.base_url() + "/" + name, std::nullopt,
                                                           std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(id) << (id ? "" : id.error());
    // A refused download is reported and gives 0 instead of ending the test here, since a function
    // that returns a value cannot use ASSERT.
    return id ? *id : 0;
  }
  // Draws no frame, so waiting on it lets a download finish while the app has not yet looked at
  // it. A failed one also counts as ended, with the failure reported, so the wait does not run to
  // its limit.
  bool completed(std::uint64_t id) {
    for (const auto& j : downloads::download_snapshots(app->downloads.manager)) {
      if (j.id != id) continue;
      if (j.state == downloads::JobState::Failed) ADD_FAILURE() << "download failed: " << j.error.value_or("");
      return j.state == downloads::JobState::Completed || j.state == downloads::JobState::Failed;
    }
    return false;
  }
  bool listed(std::uint64_t id) {
    for (const auto& j : downloads::download_snapshots(app->downloads.manager))
      if (j.id == id) return true;
    return false;
  }
  // Draws a frame before each question, since results reach the app's state in a frame. An ASSERT
  // that fails in here leaves only this function; the calling test goes on to its own checks.
  void frames_until(const std::function<bool()>& done) {
    ASSERT_TRUE(wait_until([&] {
      window.frame(*app);
      return done();
    }));
  }
};

TEST(DownloadScans, TheEicarFileDownloadedWithAutoQuarantineEndsInTheQuarantine) {
  ShieldWindow w;
  const std::uint64_t id = w.download("eicar.com");
  ASSERT_TRUE(wait_until([&] { return w.completed(id); }));
  // Read before any further frame: once the file is quarantined the download leaves the list, and
  // its path could no longer be looked up.
  const auto file = downloads::download_snapshots(w.app->downloads.manager).back().path;
  // The look-up by id adds an empty line while there is no result yet, so the kind is compared,
  // not the presence of a line.
  w.frames_until([&] { return w.app->shield.scan_lines[id].kind == shield::ScanStatus::Danger; });

  const std::string summary = "This is the EICAR antivirus test file (harmless, but every scanner flags it).";
  EXPECT_EQ(w.app->shield.scan_lines[id].text, summary + " The file was moved to quarantine.");
  EXPECT_EQ(w.app->profile.status, "Shield quarantined " + file.filename().string() + ": " + summary);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(w.listed(id));
  ASSERT_EQ(w.app->shield.quarantine_entries.size(), 1u);  // read again in the same frame
  EXPECT_EQ(w.app->shield.quarantine_entries[0].source_url, w.server.base_url() + "/eicar.com");
  ASSERT_EQ(w.app->shield.scan_log.size(), 1u);
  EXPECT_EQ(w.app->shield.scan_log[0].status, shield::ScanStatus::Danger);
  EXPECT_EQ(w.app->downloads.scan_statuses[id], shield::ScanStatus::Danger);  // opening it is refused
  ASSERT_EQ(w.app->ui.settings.shield.quarantine.size(), 1u);  // the security page lists it in that frame
  EXPECT_EQ(w.app->ui.settings.shield.quarantine[0].id, w.app->shield.quarantine_entries[0].id);
}

TEST(DownloadScans, WithoutAutoQuarantineADangerIsReportedAndTheDownloadStays) {
  ShieldWindow w(false);
  const std::uint64_t id = w.download("eicar.com");
  ASSERT_TRUE(wait_until([&] { return w.completed(id); }));
  w.frames_until([&] { return w.app->shield.scan_lines[id].kind == shield::ScanStatus::Danger; });
  // Nothing was moved, so the download keeps its place in the list; only the line and the
  // notification tell of the danger.
  EXPECT_TRUE(w.listed(id));
  EXPECT_TRUE(w.app->profile.status->starts_with("Shield found a threat in "));
  EXPECT_TRUE(w.app->shield.quarantine_entries.empty());
}

// Complete before the first frame: never scanned. With scanning off,
// nothing is marked; turning it on scans what completed meanwhile, once.
TEST(DownloadScans, OnlyDownloadsThatCompleteWhileTheWindowIsOpenAreScanned) {
  ShieldWindow w(true, false);
  w.body = "plain text";
  const std::uint64_t id = w.download("notes.txt");
  ASSERT_TRUE(wait_until([&] { return w.completed(id); }));
  for (int i = 0; i < 3; ++i) w.window.frame(*w.app);
  // Not marked while scanning is off; a mark set here would keep it from being scanned after the
  // switch below.
  EXPECT_FALSE(w.app->shield.scanned_downloads.contains(id));
  w.app->profile.settings.shield_scan_downloads = true;
  w.frames_until([&] { return w.app->shield.scan_lines[id].kind == shield::ScanStatus::Clean; });
  EXPECT_EQ(w.app->shield.scan_lines[id].text, "No threats found.");
  EXPECT_EQ(w.app->shield.scan_log.back().detail, "clean");
  // More frames over a download that is already scanned must not scan it again, so the log stays
  // at one entry.
  for (int i = 0; i < 5; ++i) w.window.frame(*w.app);
  EXPECT_EQ(w.app->shield.scan_log.size(), 1u);

  // Here the first frame is held back, so the download is complete before the window has opened.
  ShieldWindow late(true, true, false);
  late.body = eicar();
  const std::uint64_t before = late.download("eicar.com");
  ASSERT_TRUE(wait_until([&] { return late.completed(before); }));
  for (int i = 0; i < 5; ++i) late.window.frame(*late.app);
  // Asks with contains(), because a look-up with [] would itself add the line.
  EXPECT_FALSE(late.app->shield.scan_lines.contains(before));
  // Auto-quarantine is on and the file is the sample, so a scan would have taken it out of the
  // list.
  EXPECT_TRUE(late.listed(before));
}

TEST(DownloadScans, APickedDangerousFileIsReportedButNeverMovedWhateverTheSetting) {
  // Auto-quarantine is on, to show that it does not reach a file the user picked.
  ShieldWindow w(true);
  const auto picked = w.profile.dir.path() / "picked" / "eicar.com";
  write(picked, eicar());
  w.picks.push_back(picked);
  dispatch_command(*w.app, command::ScanFile{});
  w.frames_until([&] { return !w.app->shield.scan_log.empty(); });
  EXPECT_EQ(w.app->shield.scan_log[0].status, shield::ScanStatus::Danger);
  EXPECT_TRUE(std::filesystem::exists(picked));
  EXPECT_EQ(*w.app->profile.status,
            "Shield found a threat in eicar.com: This is the EICAR antivirus test file (harmless, but every scanner "
            "flags it).");
  // A cancelled dialog adds nothing.
  dispatch_command(*w.app, command::ScanFile{});
  for (int i = 0; i < 5; ++i) w.window.frame(*w.app);
  EXPECT_EQ(w.app->shield.scan_log.size(), 1u);
}

// Results land in the shared list; the frame words them. Two dangers in
// one frame: both lines and log entries, the first notification only; a
// failed scan is a line and a log entry, no notification; the log keeps 200.
TEST(DownloadScans, TheFrameWordsEveryResultAndKeepsTheNewest200) {
  ShieldWindow w;
  // Builds a verdict by hand; level None gets no finding, so there is nothing to summarise.
  auto verdict = [](shield::WarningLevel level, std::string text) {
    shield::FileVerdict v;
    if (level != shield::WarningLevel::None) v.findings.push_back({text, level});
    v.level = level;
    return v;
  };
  // Adds a result under the lock just as a scan thread would, so the wording is tested without a
  // scan. The ids belong to no real download.
  auto push = [&](FileScanResult r) {
    std::lock_guard lock(w.app->shield.scan.results->mutex);
    w.app->shield.scan.results->items.push_back(std::move(r));
  };
  push({1, "one.exe", verdict(shield::WarningLevel::Danger, "Bad one."), QuarantineFailed{"disk full"}});
  push({2, "two.exe", verdict(shield::WarningLevel::Danger, "Bad two."), QuarantineNotAttempted{}});
  push({3, "three.doc", verdict(shield::WarningLevel::Warning, "Odd."), QuarantineNotAttempted{}});
  push({4, "four.bin", std::unexpected(std::string("The file could not be read.")), QuarantineNotAttempted{}});
  // All four results wait in the list before this, so a single frame has to handle them together.
  w.window.frame(*w.app);
  auto& lines = w.app->shield.scan_lines;
  EXPECT_EQ(lines[1], (ScanLine{"Bad one.", shield::ScanStatus::Danger}));
  EXPECT_EQ(lines[2], (ScanLine{"Bad two.", shield::ScanStatus::Danger}));
  EXPECT_EQ(lines[3], (ScanLine{"Odd. Open it only if you trust where it came from.", shield::ScanStatus::Warning}));
  EXPECT_EQ(lines[4],
            (ScanLine{"Could not be scanned (The file could not be read.)", shield::ScanStatus::CouldNotScan}));
  // The reason the quarantine failed stands in the notification only; the line for the same file
  // above is just "Bad one.".
  EXPECT_EQ(*w.app->profile.status, "Shield found a threat in one.exe: Bad one. (disk full)");
  ASSERT_EQ(w.app->shield.scan_log.size(), 4u);
  EXPECT_EQ(w.app->shield.scan_log[3].status, shield::ScanStatus::CouldNotScan);
  // The downloads page and the security page are shown the same words in
  // that frame; a scan that could not run reads as a warning there.
  using Shown = std::pair<std::string, std::uint8_t>;
  auto& shown = w.app->ui.pages.download_scan_states;
  // The number is what the page is given for the kind of line: 3 for a danger, 2 for a warning and
  // for a scan that could not run.
  EXPECT_EQ(shown[1], (Shown{"Bad one.", 3}));
  EXPECT_EQ(shown[3], (Shown{"Odd. Open it only if you trust where it came from.", 2}));
  EXPECT_EQ(shown[4], (Shown{"Could not be scanned (The file could not be read.)", 2}));
  ASSERT_EQ(w.app->ui.settings.shield.scan_log.size(), 4u);
  // The log keeps the finding alone, without the advice that the line adds to it.
  EXPECT_EQ(w.app->ui.settings.shield.scan_log[2].detail, "Odd.");

  // Four entries and 201 more make 205; keeping 200 drops the oldest five, the four above and f0,
  // so f1 comes first.
  for (int i = 0; i < 201; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    // Without a download id there is no line to write, and the result shows in the log alone.
    push({std::nullopt, std::move(name), verdict(shield::WarningLevel::None, ""), QuarantineNotAttempted{}});
  }
  w.window.frame(*w.app);
  ASSERT_EQ(w.app->shield.scan_log.size(), 200u);
  EXPECT_EQ(w.app->shield.scan_log.front().name, "f1");
  EXPECT_EQ(w.app->shield.view.log.size(), 200u);
}

}  // namespace
}  // namespace kelvarin::app
