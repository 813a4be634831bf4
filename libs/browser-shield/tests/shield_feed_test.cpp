/*
 * Drives the threat-list feed against a loopback HTTPS server and checks the files it writes, the
 * status it reports and the times at which it asks. Most tests call step() or run() directly on a
 * fake clock that moves only when the feed sleeps, so hours of schedule pass at once and request
 * times are exact. The thread tests use start_shield_feed and stop_shield_feeds with real waits
 * instead. The last test launches a separate program behind a slow relay, because what it checks
 * is the exit of a whole process during a fetch.
 */
#include "kelvarin/shield/shield_feed.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "kelvarin/base/files.h"
#include "kelvarin/testing/http_server.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::shield {
namespace {

namespace fs = std::filesystem;
using kelvarin::testing::HttpTestServer;
using kelvarin::testing::TestRequest;
using kelvarin::testing::TestResponse;

constexpr std::int64_t kStart = 1'800'000'000;

std::string lines(std::string_view prefix, int count, std::string_view suffix = "") {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::string(prefix) + std::to_string(i) + std::string(suffix) + "\n";
  return out;
}

const std::string kHosts = "# URLhaus\r\n" + lines("127.0.0.1\tbad", 20, ".example");
const std::string kLinks = lines("http://drop.example/file", 20, ".exe");
// Sixty letters, one digit and three more letters make a 64-character digest. The count must stay
// at ten or below, since a two-digit number would make 65. With the final line the list holds 11
// digests.
const std::string kHashes = lines(std::string(60, 'a'), 10, "bcd") + std::string(64, 'f') + "\n";

// A failed read comes back as a marker text, so a comparison fails with a readable value.
std::string read(const fs::path& file) {
  auto bytes = base::read_file(file);
  return bytes ? *bytes : "<missing>";
}

// Opening truncates the existing file in place, so hard links to it see the new bytes too. A test
// that links to the old list must therefore write it first.
void write(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// The list services as a loopback HTTPS server whose answers a test sets per path.
struct Service {
  std::mutex mutex;
  std::map<std::string, TestResponse> answers;
  std::map<std::string, std::vector<std::int64_t>> asked_at;  // path -> fake clock at each request
  std::function<void(const TestRequest&)> on_request;
};

class ShieldFeedTest : public ::testing::Test {
 protected:
  ShieldFeedTest()
      : service(std::make_shared<Service>()),
        clock(std::make_shared<std::atomic<std::int64_t>>(kStart)),
        server(
            [service = service, clock = clock](const TestRequest& request) {
              std::function<void(const TestRequest&)> hook;
              TestResponse answer{404, {}, "no such list"};
              {
                // Answer and hook are copied under the lock, and the hook runs after it is
                // released. A hook may then call answer() or asked_at(), which take the same mutex
                // and would deadlock otherwise. The time is recorded before the hook runs.
                std::lock_guard lock(service->mutex);
                service->asked_at[request.path].push_back(clock->load());
                if (auto it = service->answers.find(request.path); it != service->answers.end()) answer = it->second;
                hook = service->on_request;
              }
              if (hook) hook(request);
              return answer;
            },
            /*tls=*/true) {
    answer(kHostListPath, {200, {}, kHosts});
    answer(kLinkListPath, {200, {}, kLinks});
    answer(kHashListPath, {200, {}, kHashes});
  }

  void answer(std::string_view path, TestResponse response) {
    std::lock_guard lock(service->mutex);
    service->answers[std::string(path)] = std::move(response);
  }
  // Returns a copy taken under the lock. A path never asked for yields an empty list.
  std::vector<std::int64_t> asked_at(std::string_view path) {
    std::lock_guard lock(service->mutex);
    return service->asked_at[std::string(path)];
  }
  std::string address(std::string_view path) const { return server.base_url() + std::string(path); }

  // `seconds` of fake time, stepping as the feed thread does.
  FeedOptions options(std::int64_t run_for = 0) {
    FeedOptions o;
    o.folder = dir.path();
    o.urlhaus_base = server.base_url();
    o.bazaar_base = server.base_url();
    o.ca_file = kelvarin::testing::test_tls_files().cert_file;
    o.timeout = std::chrono::milliseconds(1500);
    o.now = [clock = clock] { return clock->load(); };
    // The end is fixed when the options are made, not when the feed runs. A sleep that would pass
    // it returns false and leaves the clock alone, which ends run(); with the default of 0, any
    // sleep of a second or more is refused. Sharing the end by pointer lets copies of the options
    // keep the same limit.
    auto end = std::make_shared<std::int64_t>(clock->load() + run_for);
    o.sleep = [clock = clock, end](std::chrono::seconds s) {
      if (clock->load() + s.count() > *end) return false;
      *clock += s.count();
      return true;
    };
    return o;
  }

  // Returns whether a refresh was carried out, not whether it succeeded: it is true even when a
  // list was refused or timed out.
  bool refresh_now(ShieldFeed& feed) {
    lists.refresh_requested = true;
    return feed.step();
  }

  std::shared_ptr<Service> service;
  std::shared_ptr<std::atomic<std::int64_t>> clock;
  HttpTestServer server;
  kelvarin::testing::TempDir dir{"kelvarin-shield-feed"};
  ThreatLists lists;
};

TEST_F(ShieldFeedTest, RefreshSavesWhatTheServiceSentAndSwapsItIn) {
  ShieldFeed feed(lists, options());
  EXPECT_FALSE(feed.step());  // nothing due in the first 20 s
  ASSERT_TRUE(refresh_now(feed));

  EXPECT_EQ(read(dir.path() / kHostListFile), kHosts);
  EXPECT_EQ(read(dir.path() / kLinkListFile), kLinks);
  EXPECT_EQ(read(dir.path() / kHashListFile), kHashes);
  ThreatListStatus status = lists.status();
  EXPECT_EQ(status.refreshed_at, static_cast<std::uint64_t>(kStart));
  EXPECT_EQ(status.host_count, 21u + 20u);
  EXPECT_EQ(status.link_count, 20u);
  EXPECT_EQ(status.hash_count, 11u);
  EXPECT_FALSE(status.last_error);
  EXPECT_FALSE(status.busy);
  // Only bad7.example is in the list; the www name below it must match as well.
  EXPECT_EQ(lists.find("www.bad7.example", ""), Listed::Host);

  for (const TestRequest& request : server.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("user-agent"), "KelvarinBrowser-Shield/1.0");
  }
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[0].path, kHostListPath);
  EXPECT_EQ(server.requests()[1].path, kLinkListPath);
  EXPECT_EQ(server.requests()[2].path, kHashListPath);
}

