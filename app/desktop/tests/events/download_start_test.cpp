/*
 * Checks how downloads are admitted, started and announced, whether they come from a direct
 * request, the downloads page, a viewer command or a page's hand-off. Each test builds a window
 * without an engine and a loopback server, then reads the outcome from the manager's jobs, the
 * window notice and the profile's status line. A start shows in the notice, while a refused
 * address shows in the status line. Hand-offs also pass a burst rule per site, and those tests
 * hand in the times themselves, so nobody waits out the 12 seconds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app_test_support.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/shield/threat_lists.h"
#include "kelvarin/shield/verdict.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/testing/http_server.h"
#include "events/page_events.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::without_engine;

// A window without an engine, its downloads going to a loopback server.
struct Window {
  TestProfile profile;
  testing::HttpTestServer server{[](const testing::TestRequest&) {
    return testing::TestResponse{200, {{"Content-Type", "application/octet-stream"}}, std::string(64, 'x')};
  }};
  std::unique_ptr<BrowserApp> app;

  // The adjustment runs after the download folder is set and before the app is created, so the app
  // starts with the changed settings. An empty function is skipped.
  explicit Window(const std::function<void(core::Settings&)>& adjust = {}) {
    auto p = profile.open();
    p.settings.download_dir = (profile.dir.path() / "downloads").string();
    if (adjust) adjust(p.settings);
    app = create_app(std::move(p), StartOptions{}, nullptr, without_engine());
  }
  // This body runs before any member is destroyed, so stop_downloads is called while the server
  // and the profile folder still exist. The app is declared last and is therefore the first member
  // to go.
  ~Window() {
    if (app) testing_support::stop_downloads(*app);
  }
  std::string file(std::string_view name) const { return server.base_url() + "/" + std::string(name); }
  std::size_t jobs() const { return downloads::download_snapshots(app->downloads.manager).size(); }
  std::optional<std::uint64_t> last_connections() const {
    // The manager's lock is taken first and held while the job's own lock is taken, so the job
    // list cannot change under the reference. back() needs at least one job; the caller checks the
    // count before.
    std::lock_guard lock(app->downloads.manager->mutex);
    const auto& job = app->downloads.manager->jobs.back();
    std::lock_guard job_lock(job->mutex);
    return job->connections;
  }
  std::vector<std::string> fetched() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.path);
    return out;
  }
};

downloads::DownloadRequest request(std::string address, std::optional<std::uint64_t> connections = std::nullopt) {
  downloads::DownloadRequest r;
  r.url = std::move(address);
  r.connections = connections;
  return r;
}

TEST(StartDownload, ConnectionsComeFromTheSettingsUnlessTheCallerChose) {
  // A setting of 4 pieces fills in 4 connections when the request names none, and a request for 2
  // keeps its 2. A setting of 0 leaves the count unset instead of asking for zero connections.
  const struct {
    std::uint32_t pieces;
    std::optional<std::uint64_t> asked;
    std::optional<std::uint64_t> given;
  } cases[] = {{4, std::nullopt, 4}, {4, 2, 2}, {0, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    Window w([&](core::Settings& s) { s.download_pieces = c.pieces; });
    start_download(*w.app, request(w.file("a.bin"), c.asked));
    ASSERT_EQ(w.jobs(), 1u);
    EXPECT_EQ(w.last_connections(), c.given) << c.pieces;
  }
}

TEST(StartDownload, HttpsOnlyRefusesPlainAddressesExceptLocalHosts) {
  // The upper-case address must be refused like the lower-case one, since schemes and hosts ignore
  // case. The local hosts pass over plain http even with the mode on.
  const struct {
    bool https_only;
    std::string address;  // "{}" is the loopback server
    bool started;
  } cases[] = {
      {true, "http://downloads.example/a.bin", false},
      {true, "HTTP://DOWNLOADS.EXAMPLE/a.bin", false},
      {true, "{}/local.bin", true},  // 127.0.0.1
      {true, "http://localhost:{port}/local.bin", true},
      {false, "{}/plain.bin", true},
  };
  for (const auto& c : cases) {
    Window w([&](core::Settings& s) { s.privacy.https_only = c.https_only; });
    std::string address = c.address;
    // The server's port is known only once the window exists, so the placeholders are filled in
    // here. The search for "{}" does not match "{port}", so each address has just its own
    // placeholder replaced.
    if (auto at = address.find("{}"); at != std::string::npos) address.replace(at, 2, w.server.base_url());
    if (auto at = address.find("{port}"); at != std::string::npos)
      address.replace(at, 6, std::to_string(w.server.port()));
    start_download(*w.app, request(address));
    EXPECT_EQ(w.jobs(), c.started ? 1u : 0u) << address;
    if (c.started) {
      EXPECT_TRUE(w.app->ui.downloads_popup);
      EXPECT_EQ(w.app->window.notice, "Downloading " + address);
      EXPECT_TRUE(w.app->window.notice_until);
    } else {
      EXPECT_EQ(w.app->profile.status, "HTTPS-only mode blocked an unencrypted download.");
      EXPECT_FALSE(w.app->ui.downloads_popup);
    }
  }
}

TEST(StartDownload, TheShieldRefusesAListedAddressOnlyWhileSiteBlockingIsOn) {
  for (bool blocking : {true, false}) {
    Window w([&](core::Settings& s) { s.shield_block_sites = blocking; });
    testing::TempDir lists("kelvarin-lists");
    // The temporary stream is closed at the end of this statement, so the line is in the file
    // before the lists are loaded.
    std::ofstream(lists.path() / std::string(shield::kLinkListFile)) << w.file("evil.bin") << "\n";
    shield::load_threat_lists(lists.path());
    // The counter belongs to the process and may already hold blocks from earlier tests, so only
    // the difference is checked.
    const auto blocked_before = shield::shield_counters().dangerous_sites_blocked.load();

    auto evil = request(w.file("evil.bin"));
    // With a suggested name the notice shows that name; without one, as in the tests above, it
    // shows the whole address.
    evil.suggested_name = "evil.bin";
    start_download(*w.app, std::move(evil));
    if (blocking) {
      EXPECT_EQ(w.jobs(), 0u);
      EXPECT_EQ(w.app->profile.status,
                "Shield blocked this download: This exact link is listed by abuse.ch URLhaus as distributing "
                "malware.");
      EXPECT_EQ(shield::shield_counters().dangerous_sites_blocked.load(), blocked_before + 1);
    } else {
      EXPECT_EQ(w.jobs(), 1u);
      EXPECT_EQ(w.app->window.notice, "Downloading evil.bin");
    }
    // Another file of the same site is not listed.
    start_download(*w.app, request(w.file("fine.bin")));
    // The counts add up within one window: with blocking on only fine.bin became a job, with
    // blocking off evil.bin is there too.
    EXPECT_EQ(w.jobs(), blocking ? 1u : 2u);
    // The lists are loaded for the whole process, not for one window, so loading an empty folder
    // keeps the evil.bin entry from reaching later tests. The temporary folder lives until the
    // call has returned.
    shield::load_threat_lists(testing::TempDir("kelvarin-nolists").path());
  }
}

TEST(StartDownload, TheManagersRefusalIsTheStatusLine) {
  Window w;
  start_download(*w.app, request("ftp://127.0.0.1/file.bin"));
  EXPECT_EQ(w.app->profile.status, "Only http and https downloads are supported.");
  EXPECT_EQ(w.jobs(), 0u);
  // Some other notice may be showing, so only one that announces a download counts as wrong.
  EXPECT_TRUE(w.app->window.notice.empty() || w.app->window.notice.find("Downloading") == std::string::npos);
}

TEST(StartDownload, TheDownloadsPageStartsThroughTheSameChecks) {
  Window w;
  // The window is built without an adjustment, so this relies on the test profile having
  // HTTPS-only on.
  handle_download_action(*w.app, download_action::StartDownload{std::nullopt, "http://downloads.example/a.bin"});
  EXPECT_EQ(w.app->profile.status, "HTTPS-only mode blocked an unencrypted download.");
  EXPECT_EQ(w.jobs(), 0u);
}

// ---- hand-offs from pages ----

struct PageDownloads : Window {
  std::uint64_t tab = 0;
  PageDownloads() {
    // Hand-offs are made in the name of the active tab. Its address is put on the loopback server
    // because the burst rule looks at the site of the tab.
    tab = app->profile.tabs.active;
    tabs::active_tab_mut(app->profile.tabs).address = server.base_url() + "/page";
  }
  void hand_off(std::string_view name, TimePoint at) { hand_off_download(*app, tab, request(file(name)), at); }
  std::string site() const { return *core::site_key(server.base_url()); }
};

// The PDF viewer's Download on a tab with no page browser (opened by
// address, --url or a restored session): the manager fetches the document,
// or the status line says why not.
TEST(StartDownload, AViewerDownloadWithoutAPageBrowserStartsOrSaysWhy) {
  Window w;
  dispatch_command(*w.app, command::DownloadUrl{w.file("paper.pdf")});
  ASSERT_EQ(w.jobs(), 1u);
  EXPECT_EQ(downloads::download_snapshots(w.app->downloads.manager)[0].url, w.file("paper.pdf"));
  EXPECT_EQ(w.app->window.notice, "Downloading " + w.file("paper.pdf"));

  // Clearing the status line first makes sure the sentence checked below comes from the ftp
  // command.
  w.app->profile.status.reset();
  dispatch_command(*w.app, command::DownloadUrl{"ftp://files.example/paper.pdf"});
  EXPECT_EQ(w.jobs(), 1u);
  EXPECT_EQ(w.app->profile.status, "Only http and https downloads are supported.");
}

TEST(PageDownloads, ASecondDownloadWithin12SecondsWaitsForTheUser) {
  PageDownloads w;
  const TimePoint t0 = Clock::now();
  w.hand_off("one.bin", t0);
  EXPECT_EQ(w.jobs(), 1u);
  // The gap counts from the latest hand-off, even one that was held. three.bin comes 14 s after
  // one.bin, the only file started, which alone would be past the 12 seconds.
  w.hand_off("two.bin", t0 + 3s);
  w.hand_off("three.bin", t0 + 14s);  // 11 s after the second: still a burst
  EXPECT_EQ(w.jobs(), 1u);
  ASSERT_EQ(w.app->page.permission_requests.size(), 1u);
  // This reference points into the request list. Answering removes the request, so it must not be
  // read after the answer.
  const PermissionRequest& held = w.app->page.permission_requests[0];
  EXPECT_EQ(held.site, w.site());
  EXPECT_EQ(held.kinds, std::vector<std::uint8_t>{5});
  ASSERT_EQ(held.held_downloads.size(), 2u);

  // The two flags are allow and remember: this answer lets the held files go but stores no choice
  // for the site.
  answer_permission_request(*w.app, held.request_id, true, false);
  EXPECT_TRUE(w.app->page.permission_requests.empty());
  // The held files become jobs in the order they were handed off, behind one.bin at index 0.
  auto jobs = downloads::download_snapshots(w.app->downloads.manager);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[1].url, w.file("two.bin"));
  EXPECT_EQ(jobs[2].url, w.file("three.bin"));
}

TEST(PageDownloads, DownloadsFarApartOrWithoutASiteStartAtOnce) {
  PageDownloads w;
  const TimePoint t0 = Clock::now();
  w.hand_off("one.bin", t0);
  // 13 s is just past the limit, so no question is asked.
  w.hand_off("two.bin", t0 + 13s);
  EXPECT_EQ(w.jobs(), 2u);
  // about:blank has no site to count a burst for, so three.bin starts although it follows two.bin
  // by only 1 s.
  tabs::active_tab_mut(w.app->profile.tabs).address = "about:blank";
  w.hand_off("three.bin", t0 + 14s);
  EXPECT_EQ(w.jobs(), 3u);
  EXPECT_TRUE(w.app->page.permission_requests.empty());
}

TEST(PageDownloads, ARememberedChoiceDecidesLaterBursts) {
  for (bool allow : {true, false}) {
    PageDownloads w;
    const TimePoint t0 = Clock::now();
    w.hand_off("one.bin", t0);
    w.hand_off("two.bin", t0 + 1s);
    answer_permission_request(*w.app, w.app->page.permission_requests.at(0).request_id, allow, true);
    EXPECT_EQ(core::site_permission(w.app->profile.settings, w.site(), core::PermissionKind::MultipleDownloads),
              allow ? core::StoredPermission::Allowed : core::StoredPermission::Blocked);
    // Only 1 s after two.bin this is still a burst, but the stored choice now settles it without a
    // new request.
    w.hand_off("three.bin", t0 + 2s);
    EXPECT_TRUE(w.app->page.permission_requests.empty());
    // Allowed, all three files become jobs: one.bin at once, two.bin through the answer and
    // three.bin through the stored choice. Blocked, only one.bin remains.
    EXPECT_EQ(w.jobs(), allow ? 3u : 1u);
    if (!allow) { EXPECT_EQ(w.app->window.notice, "Blocked extra downloads from this site."); }
  }
}

// The notice says "Downloading" while the file comes in, and goes once the
// download has ended, whichever way, before its five seconds are up.
TEST(StartDownload, TheNoticeGoesWhenTheDownloadIsDone) {
  Window w;
  std::filesystem::create_directories(w.profile.dir.path() / "downloads");
  start_download(*w.app, request(w.file("done.bin")));
  ASSERT_EQ(w.app->window.notice, "Downloading " + w.file("done.bin"));
  auto running = [&] {
    // Each call also refreshes the app's own download list, so the notice check that follows works
    // with a current snapshot. front() relies on the job started above.
    w.app->ui.pages.download_list = downloads::download_snapshots(w.app->downloads.manager);
    const downloads::JobState s = w.app->ui.pages.download_list.front().state;
    return s == downloads::JobState::Queued || s == downloads::JobState::Downloading;
  };
  // A file of 64 bytes may be complete already, so the check during the download runs only if the
  // snapshot still shows it under way. That snapshot stays as it is until running() is called
  // again.
  if (running()) {
    end_download_notice(*w.app);
    EXPECT_EQ(w.app->window.notice, "Downloading " + w.file("done.bin"));
  }
  // Waits for at least 10 s in the worst case, 1000 times 10 ms.
  for (int i = 0; i < 1000 && running(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(running());
  // A server without ranges sends the whole file: it completes.
  EXPECT_EQ(w.app->ui.pages.download_list.front().state, downloads::JobState::Completed)
      << w.app->ui.pages.download_list.front().error.value_or("");
  end_download_notice(*w.app);
  EXPECT_TRUE(w.app->window.notice.empty());
  EXPECT_FALSE(w.app->window.notice_until);
  // A newer notice in its place is left alone.
  start_download(*w.app, request(w.file("two.bin")));
  w.app->window.notice = "Shield blocked ads.example";
  w.app->ui.pages.download_list = {};
  end_download_notice(*w.app);
  EXPECT_EQ(w.app->window.notice, "Shield blocked ads.example");
}

TEST(PageDownloads, TheHandOffCarriesTheCookiesRefererAndAgentToTheServer) {
  PageDownloads w;
  DeferredEventLists lists;
  // The fields go by position: after the tab and the file's address come the referer, the
  // suggested name, the user agent and the cookies, as the checks below show.
  engine::DownloadHandoff e{w.tab,        w.file("report.pdf"),  w.server.base_url() + "/page",
                            "report.pdf", "Kelvarin test agent", "session=s3cret; theme=dark",
                            "127.0.0.1"};
  // The event takes the whole route, applied first and then worked off from the lists, instead of
  // calling hand_off_download directly.
  apply_engine_events(*w.app, {e}, lists, Clock::now());
  work_off_deferred_events(*w.app, lists, Clock::now());
  EXPECT_EQ(w.app->window.notice, "Downloading report.pdf");
  std::optional<testing::TestRequest> got;
  // The manager fetches in the background, so the request may reach the server only after a while;
  // this looks for it up to 200 times, 10 ms apart.
  for (int i = 0; i < 200 && !got; ++i) {
    for (const auto& r : w.server.requests())
      if (r.path == "/report.pdf") got = r;
    if (!got) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->header("cookie"), "session=s3cret; theme=dark");
  EXPECT_EQ(got->header("referer"), w.server.base_url() + "/page");
  EXPECT_EQ(got->header("user-agent"), "Kelvarin test agent");
}

}  // namespace
}  // namespace kelvarin::app
