/*
 * Tests how subscribed filter lists are downloaded, cached, given a status and turned into the
 * installed filter engine. Most tests run a whole refresh pass on the calling thread against a
 * loopback server, then compare statuses, cache files and the server's request counts. The queue
 * tests bring their own thread starter and download function to control when a pass runs, and the
 * last one reaches the same code through window frames and commands. The installed engine is
 * reached without the test's state, so a matching check speaks for the pass that ran last.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app_test_support.h"
#include "jobs/filter_refresh.h"
#include "kelvarin/base/files.h"
#include "kelvarin/filters/request_matching.h"
#include "kelvarin/testing/http_server.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using core::FilterListStatus;

// Two rules and a comment line, 46 bytes in all; the tests expect a rule_count of 2, so the line
// with "!" is not counted.
constexpr std::string_view kList = "||ads.example^\n||tracker.example^\n! a comment\n";

// A loopback list server that counts its requests per path.
struct ListServer {
  // Guards hits and bodies, which the server's handler uses while the test thread reads or changes
  // them.
  std::mutex mutex;
  std::map<std::string, int> hits;
  std::map<std::string, std::string> bodies{{"/a.txt", std::string(kList)}, {"/b.txt", "||b.example^\n"}};
  // Declared after the mutex and both maps, so they exist before the first request and outlive the
  // server.
  testing::HttpTestServer server{[this](const testing::TestRequest& r) {
    std::lock_guard lock(mutex);
    // Counted before the look-up, so a request answered with 404 counts as well.
    ++hits[r.path];
    auto it = bodies.find(r.path);
    if (it == bodies.end()) return testing::TestResponse{404, {}, "missing"};
    return testing::TestResponse{200, {{"Content-Type", "text/plain"}}, it->second};
  }};
  std::string url(std::string_view path) { return server.base_url() + std::string(path); }
  int count(const std::string& path) {
    std::lock_guard lock(mutex);
    return hits[path];
  }
};

// Holds one set of filter state with its own cache folder and list server. The folder is named
// here but not created; a pass makes it when there is a copy to save.
struct Refresh {
  testing::TempDir dir{"kelvarin-filters"};
  core::FilterListState state = core::new_filter_list_state(dir.path() / "filters");
  ListServer lists;
  // The flags come here as force, then on, while RefreshRequest takes on before force; a call that
  // leaves both out asks for an unforced pass with filtering on.
  core::RefreshRequest request(std::vector<core::FilterList> l, bool force = false, bool on = true) {
    return core::RefreshRequest{std::move(l), on, force};
  }
  // Runs the pass on the calling thread, so statuses, files and counts are final when it returns.
  void pass(const core::RefreshRequest& r) { refresh_filter_lists(state, r, nullptr, nullptr); }
  // at() throws for an address without a status, so a test that may find none asks contains()
  // instead.
  FilterListStatus status(const std::string& url) { return core::filter_list_statuses(state).at(url); }
};

TEST(FilterRefresh, ACopyIsFreshForThreeDaysExactly) {
  const auto now = std::filesystem::file_time_type::clock::now();
  struct Case {
    std::filesystem::file_time_type modified;
    bool fresh;
  };
  // 259200 seconds is 3 * 24 * 3600. A copy of exactly that age is still fresh, one 100 ns older
  // is not, and a date one second in the future is not taken as fresh either.
  for (const Case c : {Case{now, true}, Case{now - 259200s, true}, Case{now - 259200s - 100ns, false},
                       Case{now + 1s, false}, Case{now - 1h, true}})
    EXPECT_EQ(is_fresh_copy(c.modified, now), c.fresh) << (now - c.modified).count();
}

TEST(FilterRefresh, AListIsDownloadedOnceThenReadFromItsFreshCopyUntilForced) {
  Refresh f;
  const std::string a = f.lists.url("/a.txt");
  f.pass(f.request({{"A", a, true, false}}));
  FilterListStatus s = f.status(a);
  EXPECT_TRUE(std::holds_alternative<core::FilterListReady>(s.phase));
  EXPECT_EQ(s.rule_count, 2u);
  EXPECT_TRUE(s.updated);
  EXPECT_EQ(f.lists.count("/a.txt"), 1);
  auto engine = filters::installed_filter_engine();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(filters::url_matches_rule("https://ads.example/x.js", "https://site.example/", filters::kind::script));

  f.pass(f.request({{"A", a, true, false}}));
  EXPECT_EQ(f.lists.count("/a.txt"), 1) << "a fresh copy is not downloaded again";
  f.pass(f.request({{"A", a, true, false}}, true));
  EXPECT_EQ(f.lists.count("/a.txt"), 2) << "forced";
}

// A cached copy cut short (the data never reached the disk before a crash)
// has a fresh date but is not the list: it is fetched again.
TEST(FilterRefresh, ATruncatedCopyIsNotTakenAsFresh) {
  Refresh f;
  const std::string a = f.lists.url("/a.txt");
  f.pass(f.request({{"A", a, true, false}}));
  const auto cache = core::filter_list_cache_path(f.state, a);
  // Leaves the 7 bytes "||ads.e" of 46. Resizing also sets the modified date to now, so the age
  // alone would still call this copy fresh.
  std::filesystem::resize_file(cache, 7);
  f.pass(f.request({{"A", a, true, false}}));
  EXPECT_EQ(f.lists.count("/a.txt"), 2);
  EXPECT_EQ(*base::read_file(cache), kList);
  EXPECT_EQ(f.status(a).rule_count, 2u);
  // A copy of an earlier version, saved without its digest: fetched again too.
  std::filesystem::remove(cache.string() + ".sha256");
  f.pass(f.request({{"A", a, true, false}}));
  // The copy was whole this time; without the digest file beside it, it cannot be checked and
  // counts as not there.
  EXPECT_EQ(f.lists.count("/a.txt"), 3);
}

// A failed download leaves the older copy in use, and says why.
TEST(FilterRefresh, AFailedDownloadKeepsTheOlderCopyAndShowsTheMessage) {
  Refresh f;
  const std::string a = f.lists.url("/a.txt"), gone = f.lists.url("/gone.txt");
  // Nothing to keep, no folder: a refresh running on as the program's data
  // folder goes must not make it again.
  f.pass(f.request({{"Gone", gone, true, false}}));
  EXPECT_FALSE(std::filesystem::exists(f.state.cache_folder));
  f.pass(f.request({{"A", a, true, false}}));
  {
    // The server may be answering on its own thread, so the entry goes under the lock; from here
    // on /a.txt gives 404.
    std::lock_guard lock(f.lists.mutex);
    f.lists.bodies.erase("/a.txt");
  }
  // Forced, because an ordinary pass would read the fresh copy of A and never meet the failure.
  f.pass(f.request({{"A", a, true, false}, {"Gone", gone, true, false}}, true));
  FilterListStatus s = f.status(a);
  ASSERT_TRUE(std::holds_alternative<core::FilterListError>(s.phase));
  EXPECT_FALSE(std::get<core::FilterListError>(s.phase).text.empty());
  // The error sits beside the older copy's data: updated and the two rules still come from the
  // first pass.
  EXPECT_TRUE(s.updated);
  EXPECT_EQ(s.rule_count, 2u);
  // Never had a copy: the download's own message.
  FilterListStatus g = f.status(gone);
  ASSERT_TRUE(std::holds_alternative<core::FilterListError>(g.phase));
  EXPECT_FALSE(g.updated);
  EXPECT_EQ(g.rule_count, 0u);
}

TEST(FilterRefresh, StatusesFollowTheSubscriptions) {
  Refresh f;
  const std::string a = f.lists.url("/a.txt"), b = f.lists.url("/b.txt");
  f.pass(f.request({{"A", a, true, false}, {"B", b, true, false}}));
  ASSERT_EQ(core::filter_list_statuses(f.state).size(), 2u);

  // Disabled: keeps its status, adds no rules; removed: its status goes.
  f.pass(f.request({{"A", a, false, false}}));
  auto statuses = core::filter_list_statuses(f.state);
  EXPECT_EQ(statuses.size(), 1u);
  // The count describes the cached list, not what is in force: it stays 2 although the engine no
  // longer matches ads.example.
  EXPECT_EQ(statuses.at(a).rule_count, 2u);
  EXPECT_FALSE(filters::url_matches_rule("https://ads.example/x.js", "https://site.example/", filters::kind::script));

  // An address that fails the check gets no status and no download.
  const std::string long_one = f.lists.url("/" + std::string(600, 'x'));
  f.pass(f.request({{"Long", long_one, true, false}}));
  EXPECT_FALSE(core::filter_list_statuses(f.state).contains(long_one));

  // Filtering off: the engine goes, every status goes, the copies stay.
  f.pass(f.request({{"A", a, true, false}}, false, false));
  EXPECT_TRUE(core::filter_list_statuses(f.state).empty());
  EXPECT_FALSE(filters::installed_filter_engine());
  EXPECT_TRUE(std::filesystem::exists(core::filter_list_cache_path(f.state, a)));
}

// Requests racing a worker that is finishing: whatever was asked last is
// what the statuses show once the workers are done, every time.
TEST(FilterRefresh, TheWorkerLosesNoRequest) {
  Refresh f;
  std::atomic<int> passes{0};
  // Answers at once without using the network, so a pass is short and a request often arrives just
  // as a worker ends.
  ListDownload count_only = [&](std::string_view) -> std::expected<std::string, std::string> {
    ++passes;
    return std::string("||x.example^\n");
  };
  std::vector<std::thread> threads;
  std::mutex threads_mutex;
  WorkerShared workers;
  // Called from the main thread and from the racing one, hence the lock. The threads are only
  // collected here and joined later, so queue_filter_refresh does not wait for the work.
  workers.start_thread = [&](std::string_view, std::function<void()> body) {
    std::lock_guard lock(threads_mutex);
    threads.emplace_back(std::move(body));
    return true;
  };
  for (int round = 0; round < 150; ++round) {
    const std::string last = "http://127.0.0.1:9/list-" + std::to_string(round);
    std::thread other([&] {
      queue_filter_refresh(f.state, f.request({{"L", "http://127.0.0.1:9/early", true, false}}, true), workers,
                           count_only);
    });
    queue_filter_refresh(f.state, f.request({{"L", last, true, false}}, true), workers, count_only);
    // Joined before the third request, which makes "last" certainly the newest one; without this
    // the early request could come in after it and rightly win.
    other.join();
    queue_filter_refresh(f.state, f.request({{"L", last, true, false}}, true), workers, count_only);
    // Takes the threads out under the lock and joins them outside it, so a start_thread call
    // meanwhile is not held up by a join. The loop ends when a look finds no thread left.
    for (;;) {
      std::vector<std::thread> done;
      {
        std::lock_guard lock(threads_mutex);
        done.swap(threads);
      }
      if (done.empty()) break;
      for (auto& t : done) t.join();
    }
    // A busy flag left set with no worker alive would make later requests wait for a worker that
    // never comes.
    ASSERT_FALSE(f.state.busy->load()) << "round " << round;
    const auto statuses = core::filter_list_statuses(f.state);
    ASSERT_TRUE(statuses.contains(last)) << "round " << round << ": the last request was never run";
    ASSERT_TRUE(std::holds_alternative<core::FilterListReady>(statuses.at(last).phase));
  }
  EXPECT_GT(passes.load(), 0);
}

// Two requests during a pass: only the second runs after it.
TEST(FilterRefresh, ALaterRequestReplacesOneThatHasNotStarted) {
  Refresh f;
  std::vector<std::string> fetched;
  WorkerShared workers;
  // Holds the body of a started worker instead of running it; being filled again during the run
  // would mean a second worker was started.
  std::function<void()> pending;
  workers.start_thread = [&](std::string_view, std::function<void()> body) {
    pending = std::move(body);
    return true;
  };
  ListDownload download = [&](std::string_view url) -> std::expected<std::string, std::string> {
    fetched.emplace_back(url);
    // Runs inside the first pass, while the worker is busy: "two" is queued and then replaced by
    // "three" before either can start, so "two" is never fetched.
    if (fetched.size() == 1) {
      queue_filter_refresh(f.state, f.request({{"Two", "http://127.0.0.1:9/two", true, false}}, true), workers, {});
      // Not forced, but no copy of this list exists, so it is downloaded all the same. The empty
      // download function does not matter here: the running worker goes on with the one it was
      // started with.
      queue_filter_refresh(f.state, f.request({{"Three", "http://127.0.0.1:9/three", true, false}}), workers, {});
    }
    return std::string("||x.example^\n");
  };
  queue_filter_refresh(f.state, f.request({{"One", "http://127.0.0.1:9/one", true, false}}, true), workers, download);
  ASSERT_TRUE(pending);
  // Moved out before the call, so a new start would not overwrite the function that is running.
  auto run = std::move(pending);
  run();
  EXPECT_FALSE(pending) << "no second worker while one runs";
  EXPECT_EQ(fetched, (std::vector<std::string>{"http://127.0.0.1:9/one", "http://127.0.0.1:9/three"}));
  EXPECT_FALSE(f.state.busy->load());
}

// The window refreshes once, a little after it opened; the commands ask
// again, "Update now" forcing the download.
TEST(FilterRefresh, TheWindowRefreshesOnceAfterStartAndOnCommand) {
  testing_support::TestProfile profile;
  testing_support::TestWindow window;
  std::atomic<int> fetched{0};
  auto services = testing_support::without_engine();
  services.filter_download = [&](std::string_view) -> std::expected<std::string, std::string> {
    ++fetched;
    return std::string("||ads.example^\n");
  };
  auto p = profile.open();
  p.settings.filter_lists = {{"One", "http://127.0.0.1:9/one.txt", true, false}};
  auto app = create_app(std::move(p), StartOptions{}, window.context(), services);
  auto frame_at = [&](std::chrono::milliseconds after) {
    // Sets the frame's clock relative to the window's creation, so the start delay is tested to
    // the millisecond without waiting for it.
    window.frame(*app, [&](FrameContext& f) { f.now = app->window.created_at + after; });
  };
  auto settle = [&] {
    // Waits for the worker for at most about 2.5 seconds (500 times 5 ms) and returns either way;
    // the count checked after it shows whether the download happened.
    for (int i = 0; i < 500 && app->filters.state.busy->load(); ++i) std::this_thread::sleep_for(5ms);
  };
  // The delay must be exceeded, not just reached: nothing starts at 1500 ms, the refresh does at
  // 1501 ms.
  frame_at(1500ms);
  settle();
  EXPECT_EQ(fetched.load(), 0);
  frame_at(1501ms);
  settle();
  EXPECT_EQ(fetched.load(), 1);
  // Long past the delay, to show that the start-up refresh does not repeat with each later frame.
  frame_at(5000ms);
  settle();
  EXPECT_EQ(fetched.load(), 1);
  // A fresh copy needs no download; "Update now" downloads anyway.
  dispatch_command(*app, command::ApplyFilterLists{});
  settle();
  EXPECT_EQ(fetched.load(), 1);
  dispatch_command(*app, command::RefreshFilterLists{});
  settle();
  EXPECT_EQ(fetched.load(), 2);
  EXPECT_EQ(core::filter_list_statuses(app->filters.state).at("http://127.0.0.1:9/one.txt").rule_count, 1u);
}

}  // namespace
}  // namespace kelvarin::app