TEST_F(ShieldFeedTest, RefreshesTwentySecondsAfterStartThenEverySixHours) {
  ShieldFeed feed(lists, options(2 * 21600 + 100));
  feed.run();
  // Expected times fit five-second steps with a refresh once the age is past 21600, so the gap is
  // 21605. From 20 that gives 21625 and 43230; a fourth at 64835 lies beyond the 43300 seconds
  // allowed.
  EXPECT_EQ(asked_at(kHostListPath),
            (std::vector<std::int64_t>{kStart + 20, kStart + 20 + 21605, kStart + 20 + 2 * 21605}));
}

TEST_F(ShieldFeedTest, FreshListsOnDiskWaitOutTheirSixHours) {
  write(dir.path() / kHostListFile, kHosts);
  // The file is dated 600 seconds before the fake start, so its age passes six hours at 21605 -
  // 600 = 21005. The usual fetch at 20 seconds must not happen.
  fs::last_write_time(dir.path() / kHostListFile, fs::file_time_type::clock::from_sys(
                                                      std::chrono::sys_seconds(std::chrono::seconds(kStart - 600))));
  lists.load(dir.path());
  ShieldFeed feed(lists, options(21600));
  feed.run();
  EXPECT_EQ(asked_at(kHostListPath), (std::vector<std::int64_t>{kStart + 21005}));
}

// With every check that reads the lists switched off, the feed asked the
// services anyway; now it waits until one is on, and "Update now" still works.
TEST_F(ShieldFeedTest, NoCheckReadingTheListsNoTimedFetch) {
  lists.in_use = false;
  {
    ShieldFeed feed(lists, options(2 * 3600));
    feed.run();
    EXPECT_TRUE(server.requests().empty());
    ASSERT_TRUE(refresh_now(feed));  // "Update now" is still served
    EXPECT_EQ(asked_at(kHostListPath), (std::vector<std::int64_t>{kStart + 2 * 3600}));
  }
  // Switched on once the lists are stale: fetched at the next check.
  const std::int64_t on_at = clock->load() + 30000;
  FeedOptions o = options(40000);
  // The wrapper keeps a copy of the earlier sleep and calls it, so the clock still advances. The
  // flag is set before a step is slept, so the fetch falls one five-second step after on_at. By
  // then the lists are 30000 seconds old, well past the six hours.
  o.sleep = [this, on_at, run = o.sleep](std::chrono::seconds s) {
    if (clock->load() >= on_at) lists.in_use = true;
    return run(s);
  };
  ShieldFeed(lists, o).run();
  EXPECT_EQ(asked_at(kHostListPath), (std::vector<std::int64_t>{kStart + 2 * 3600, on_at + 5}));
}

// An unreachable service used to be asked every 20 s for as long as the
// browser ran; failures now double the wait, up to an hour.
TEST_F(ShieldFeedTest, FailedRefreshesBackOffAndAUserRequestStillGoesFirst) {
  for (std::string_view path : {kHostListPath, kLinkListPath, kHashListPath}) answer(path, {503, {}, "busy"});
  {
    ShieldFeed feed(lists, options(4 * 3600));
    feed.run();
    std::vector<std::int64_t> offsets;
    for (std::int64_t at : asked_at(kHostListPath)) offsets.push_back(at - kStart);
    // The gaps are 40, 80, 160, 320, 640, 1280 and 2560, then 3600 twice, because 5120 would
    // exceed the hour. The next attempt, at 15900, lies past the four hours. The digest list is
    // asked last, so its error is the one that remains.
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{20, 60, 140, 300, 620, 1260, 2540, 5100, 8700, 12300}));
    EXPECT_EQ(lists.status().last_error, address(kHashListPath) + ": the server answered with status 503");
    EXPECT_EQ(lists.status().refreshed_at, 0u);

    // "Update now" does not wait for the back-off, and a success ends it.
    answer(kHostListPath, {200, {}, kHosts});
    // Only the host list answers now and the other two still return 503. One success is enough to
    // reset the wait to 20 seconds and to set the refresh time.
    EXPECT_TRUE(refresh_now(feed));
    EXPECT_EQ(feed.retry_wait(), 20);
    EXPECT_EQ(lists.status().refreshed_at, static_cast<std::uint64_t>(clock->load()));
  }
}

TEST_F(ShieldFeedTest, BodiesWithoutAListKeepTheOldOne) {
  const std::string old_hosts = "127.0.0.1 old.example\n" + std::string(120, '#') + "\n";
  // Each line is 19 bytes, so the cut leaves five whole entries (95 bytes) and five bytes of a
  // sixth. The entries are valid, so only the length can get this body refused; one more byte gets
  // it accepted. The portal page is long enough but contains no entries, so length alone does not
  // suffice.
  std::string exactly_100 = lines("0.0.0.0 n", 10, ".example");  // cut to 100 bytes below
  exactly_100.resize(100);
  const std::string portal =
      "<!DOCTYPE html><html><head><title>Hotel Wi-Fi</title></head><body>"
      "<form action=\"/login\">Room number <input name=room></form>" +
      std::string(2000, ' ') + "</body></html>";
  std::string just_101 = exactly_100 + "\n";
  struct Case {
    std::string name;
    std::string body;
    bool saved;
  } cases[] = {
      {"100 bytes", exactly_100, false},
      {"captive portal page", portal, false},
      {"101 bytes", just_101, true},
  };
  for (const Case& c : cases) {
    // The old list is written and loaded again for each case, so an accepted body cannot affect
    // the next one.
    write(dir.path() / kHostListFile, old_hosts);
    lists.load(dir.path());
    answer(kHostListPath, {200, {}, c.body});
    ShieldFeed feed(lists, options());
    ASSERT_TRUE(refresh_now(feed));
    if (c.saved) {
      EXPECT_EQ(read(dir.path() / kHostListFile), c.body) << c.name;
      EXPECT_EQ(lists.find("old.example", ""), Listed::None) << c.name;
      EXPECT_FALSE(lists.status().last_error) << c.name;
    } else {
      EXPECT_EQ(read(dir.path() / kHostListFile), old_hosts) << c.name;
      EXPECT_EQ(lists.find("old.example", ""), Listed::Host) << c.name;
      EXPECT_EQ(lists.status().last_error, address(kHostListPath) + ": the list was empty") << c.name;
    }
  }
}

TEST_F(ShieldFeedTest, EachFailureNamesItsListAndOnlyTheLastStays) {
  answer(kHostListPath, {404, {}, "gone"});
  TestResponse slow{200, {}, kLinks};
  // The answer comes after 5000 ms while the feed waits 1500, so this fetch times out. It follows
  // the host list, whose 404 error it replaces. The later success of the digests does not clear
  // it; only a refresh with no failure does, as the second one shows.
  slow.delay_ms = 5000;
  answer(kLinkListPath, slow);
  ShieldFeed feed(lists, options());
  ASSERT_TRUE(refresh_now(feed));
  std::optional<std::string> error = lists.status().last_error;
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with(address(kLinkListPath) + ": ")) << *error;
  EXPECT_GT(error->size(), address(kLinkListPath).size() + 2);
  // The digests still came in, so the lists count as refreshed now.
  EXPECT_EQ(read(dir.path() / kHashListFile), kHashes);
  EXPECT_EQ(lists.status().refreshed_at, static_cast<std::uint64_t>(kStart));
  EXPECT_FALSE(fs::exists(dir.path() / kHostListFile));

  answer(kHostListPath, {200, {}, kHosts});
  answer(kLinkListPath, {200, {}, kLinks});
  ASSERT_TRUE(refresh_now(feed));
  EXPECT_FALSE(lists.status().last_error);
}

// A reader (or a crash) in the middle of a rewrite must find the old list
// or the new one: the file is replaced by a rename, never truncated.
TEST_F(ShieldFeedTest, ListFilesAreReplacedWholeNeverRewrittenInPlace) {
  const std::string old_hosts = "127.0.0.1 old.example\n";
  write(dir.path() / kHostListFile, old_hosts);
  // The link keeps the old file's contents reachable. A rename gives the list name a new file and
  // leaves the link with the old bytes, while a rewrite in place would change both.
  fs::create_hard_link(dir.path() / kHostListFile, dir.path() / "old-inode");
  ShieldFeed feed(lists, options());
  ASSERT_TRUE(refresh_now(feed));
  EXPECT_EQ(read(dir.path() / kHostListFile), kHosts);
  EXPECT_EQ(read(dir.path() / "old-inode"), old_hosts);
  std::vector<std::string> names;
  // The folder is listed to show that no temporary file is left beside the lists.
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"bazaar-sha256.txt", "old-inode", "urlhaus-hosts.txt", "urlhaus-urls.txt"}));
}

TEST_F(ShieldFeedTest, OneBadByteInABodyDoesNotEmptyTheList) {
  // The bad byte sits between good entries, and those on both sides must still be found, so
  // reading may not stop or give up at it.
  const std::string body = kHosts + "127.0.0.1 bro\xffken.example\n0.0.0.0 after.example\n";
  answer(kHostListPath, {200, {}, body});
  ShieldFeed feed(lists, options());
  ASSERT_TRUE(refresh_now(feed));
  EXPECT_EQ(read(dir.path() / kHostListFile), body);  // kept exactly as sent
  EXPECT_EQ(lists.find("bad3.example", ""), Listed::Host);
  EXPECT_EQ(lists.find("after.example", ""), Listed::Host);
  EXPECT_FALSE(lists.status().last_error);
}

TEST_F(ShieldFeedTest, AFailedSaveIsReportedNotPassedOffAsFresh) {
  // The fetch works and only the save fails, yet the error still starts with the list's address.
  // The other lists must be saved and loaded regardless.
  fs::create_directory(dir.path() / kHostListFile);  // a rename over a folder fails
  ShieldFeed feed(lists, options());
  ASSERT_TRUE(refresh_now(feed));
  std::optional<std::string> error = lists.status().last_error;
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with(address(kHostListPath) + ": ")) << *error;
  EXPECT_EQ(read(dir.path() / kLinkListFile), kLinks);
  EXPECT_EQ(lists.status().link_count, 20u);
}

TEST_F(ShieldFeedTest, ARequestDuringARefreshKeepsBusyAndRunsOneMore) {
  std::vector<bool> busy_seen;
  {
    std::lock_guard lock(service->mutex);
    // The hook runs on the server's side while the feed waits for its answer, so the new request
    // lands in the middle of the first refresh. It is made once, since busy_seen is empty only at
    // the first call.
    service->on_request = [this, &busy_seen](const TestRequest& request) {
      if (request.path == kHostListPath && busy_seen.empty()) lists.refresh_requested = true;
      busy_seen.push_back(lists.status().busy);
    };
  }
  ShieldFeed feed(lists, options());
  ASSERT_TRUE(refresh_now(feed));
  // The feed has to clear the request flag before it starts fetching; clearing it afterwards would
  // lose the one set by the hook. The lists stay busy until the second step has served it, and the
  // third finds nothing to do.
  EXPECT_TRUE(lists.status().busy);
  ASSERT_TRUE(feed.step());
  EXPECT_FALSE(lists.status().busy);
  EXPECT_FALSE(feed.step());
  EXPECT_EQ(asked_at(kHostListPath).size(), 2u);
  // Two refreshes of three lists make six requests, and the lists were busy at each one.
  EXPECT_EQ(busy_seen, std::vector<bool>(6, true));
  std::lock_guard lock(service->mutex);
  // The hook refers to a local variable of this test, while the server lives on until the fixture
  // is destroyed.
  service->on_request = nullptr;
}

// Linux lists each thread of the process here, with its name in comm. The kernel keeps at most 15
// characters, which shield-feed fits. A thread that ends during the walk reads as an empty name
// and is not counted.
std::size_t threads_named(std::string_view name) {
  std::size_t count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    count += comm == name;
  }
  return count;
}

TEST_F(ShieldFeedTest, OneNamedFeedThreadPerStoreAndEveryStartReloads) {
  // The thread outlives the test (until the feeds are stopped): it gets a
  // store and a clock of its own, kept reachable for the leak checker.
  static auto* store = new ThreatLists;
  FeedOptions o = options();
  o.folder = dir.path() / "shield" / "nested";
  // Real short sleeps keep the thread polling without moving the fake clock. The age of the lists
  // therefore stays at zero and no timed refresh comes due.
  o.sleep = [](std::chrono::seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  };
  // Fresh lists on disk: the thread refreshes only when asked.
  fs::create_directories(o.folder);
  write(o.folder / kHostListFile, "127.0.0.1 first.example\n");
  fs::last_write_time(o.folder / kHostListFile,
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kStart))));
  std::size_t before = threads_named("shield-feed");
  start_shield_feed(*store, o);
  EXPECT_EQ(store->find("first.example", ""), Listed::Host);
  EXPECT_EQ(threads_named("shield-feed"), before + 1);

  write(o.folder / kHostListFile, "127.0.0.1 reloaded.example\n");
  // Writing gave the file the real time, so it is set back to the fake start to count as fresh.
  // The second start must load the new content at once and add no thread.
  fs::last_write_time(o.folder / kHostListFile,
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kStart))));
  start_shield_feed(*store, o);
  EXPECT_EQ(store->find("reloaded.example", ""), Listed::Host);

  store->refresh_requested = true;
  // Waits up to ten seconds for the thread to serve the request and for the served list to replace
  // the reloaded one.
  for (int i = 0; i < 400 && (store->status().busy || store->find("bad1.example", "") != Listed::Host); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(store->find("bad1.example", ""), Listed::Host);
  EXPECT_EQ(threads_named("shield-feed"), before + 1);
}

// Stopping the feeds ends a fetch that a silent service would hold for its
// whole time limit, writes no list, and leaves no feed thread behind.
TEST_F(ShieldFeedTest, StoppingTheFeedsEndsAFetchInProgressAndJoinsTheThread) {
  auto store = std::make_unique<ThreatLists>();
  // Whatever happens below, the feed is gone before its store.
  struct StopAll {
    ~StopAll() { stop_shield_feeds(); }
  } stop_all;
  TestResponse silent{200, {}, kHosts};
  silent.delay_ms = 20000;
  answer(kHostListPath, silent);
  std::atomic<bool> asked{false};
  {
    std::lock_guard lock(service->mutex);
    service->on_request = [&asked](const TestRequest&) { asked = true; };
  }
  FeedOptions o = options();
  o.folder = dir.path() / "stopped";
  o.timeout = std::chrono::milliseconds(60000);
  o.sleep = {};  // the feed's own sleep, which a stop wakes
  store->refresh_requested = true;
  start_shield_feed(*store, o);
  // The stop has to land while the fetch is waiting, so the test first waits until the server has
  // the request. The answer is 20 seconds away and the feed's limit is 60, so a return within 3
  // seconds can only come from the stop.
  for (int i = 0; i < 400 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(asked);
  const auto started = std::chrono::steady_clock::now();
  stop_shield_feeds();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // Every feed of the process is stopped. A joined thread may still be
  // listed for a moment while the kernel lets it go; one never joined stays.
  for (int i = 0; i < 400 && threads_named("shield-feed") > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(threads_named("shield-feed"), 0u);
  EXPECT_FALSE(fs::exists(o.folder / kHostListFile));
  {
    std::lock_guard lock(service->mutex);
    service->on_request = nullptr;
  }
  stop_shield_feeds();  // nothing left to stop
}

// Relays a TLS server's answer to the client one byte per millisecond, so
// that the client spends its handshake, and then its read, inside the TLS
// library. Touches `marker` when a client connects.
class TrickleProxy {
 public:
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
  // accept thread starts last, once the listener is ready.
  TrickleProxy(std::uint16_t upstream, fs::path marker) : upstream_(upstream), marker_(std::move(marker)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    socklen_t length = sizeof at;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
    accepting_ = std::thread([this] { accept_loop(); });
  }
  // Shutting the listener down wakes the accept thread, which may be blocked there. It is joined
  // first because it alone appends to the relay list; only then can the list be walked. Closing
  // comes after the joins, so the descriptor is not reused while in use.
  ~TrickleProxy() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    accepting_.join();
    for (std::thread& t : relays_) t.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    while (!stop_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(upstream_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      // Written once both connections stand but before any byte is relayed, so the waiting program
      // sees it before its handshake can finish.
      write(marker_, "1");
      relays_.emplace_back([this, client, server] { relay(client, server, false); });
      // Only this direction is slowed. When it ends it shuts both sockets down, which wakes the
      // other relay if it is blocked in recv.
      relays_.emplace_back([this, client, server] {
        relay(server, client, true);
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
        ::close(client);
        ::close(server);
      });
    }
  }
  void relay(int from, int to, bool trickle) {
    char buffer[4096];
    while (!stop_) {
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      // A send may take fewer bytes than offered, so the loop advances by what was sent. A full
      // buffer takes about four seconds at one byte per millisecond; checking the stop flag for
      // each byte keeps the destructor from waiting that long.
      for (ssize_t at = 0; at < n && !stop_;) {
        const ssize_t step = trickle ? 1 : n - at;
        const ssize_t sent = ::send(to, buffer + at, static_cast<std::size_t>(step), MSG_NOSIGNAL);
        if (sent <= 0) return;
        at += sent;
        if (trickle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  std::uint16_t upstream_;
  fs::path marker_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepting_;
  std::vector<std::thread> relays_;  // accept thread only, then the destructor
};

// The program returns from main while the feed's fetch is inside the TLS
// library, in its handshake or reading the list: the process must end
// cleanly, never in TLS code that exit is tearing down.
TEST(ShieldFeedExit, ReturningFromMainDuringAFetchExitsCleanly) {
  kelvarin::testing::TempDir dir{"kelvarin-feed-exit"};
  const fs::path marker = dir.path() / "asked";
  HttpTestServer server(
      [](const TestRequest&) {
        // At one byte per millisecond these 262145 bytes need over four minutes, so the download
        // cannot finish within any run.
        return TestResponse{200, {}, std::string(256 * 1024, 'a') + "\n"};
      },
      /*tls=*/true);
  // Declared after the server, so it is destroyed and its relays are joined while the server still
  // exists.
  TrickleProxy proxy(server.port(), marker);
  // KELVARIN_FEED_EXIT_PROBE in the environment names another build of it.
  const char* other = std::getenv("KELVARIN_FEED_EXIT_PROBE");
  const std::string probe = other && *other ? other : KELVARIN_FEED_EXIT_PROBE;
  for (int run = 0; run < 6; ++run) {
    std::error_code ec;
    // A marker left from the previous run would make the program return before its own connection
    // was made.
    fs::remove(marker, ec);
    const std::string folder = (dir.path() / ("shield-" + std::to_string(run))).string();
    const std::string base = "https://127.0.0.1:" + std::to_string(proxy.port());
    const std::string ca = kelvarin::testing::test_tls_files().cert_file;
    const std::string mark = marker.string();
    // Out of the handshake by the later runs.
    const std::string wait_ms = std::to_string(run * 60);
    // The pointers refer to the strings above, which must outlive the spawn. Five arguments after
    // the program name match the count the program insists on.
    std::vector<char*> argv = {const_cast<char*>(probe.c_str()),
                               const_cast<char*>(folder.c_str()),
                               const_cast<char*>(base.c_str()),
                               const_cast<char*>(ca.c_str()),
                               const_cast<char*>(mark.c_str()),
                               const_cast<char*>(wait_ms.c_str()),
                               nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, probe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // Longer than the 20 seconds the program itself waits for the marker, so its own exit code 3
    // can still be seen here instead of a timeout.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Zero means the child is still running. It is killed and then waited for, so that no zombie
    // process remains.
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the program did not end within 30 s (run " << run << ")";
    }
    // A crash during exit ends the process by a signal, not an exit code, so this is checked
    // before the code is read.
    ASSERT_TRUE(WIFEXITED(status)) << "run " << run << " ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "run " << run;
  }
}

}  // namespace
}  // namespace kelvarin::shield
