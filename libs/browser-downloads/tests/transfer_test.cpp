/*
 * Checks the download engine end to end: local servers, some scripted per request and some real
 * nginx, hand out known bytes, and the finished file, the job's snapshot and the requests the
 * server saw are compared with what was expected. Most tests go through a manager that the fixture
 * loads in a temporary folder: they add a download, wait for a state, then inspect it. A few build
 * a job by hand and call the transfer directly, to see its return value and plan without the
 * manager in between. Servers live inside the test bodies, so they are gone before the fixture
 * stops the manager's remaining jobs.
 */
#include "kelvarin/downloads/transfer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <sstream>
#include <thread>

#include "kelvarin/downloads/manager.h"
#include "kelvarin/os/paths.h"
#include "kelvarin/os/process.h"
#include "support/jobs.h"
#include "support/servers.h"

namespace kelvarin::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::content_reply;
using testing::FaultReply;
using testing::FaultRequest;
using testing::FaultServer;
using testing::snapshot_of;
using testing::TempDir;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Gives a test its own download folder, job list file and manager. The helpers report problems
// with EXPECT rather than ASSERT, so a failing one marks the test and lets it go on with whatever
// it returned.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = load_downloads(dir.path() / "dl", dir.path() / "downloads.json");
    // Replaces the loaded tuning before any download exists. Tests that need longer limits change
    // single fields afterwards, before they add a job.
    manager->tuning = testing::quick_tuning();
  }
  void TearDown() override {
    testing::stop_all(manager);
    std::this_thread::sleep_for(50ms);
  }
  // Queues a download and returns its id. When the manager refuses the request, the test is marked
  // failed and 0 comes back, so later lookups in that test work with an id that was never handed
  // out.
  std::uint64_t add(std::string url, std::optional<std::uint64_t> connections = std::nullopt,
                    std::optional<std::string> name = std::nullopt, std::optional<std::string> cookie = std::nullopt) {
    DownloadRequest request;
    request.url = std::move(url);
    request.connections = connections;
    request.suggested_name = std::move(name);
    request.cookie = std::move(cookie);
    auto id = add_download(manager, request);
    // The error text is streamed only when the check fails, which is also the only time an error
    // is there to read.
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }
  // Finds the live job under the manager's lock and returns a shared pointer, so the job outlives
  // the lock and even its removal from the list. The job's fields have their own mutex, which the
  // caller must take. An unknown id gives null.
  std::shared_ptr<DownloadJob> job(std::uint64_t id) {
    std::lock_guard lock(manager->mutex);
    for (auto& j : manager->jobs)
      if (j->id == id) return j;
    return nullptr;
  }
  // Waits for the wanted state and returns the last snapshot even if that state was not reached;
  // the failure message then carries the job's own error, which usually tells more than the state.
  JobSnapshot finish(std::uint64_t id, JobState state = JobState::Completed) {
    auto s = testing::wait_for_state(manager, id, state);
    EXPECT_EQ(s.state, state) << s.file_name << " " << s.error.value_or("");
    return s;
  }

  // Declared before the manager and therefore destroyed after it, since members go in reverse
  // order: the folder's owner outlives the fixture's hold on the manager.
  TempDir dir;
  std::shared_ptr<DownloadManager> manager;
};

// Requests of the fault server that asked for a range starting at `first`.
std::size_t count_ranges(const FaultServer& server, std::uint64_t first) {
  // Requests without a Range header are not counted. A probe asks for bytes 0-0, so a count for
  // offset 0 holds the probes as well as the fetches of the first segment.
  std::size_t n = 0;
  for (auto& r : server.requests())
    if (r.range() && r.range()->first == first) ++n;
  return n;
}

TEST(PlanSegments, SplitsBySizeAndRequest) {
  // Ranges have an exclusive end, and the piece size is rounded up. 10 bytes over 4 connections
  // gives pieces of 3, the last one holding 1; 5 bytes over 4 gives pieces of 2, so three ranges
  // do and the fourth is dropped. Zero connections count as one, a server without ranges gets a
  // single range whatever was asked, an unknown total runs to kUnknownEnd, and an empty file has
  // no range at all.
  struct Case {
    std::optional<std::uint64_t> total;
    bool resumable;
    std::optional<std::uint64_t> connections;
    std::vector<PlannedRange> want;
  } cases[] = {
      {10, true, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
      {5, true, 4, {{0, 2}, {2, 4}, {4, 5}}},
      {10 * kMiB, true, std::nullopt, {{0, 2621440}, {2621440, 5242880}, {5242880, 7864320}, {7864320, 10 * kMiB}}},
      {100, true, 0, {{0, 100}}},
      {500, false, 8, {{0, 500}}},
      {std::nullopt, false, std::nullopt, {{0, kUnknownEnd}}},
      {0, false, std::nullopt, {}},
      {0, true, 4, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_segments(c.total, c.resumable, c.connections), c.want);
  // With no count requested, the size picks it: 1 at 3 MiB, 4 at 31 MiB, 8 at 255 MiB and 16 from
  // 256 MiB. The last line shows that 16 is also the cap, as a request for 32 is cut down to it.
  EXPECT_EQ(plan_segments(3 * kMiB, true, std::nullopt).size(), 1u);
  EXPECT_EQ(plan_segments(31 * kMiB, true, std::nullopt).size(), 4u);
  EXPECT_EQ(plan_segments(255 * kMiB, true, std::nullopt).size(), 8u);
  EXPECT_EQ(plan_segments(256 * kMiB, true, std::nullopt).size(), 16u);
  EXPECT_EQ(plan_segments(256 * kMiB, true, 32).size(), 16u);
}

TEST_F(Transfer, NginxFilesArriveWholeOverHttpAndHttps) {
  TempDir root;
  struct Case {
    std::string name;
    std::size_t size;
    std::optional<std::uint64_t> connections;
    bool https;
    // A lower bound and not an exact count, because a connection that runs out of work may split
    // another's segment and so add to the plan while the download runs.
    std::size_t least_segments;
  } cases[] = {
      {"ten.bin", 10, 4, false, 4},
      {"small.bin", 300000, std::nullopt, true, 1},
      {"mid.bin", 10 * kMiB, std::nullopt, false, 4},
      {"big.bin", 24 * kMiB + 7, 16, true, 16},
      {"two.bin", 12 * kMiB + 1, 2, false, 2},
  };
  // The size is also passed as the second argument, so the files differ in content, and the same
  // call can rebuild the expected bytes for the hash below.
  for (const auto& c : cases) testing::write_file(root.path() / c.name, testing::pattern_bytes(c.size, c.size));
  testing::NginxServer nginx(root.path());
  // The HTTPS cases verify the local server against this file, so it has to be set before the
  // first of them is added.
  manager->tuning.ca_file = nginx.ca_file().string();
  for (const auto& c : cases) {
    auto id = add(c.https ? nginx.https_url("/" + c.name) : nginx.http_url("/" + c.name), c.connections);
    auto s = finish(id);
    EXPECT_EQ(s.path, dir.path() / "dl" / c.name);
    EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(testing::pattern_bytes(c.size, c.size))) << c.name;
    EXPECT_EQ(s.received, c.size);
    EXPECT_EQ(s.total, c.size);
    EXPECT_TRUE(s.resumable);
    EXPECT_GE(s.segment_count, c.least_segments) << c.name;
    // The partial file must have become the final one; a leftover would mean that the bytes were
    // copied or the claimed name was never released.
    EXPECT_FALSE(fs::exists(dir.path() / "dl" / (c.name + ".part")));
  }
}

TEST_F(Transfer, EmptyFilesCompleteAtOnce) {
  FaultServer server([](const FaultRequest& r) {
    FaultReply reply;
    if (r.target == "/ranged") {
      reply.status = 206;
      reply.headers.emplace_back("Content-Range", "bytes */0");
    }
    return reply;
  });
  for (const char* path : {"/plain", "/ranged"}) {
    // The suggested names contain a slash ("empty/plain"), so the result is looked up through the
    // snapshot's path and not by a name put together here.
    auto id = add(server.url(path), std::nullopt, std::string("empty") + path);
    auto s = finish(id);
    EXPECT_EQ(s.total, 0u);
    EXPECT_TRUE(fs::exists(s.path));
    EXPECT_EQ(fs::file_size(s.path), 0u);
  }
  // A total of 0 plans no segments, so no connection has anything to ask for after the probe.
  EXPECT_EQ(server.requests().size(), 2u);  // the probes only
}

TEST_F(Transfer, ServerWithoutRangesSendsTheWholeFileOnce) {
  const std::string content = testing::pattern_bytes(500, 3);
  FaultServer server([&](const FaultRequest&) {
    FaultReply reply;
    reply.body = content;
    return reply;
  });
  auto id = add(server.url("/whole.bin"), 8);
  auto s = finish(id);
  EXPECT_EQ(testing::read_whole(s.path), content);
  EXPECT_FALSE(s.resumable);
  EXPECT_EQ(s.segment_count, 1u);
  auto requests = server.requests();
  // The probe comes first and then one plain fetch. The eight requested connections have no
  // effect, since without ranges a second one could only fetch the same bytes again.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].has_header("range"));
  // Pausing is refused: the job has already completed, and it is not resumable either.
  EXPECT_FALSE(pause_download(manager, id));
}

// Ranges are optional for a server, and some answer them wrongly: a server
// that ignores them is served by one stream, and one whose 206 answers are
// not the part asked for (another range, or the whole file under the
// range's label) is refused and, after a fresh probe goes the same way,
// fetched whole in one stream. Either way the file arrives whole.
TEST_F(Transfer, ServersWithoutOrWithWrongRangesGetTheWholeFileInOneStream) {
  const std::string content = testing::pattern_bytes(9 * kMiB + 5, 31);
  TempDir root;
  testing::write_file(root.path() / "f.bin", content);
  // Setting max_ranges to 0 makes nginx ignore Range headers, so this case covers a real server
  // that answers with the whole file.
  testing::NginxServer nginx(
      root.path(), {.extra_locations = "location /plain/ { alias " + root.path().string() + "/; max_ranges 0; }"});
  FaultServer another_range([&](const FaultRequest& r) {
    // Bytes 0-999 are sent whatever range was asked, and labelled honestly, so the mismatch
    // already shows in the reply to the probe for 0-0.
    if (!r.range()) return FaultReply{.body = content};
    return FaultReply{.status = 206,
                      .headers = {{"Content-Range", "bytes 0-999/" + std::to_string(content.size())}},
                      .body = content.substr(0, 1000)};
  });
  FaultServer whole_file_as_a_range([&](const FaultRequest& r) {
    FaultReply reply = content_reply(content, r);
    // The label still names the requested range, so Content-Range looks right and only the length
    // of the body gives the reply away.
    if (r.range()) reply.body = content;  // a Content-Length of the whole file, too
    return reply;
  });
  struct Case {
    std::string name;
    std::string url;
    std::function<std::vector<FaultRequest>()> requests;  // none for nginx
  } cases[] = {
      {"no ranges", nginx.http_url("/plain/f.bin"), nullptr},
      {"another range", another_range.url("/a.bin"), [&] { return another_range.requests(); }},
      {"the whole file as a range", whole_file_as_a_range.url("/w.bin"),
       [&] { return whole_file_as_a_range.requests(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = add(c.url, 4, c.name + ".bin");
    auto s = testing::wait_for_state(manager, id, JobState::Completed);
    // Stops the test here, because the checks below read the finished file and the request log.
    ASSERT_EQ(s.state, JobState::Completed) << s.error.value_or("");
    EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(content));
    EXPECT_FALSE(s.resumable);
    EXPECT_EQ(s.segment_count, 1u);
    if (!c.requests) continue;
    auto requests = c.requests();
    ASSERT_GE(requests.size(), 2u);
    std::size_t probes = 0;
    // Adds 1 for a request for exactly bytes 0-0. An open-ended range has no second value, so it
    // does not compare equal to 0 and is not taken for a probe.
    for (auto& r : requests) probes += r.range() && r.range()->first == 0 && r.range()->second == 0u;
    EXPECT_EQ(probes, 2u) << "probed once more before giving up on ranges";
    EXPECT_FALSE(requests.back().has_header("range")) << "the last request is the whole file";
  }
}

// Answers that disagree with the probe about the file's length: the
// finished file is always the server's whole file, never cut or unfetched.
TEST_F(Transfer, LengthsThatDisagreeWithTheProbeNeverFinishAWrongFile) {
  const std::string small = testing::pattern_bytes(1000, 41), large = testing::pattern_bytes(1500, 42);
  struct Case {
    std::string name;
    std::function<FaultReply(int, const FaultRequest&)> answer;  // by request number
    std::string want;
  } cases[] = {
      {"grows", [&](int n, const FaultRequest&) { return FaultReply{.body = n == 0 ? small : large}; }, large},
      {"grows without a length",
       [&](int n, const FaultRequest&) {
         return n == 0 ? FaultReply{.body = small} : FaultReply{.body = large, .close_delimited = true};
       },
       large},
      {"shrinks", [&](int n, const FaultRequest&) { return FaultReply{.body = n == 0 ? large : small}; }, small},
      {"empty span",
       [&](int, const FaultRequest& r) {
         if (r.range()) return FaultReply{.status = 206, .headers = {{"Content-Range", "bytes 0-0/0"}}, .body = "x"};
         return FaultReply{.body = large};
       },
       large},
      {"empty file, 416",
       [&](int, const FaultRequest&) {
         return FaultReply{.status = 416, .headers = {{"Content-Range", "bytes */0"}}};
       },
       ""},
  };
  for (const auto& c : cases) {
    // Starts afresh for each case and is declared before the server, so it outlives the handler
    // that refers to it.
    std::atomic<int> count{0};
    FaultServer server([&](const FaultRequest& r) { return c.answer(count.fetch_add(1), r); });
    auto id = add(server.url("/f.bin"), std::nullopt, c.name + ".bin");
    auto s = testing::wait_for_state(manager, id, JobState::Completed);
    ASSERT_EQ(s.state, JobState::Completed) << c.name << ": " << s.error.value_or("");
    EXPECT_EQ(testing::read_whole(s.path), c.want) << c.name;
    // The total must have been corrected to the real length too, and not left at what the probe
    // promised.
    EXPECT_EQ(s.total, c.want.size()) << c.name;
  }
}

// A file larger than the free space is refused before any byte is fetched,
// and without leaving a file of the claimed size behind.
TEST_F(Transfer, FileLargerThanTheDiskIsRefusedAtOnce) {
  FaultServer server([](const FaultRequest&) {
    // Claims 10 * 2^40 bytes, which the message below prints as 10.0 TB, while sending a single
    // byte. The test counts on the machine having less than that free.
    return FaultReply{.status = 206, .headers = {{"Content-Range", "bytes 0-0/10995116277760"}}, .body = "x"};
  });
  auto id = add(server.url("/ten-terabytes.bin"));
  auto s = finish(id, JobState::Failed);
  ASSERT_TRUE(s.error);
  EXPECT_TRUE(
      s.error->starts_with("Not enough disk space: the download needs 10.0 TB more and the download "
                           "folder has "))
      << *s.error;
  EXPECT_TRUE(s.error->ends_with(" free.")) << *s.error;
  // The file was created but not extended to the claimed length, so the check for space came
  // before any reservation.
  EXPECT_EQ(fs::file_size(s.path), 0u);
  EXPECT_EQ(server.requests().size(), 1u);  // the probe only
}

// On a disk of 8 MiB: a known size that does not fit fails before fetching,
// a body of unknown length stops before the disk is full, and neither keeps
// asking the server.
TEST_F(Transfer, FullDiskFailsClearlyWithoutRetrying) {
  // Four times the size of the small disk, so the stream cannot fit however little else is stored
  // there. The known file is its first 12 MiB, also too large but announced in advance.
  const std::string stream = testing::pattern_bytes(32 * kMiB, 43);
  FaultServer server([&](const FaultRequest& r) {
    if (r.target == "/stream") return FaultReply{.body = stream, .close_delimited = true};
    return content_reply(stream.substr(0, 12 * kMiB), r, "\"k\"");
  });
  const fs::path disk = dir.path() / "disk", result = dir.path() / "result.txt";
  fs::create_directories(disk);
  // The small disk is set up in a child process, which is this same test program told by
  // environment variables to play another part. That keeps the mount out of this process.
  auto self = os::executable_path();
  ASSERT_TRUE(self);
  os::SpawnOptions options;
  // Both addresses travel in one variable, separated by a space. Their order matters: the result
  // file is read back as the stream's line first and the known file's second.
  options.extra_env = {"KELVARIN_DL_CHILD=small-disk", "KELVARIN_DL_FOLDER=" + disk.string(),
                       "KELVARIN_DL_URL=" + server.url("/stream") + " " + server.url("/known.bin"),
                       "KELVARIN_DL_RESULT=" + result.string()};
  auto pid = os::spawn_process(*self, {}, options);
  ASSERT_TRUE(pid);
  int status = 0;
  ::waitpid(*pid, &status, 0);
  // Exit code 4 is the child's way of saying that it could not get its disk, which skips the test
  // instead of failing it.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 4) GTEST_SKIP() << "no mount namespace for a small disk";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::istringstream lines(testing::read_whole(result));
  std::string unknown, known;
  std::getline(lines, unknown);
  std::getline(lines, known);
  const std::string full = "No space left on device (os error 28)";
  // Fields are separated by "|", with the state first and the error last. The middle field is not
  // checked for the stream, as how much fits before the disk fills may vary; for the known file it
  // has to be 0.
  EXPECT_TRUE(unknown.starts_with("Failed|")) << unknown;
  EXPECT_TRUE(unknown.ends_with("|Could not write to the download folder: " + full)) << unknown;
  EXPECT_TRUE(
      known.starts_with("Failed|0|Not enough disk space: the download needs 12.0 MB more and the "
                        "download folder has "))
      << known;
  std::size_t streams = 0;
  // A probe that carries a Range header is left out, so this counts the real fetches of the
  // stream.
  for (const auto& r : server.requests()) streams += r.target == "/stream" && !r.range();
  EXPECT_EQ(streams, 1u);  // no retry
}

// A claimed length takes the disk only a little ahead of what arrived, and
// a transfer that stops short gives back what it held beyond its bytes.
TEST_F(Transfer, ClaimedLengthIsReservedInStepsAndGivenBackWhenItStops) {
  const std::string content = testing::pattern_bytes(64 * kMiB, 44);
  FaultServer server([&](const FaultRequest& r) {
    auto reply = content_reply(content, r, "\"r\"");
    // Leaves the probe alone and makes the fetches stop after 256 KiB. Four connections times 256
    // KiB is exactly the 1 MiB that the test waits for, so by then every connection has delivered
    // its share and is idle.
    if (r.range() && r.range()->second != 0u) {
      reply.stall_after = 256 * 1024;
      reply.stall_ms = 20000;
    }
    return reply;
  });
  // Longer than the server's 20 s stall, so the client does not give up and reconnect while the
  // disk use is being measured.
  manager->tuning.stall_timeout = 30s;
  // Measures allocated blocks, which stat counts in units of 512 bytes, and not the file's length:
  // a sparse file can be long and take up little. A path that cannot be read counts as 0.
  auto disk_use = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
  };
  auto id = add(server.url("/f.bin"), 4);
  ASSERT_TRUE(testing::wait_until([&] { return snapshot_of(manager, id)->received >= kMiB; }));
  // Four connections, each a few MiB ahead: far from the 64 MiB claimed.
  EXPECT_LT(disk_use(snapshot_of(manager, id)->path), 24 * kMiB);
  ASSERT_TRUE(pause_download(manager, id));
  auto paused = finish(id, JobState::Paused);
  // The paused state alone is not enough; the measurement waits until the job has stopped running,
  // so that the reserved space has been given back.
  ASSERT_TRUE(testing::wait_until([&] { return !testing::job_running(manager, id); }));
  EXPECT_GE(paused.received, kMiB);
  // Allows 64 KiB for each of the four connections on top of the received bytes, 256 KiB in all.
  EXPECT_LE(disk_use(paused.path), paused.received + 4 * 64 * 1024);
}

TEST_F(Transfer, UnknownSizeBodyEndsWhenTheServerCloses) {
  const std::string content = testing::pattern_bytes(3 * kMiB + 11, 4);
  FaultServer server([&](const FaultRequest&) {
    FaultReply reply;
    reply.body = content;
    // No length is announced, so the end of the connection is the only sign that the body is
    // complete.
    reply.close_delimited = true;
    return reply;
  });
  auto id = add(server.url("/stream"));
  auto s = finish(id);
  EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(content));
  // The total is unknown until the stream ends, and is then filled in from what arrived.
  EXPECT_EQ(s.total, content.size());
  EXPECT_EQ(s.eta_seconds, std::nullopt);
}

TEST_F(Transfer, WrongContentRangeIsProbedAgainNeverWrittenAtTheWrongOffset) {
  const std::string content = testing::pattern_bytes(8 * kMiB, 5);
  // Counts requests that start above 0, and the first two of them get the wrong bytes. The test on
  // the left of the && keeps the probe and the first segment from using up a lie.
  std::atomic<int> lies{0};
  FaultServer server([&](const FaultRequest& r) {
    auto range = r.range();
    if (range && range->first > 0 && lies.fetch_add(1) < 2) {
      // Bytes from a different offset, labelled as such.
      std::uint64_t shifted = range->first - 1000;
      // A copy of the request is moved 1000 bytes back and answered properly, so label and bytes
      // agree with each other but not with what was asked. With 8 MiB over 4 connections the
      // lowest such start is 2 MiB, so the subtraction cannot go below zero. The entity tag stays
      // the same, which leaves Content-Range as the only clue.
      FaultRequest other = r;
      for (auto& [k, v] : other.headers)
        if (k == "range") v = "bytes=" + std::to_string(shifted) + "-" + std::to_string(range->second.value());
      return content_reply(content, other, "\"v1\"");
    }
    auto reply = content_reply(content, r, "\"v1\"");
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=served.bin");
    return reply;
  });
  auto id = add(server.url("/get"), 4);
  auto s = finish(id);
  EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(content));
  // Two probes and at least one fetch of the first segment make three requests from offset 0.
  EXPECT_GE(count_ranges(server, 0), 3u);               // a fresh probe after the mismatch
  EXPECT_EQ(s.path, dir.path() / "dl" / "served.bin");  // and the same name
}

TEST_F(Transfer, ChangedFileOnTheServerStartsOver) {
  std::string content = testing::pattern_bytes(6 * kMiB, 6);
  const std::string changed = testing::pattern_bytes(6 * kMiB, 7);
  std::atomic<bool> swapped{false};
  std::mutex m;
  FaultServer server([&](const FaultRequest& r) {
    // Choosing the version and switching it happen under one lock, so no request can be answered
    // with the old file after the switch.
    std::lock_guard lock(m);
    if (swapped) return content_reply(changed, r, "\"v2\"");
    auto reply = content_reply(content, r, "\"v1\"");
    // The second half starts at 3 MiB; its first fetch is cut after 100000 bytes and turns the
    // server over to the new version. The first half may have been stored from the old one by
    // then, so merely continuing would mix two files of equal length, which the hash would show.
    if (r.range() && r.range()->first > 0) {
      reply.close_after = 100000;  // the old version dies half-way
      swapped = true;
    }
    return reply;
  });
  auto id = add(server.url("/f.bin"), 2);
  auto s = finish(id);
  EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(changed));
}

TEST_F(Transfer, EarlyCloseAndStallAreRetriedFromWhereTheyStopped) {
  const std::string content = testing::pattern_bytes(4 * kMiB, 8);
  std::atomic<int> served{0};
  FaultServer server([&](const FaultRequest& r) {
    auto reply = content_reply(content, r, "\"e\"");
    // Probes pass untouched and are not numbered, so n counts the fetches of the one segment.
    if (!r.range() || r.range()->second == 0) return reply;
    int n = served.fetch_add(1);
    if (n == 0) reply.close_after = 100;  // closes 100 bytes in
    if (n == 1) {
      reply.stall_after = 5000;  // then stalls for longer than the client waits
      reply.stall_ms = 5000;
    }
    return reply;
  });
  auto id = add(server.url("/f.bin"), 1);
  auto s = finish(id);
  EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(content));
  // The first fetch stops at 100 bytes, so the second asks from 100. That one delivers 5000 more
  // and stalls, so the third asks from 5100. One request for each offset shows that nothing was
  // fetched twice.
  EXPECT_EQ(count_ranges(server, 100), 1u);
  EXPECT_EQ(count_ranges(server, 5100), 1u);
}

TEST_F(Transfer, ServerErrorsFailAndRetryProbesAgain) {
  const std::string content = testing::pattern_bytes(2000, 9);
  std::atomic<int> mode{503};
  FaultServer server([&](const FaultRequest& r) {
    FaultReply reply;
    if (mode == 503) {
      reply.status = 503;
      return reply;
    }
    if (mode == 500 && r.range() && r.range()->second != 0u) {
      reply.status = 500;
      return reply;
    }
    return content_reply(content, r);
  });
  auto id = add(server.url("/f.bin"));
  auto failed = finish(id, JobState::Failed);
  EXPECT_EQ(failed.error, "The server answered 503");
  // The probe itself failed, so no plan was made, and resuming has to start with a new probe.
  EXPECT_EQ(failed.segment_count, 0u);

  mode = 500;
  ASSERT_TRUE(resume_download(manager, id));
  failed = finish(id, JobState::Failed);
  EXPECT_EQ(failed.error, "The server answered 500");
  // The first run sent one probe, which was not repeated after the 503, and the resumed run sent
  // another. What remains are the first try and six retries of the single segment, which also
  // starts at 0.
  EXPECT_EQ(count_ranges(server, 0) - 2, 7u);  // two probes, then seven tries of the range

  mode = 200;
  ASSERT_TRUE(resume_download(manager, id));
  // Resuming clears the old error at once, before the new attempt has had a result.
  EXPECT_EQ(snapshot_of(manager, id)->error, std::nullopt);
  auto s = finish(id);
  EXPECT_EQ(testing::read_whole(s.path), content);
}

TEST_F(Transfer, ServerNamesTheFileUnlessTheCallerDid) {
  FaultServer server([](const FaultRequest& r) {
    FaultReply reply = content_reply("data", r);
    reply.headers.emplace_back("Content-Disposition",
                               "attachment; filename*=UTF-8''na%C3%AFve%20report.txt; filename=\"x.txt\"");
    return reply;
  });
  auto by_server = add(server.url("/get?id=1"));
  auto s = finish(by_server);
  EXPECT_EQ(s.file_name, "na\u00efve report.txt");
  EXPECT_EQ(s.path, dir.path() / "dl" / "na\u00efve report.txt");
  EXPECT_FALSE(fs::exists(dir.path() / "dl" / "get.part"));  // the first claimed name is given back

  auto by_caller = add(server.url("/get?id=2"), std::nullopt, std::string("mine.txt"));
  EXPECT_EQ(finish(by_caller).file_name, "mine.txt");

  testing::write_file(dir.path() / "dl" / "na\u00efve report.txt.tmp", "");
  // The first download already holds this name, so the number goes into the path while file_name
  // keeps the name the server gave.
  auto again = add(server.url("/get?id=3"));
  s = finish(again);
  EXPECT_EQ(s.file_name, "na\u00efve report.txt");
  EXPECT_EQ(s.path, dir.path() / "dl" / "na\u00efve report (1).txt");
}

TEST_F(Transfer, CookieStaysWithItsHost) {
  const std::string content = testing::pattern_bytes(5 * kMiB, 10);
  // The redirect needs the server's own address, which does not exist while the handler is being
  // built. The pointer is filled in below, before the first request can arrive.
  FaultServer* self = nullptr;
  FaultServer server([&](const FaultRequest& r) {
    if (r.target == "/jump") {
      FaultReply reply;
      reply.status = 302;
      // Same server and port under another host name, which is enough to make it a different host
      // for the cookie.
      reply.headers.emplace_back("Location", self->url("/f.bin", "localhost"));
      return reply;
    }
    return content_reply(content, r, "\"c\"");
  });
  self = &server;
  auto same = add(server.url("/f.bin"), 2, std::nullopt, std::string("sid=1"));
  finish(same);
  for (auto& r : server.requests()) EXPECT_EQ(r.header("cookie"), "sid=1");

  // The request log covers both downloads, so this is the index of the second one's first request.
  auto before = server.requests().size();
  auto away = add(server.url("/jump"), 2, std::nullopt, std::string("sid=1"));
  auto s = finish(away);
  EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(content));
  auto requests = server.requests();
  ASSERT_GT(requests.size(), before + 2);
  EXPECT_EQ(requests[before].header("cookie"), "sid=1");  // the address itself
  // From the redirect on, every request must go to the new host without the cookie. The Host check
  // also shows that the segment fetches use the address the probe ended at and do not go through
  // the redirect again.
  for (std::size_t i = before + 1; i < requests.size(); ++i) {
    EXPECT_FALSE(requests[i].has_header("cookie")) << requests[i].target;
    EXPECT_EQ(requests[i].header("host"), "localhost:" + std::to_string(server.port()));
  }
}

TEST_F(Transfer, OnlyStrongEntityTagsAreSentAsIfRange) {
  const std::string content = testing::pattern_bytes(5 * kMiB, 11);
  for (std::string tag : {"W/\"weak\"", "\"strong\""}) {
    FaultServer server([&](const FaultRequest& r) { return content_reply(content, r, tag); });
    auto id = add(server.url("/f.bin"), 3);
    finish(id);
    for (auto& r : server.requests()) {
      // The probe runs before any tag is known, so it has nothing to send as If-Range.
      if (r.header("range") == "bytes=0-0") continue;
      // HTTP does not allow weak tags in If-Range, since they do not promise identical bytes. A
      // missing header reads as an empty string here.
      EXPECT_EQ(r.header("if-range"), tag.starts_with("W/") ? "" : tag);
    }
  }
}

TEST_F(Transfer, ResumableServerThatStopsHonouringRangesFails) {
  const std::string content = testing::pattern_bytes(6 * kMiB, 15);
  FaultServer server([&](const FaultRequest& r) {
    if (r.header("range") == "bytes=0-0") return content_reply(content, r);
    FaultReply reply;
    reply.body = content;  // the whole file, whatever was asked
    return reply;
  });
  auto id = add(server.url("/f.bin"), 2);
  auto s = finish(id, JobState::Failed);
  EXPECT_EQ(s.error, "The server stopped supporting resume");
  // The job is read directly because a snapshot does not show how far each segment got.
  auto j = job(id);
  std::lock_guard lock(j->mutex);
  ASSERT_EQ(j->segments.size(), 2u);
  // A 200 reply starts at byte 0, which is where the first segment starts, so that one can use its
  // 3 MiB. The second starts at 3 MiB and cannot, so its position never moves from there.
  EXPECT_EQ(j->segments[0]->position.load(), 3 * kMiB);  // the first half took the 200 and kept only its part
  EXPECT_EQ(j->segments[1]->position.load(), 3 * kMiB);
}

TEST_F(Transfer, IdleConnectionSplitsTheBusiestSegment) {
  const std::string content = testing::pattern_bytes(12 * kMiB, 16);
  FaultServer server([&](const FaultRequest& r) {
    auto reply = content_reply(content, r, "\"s\"");
    if (r.range() && r.range()->first == 0 && r.range()->second != 0u) {
      reply.stall_after = 100;  // the first half crawls
      reply.stall_ms = 1500;
    }
    return reply;
  });
  // The 1.5 s stall must not count as a dead connection, or the first half would be retried
  // instead of being split while it waits.
  manager->tuning.stall_timeout = 5s;
  auto id = add(server.url("/f.bin"), 2);
  auto s = finish(id);
  EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(content));
  // Two planned halves and the one split off when the second half was done.
  EXPECT_EQ(s.segment_count, 3u);
  // Split at the middle of what was left: before or after its first 100 bytes were stored.
  EXPECT_EQ(count_ranges(server, 3 * kMiB) + count_ranges(server, 100 + (6 * kMiB - 100) / 2), 1u);
}

// A job as the manager builds it, for calling the transfer directly.
std::shared_ptr<DownloadJob> bare_job(const fs::path& folder, std::string url, std::string name) {
  auto job = std::make_shared<DownloadJob>(1);
  // Copied here and moved on the next line, so the order of the two matters. Both addresses start
  // out equal, as for a job that has not been redirected yet.
  job->url = url;
  job->final_url = std::move(url);
  job->file_name = name;
  job->path = folder / name;
  job->part_path = folder / (name + ".part");
  return job;
}

TEST_F(Transfer, ProbeAnswersDecideThePlan) {
  // Pairs a reply to the probe with the plan it must lead to. A 206 makes the job resumable only
  // with a usable total: " +12 " is read as 12, while "*" and "-12" leave the total unknown and
  // give one open-ended segment. A weak tag is not kept. A 200 is never resumable, but its length,
  // if there is one, still sets the total and the end of the single segment.
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool close_delimited;
    bool resumable;
    std::optional<std::uint64_t> total;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> segments;
    std::optional<std::string> etag;
  } cases[] = {
      {206,
       {{"Content-Range", "bytes 0-0/10485760"}, {"ETag", "\"strong\""}},
       "x",
       false,
       true,
       10 * kMiB,
       {{0, 2621440}, {2621440, 5242880}, {5242880, 7864320}, {7864320, 10 * kMiB}},
       "\"strong\""},
      {206, {{"Content-Range", "bytes 0-0/*"}}, "x", false, false, std::nullopt, {{0, kUnknownEnd}}, std::nullopt},
      {206,
       {{"Content-Range", "bytes 0-0/ +12 "}, {"ETag", "W/\"weak\""}},
       "x",
       false,
       true,
       12u,
       {{0, 12}},
       std::nullopt},
      {206, {{"Content-Range", "bytes 0-0/-12"}}, "x", false, false, std::nullopt, {{0, kUnknownEnd}}, std::nullopt},
      {200, {}, std::string(500, 'b'), false, false, 500u, {{0, 500}}, std::nullopt},
      {200, {}, "streamed", true, false, std::nullopt, {{0, kUnknownEnd}}, std::nullopt},
  };
  for (const auto& c : cases) {
    FaultServer server([&](const FaultRequest&) {
      FaultReply reply;
      reply.status = c.status;
      reply.headers = c.headers;
      reply.body = c.body;
      reply.close_delimited = c.close_delimited;
      return reply;
    });
    auto job = bare_job(dir.path() / "dl", server.url("/f.bin"), "f.bin");
    // A tag from an earlier attempt, which the probe must replace, or clear when the reply brings
    // no strong one.
    job->etag = "\"old\"";
    // Paused before it starts: the probe still runs and the plan is kept.
    job->control.store(JobControl::Pause);
    auto outcome = transfer_job(job, testing::quick_tuning());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, TransferOutcome::Paused);
    std::lock_guard lock(job->mutex);
    const std::string label = c.headers.empty() ? c.body : c.headers[0].second;
    // The pause is reported through the return value alone; the job's state is still Downloading
    // when the transfer returns.
    EXPECT_EQ(job->state, JobState::Downloading) << label;
    EXPECT_EQ(job->resumable, c.resumable) << label;
    EXPECT_EQ(job->total, c.total) << label;
    EXPECT_EQ(job->etag, c.etag) << label;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
    for (auto& seg : job->segments) got.emplace_back(seg->start, seg->end.load());
    EXPECT_EQ(got, c.segments) << label;
    EXPECT_EQ(server.requests().size(), 1u) << label;  // the connections never asked
    // The cases share one file name, so nothing may be left over for the next.
    fs::remove_all(dir.path() / "dl");
  }
}

TEST_F(Transfer, CancelBeforeTheStartAsksNothing) {
  FaultServer server([](const FaultRequest& r) { return content_reply("data", r); });
  auto job = bare_job(dir.path() / "dl", server.url("/f.bin"), "f.bin");
  // Unlike a pause set at the same moment, which still lets the probe run, a cancel stops the
  // transfer before its first request.
  job->control.store(JobControl::Cancel);
  auto outcome = transfer_job(job, testing::quick_tuning());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, TransferOutcome::Cancelled);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Transfer, CancelWinsOverAConnectionThatGaveUp) {
  const std::string content = testing::pattern_bytes(1000, 18);
  // Declared before the server because the handler refers to it. It is filled in before the
  // transfer starts, so it is not null when a request arrives.
  std::shared_ptr<DownloadJob> job;
  std::atomic<int> failures{0};
  FaultServer server([&](const FaultRequest& r) {
    FaultReply reply = content_reply(content, r, "\"c\"");
    // Only fetches fail. The counter returns its old value, so 6 means the seventh failure, the
    // last try before the connection gives up. The cancel is set before that reply is sent, so
    // both reasons to stop are present and the outcome must be the cancel, not an error.
    if (r.range() && r.range()->second != 0u) {
      reply = FaultReply{};
      reply.status = 500;
      // The user cancels just as the last try fails.
      if (failures.fetch_add(1) == 6) job->control.store(JobControl::Cancel);
    }
    return reply;
  });
  job = bare_job(dir.path() / "dl", server.url("/f.bin"), "f.bin");
  auto outcome = transfer_job(job, testing::quick_tuning());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, TransferOutcome::Cancelled);
  EXPECT_EQ(failures.load(), 7);
}

TEST_F(Transfer, NameTakenDuringTheDownloadGetsTheNextNumber) {
  const std::string content = testing::pattern_bytes(3000, 19);
  const fs::path taken = dir.path() / "dl" / "report.pdf";
  FaultServer server([&](const FaultRequest& r) {
    // The name was free when the download was added and is taken while the bytes are on their way,
    // so a check made only at the start would overwrite the other file.
    if (r.range() && r.range()->second != 0u) testing::write_file(taken, "someone else's");
    return content_reply(content, r, "\"n\"");
  });
  auto id = add(server.url("/x"), 1, std::string("report.pdf"));
  auto s = finish(id);
  EXPECT_EQ(s.path, dir.path() / "dl" / "report (1).pdf");
  EXPECT_EQ(s.file_name, "report.pdf");
  EXPECT_EQ(testing::read_whole(s.path), content);
  EXPECT_EQ(testing::read_whole(taken), "someone else's");
}

TEST_F(Transfer, ServerWithoutRangesStartsOverAfterAFailure) {
  const std::string content = testing::pattern_bytes(200000, 20);
  std::atomic<int> served{0};
  FaultServer server([&](const FaultRequest&) {
    FaultReply reply;
    reply.body = content;
    // Number 0 is the probe, so number 1 is the first fetch, cut after 100000 of 200000 bytes.
    if (served.fetch_add(1) == 1) reply.close_after = content.size() / 2;  // the first fetch dies half-way
    return reply;
  });
  auto id = add(server.url("/whole.bin"));
  auto s = finish(id);
  EXPECT_EQ(testing::read_whole(s.path), content);
  // The bytes of the cut fetch must be dropped from the count; added to the second fetch they
  // would make 300000.
  EXPECT_EQ(s.received, content.size());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);  // probe, the cut fetch, the whole file again
  for (const auto& r : requests) EXPECT_FALSE(r.has_header("range") && r.range()->first != 0);
}

TEST_F(Transfer, PartialFileFailuresNameTheSystemsReason) {
  const std::string content = testing::pattern_bytes(1000, 23);
  FaultServer server([&](const FaultRequest& r) { return content_reply(content, r, "\"p\""); });
  // The first case needs a folder below this file, which cannot exist, and the second finds a
  // folder where its partial file should be. The expected texts show which step failed: making the
  // folder, opening the file or reserving its space.
  testing::write_file(dir.path() / "blocker", "a file where a folder should be");
  fs::create_directories(dir.path() / "dl" / "f.bin.part");
  struct Case {
    fs::path part_path;
    std::string want;
  } cases[] = {
      {dir.path() / "blocker" / "sub" / "f.bin.part", "Not a directory (os error 20)"},
      {dir.path() / "dl" / "f.bin.part", "Could not write to the download folder: Is a directory (os error 21)"},
      // A device cannot take the file's length.
      {"/dev/null", "Could not reserve disk space: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto job = bare_job(dir.path() / "dl", server.url("/f.bin"), "f.bin");
    job->part_path = c.part_path;
    auto outcome = transfer_job(job, testing::quick_tuning());
    ASSERT_FALSE(outcome) << c.part_path;
    EXPECT_EQ(outcome.error(), c.want);
    std::lock_guard lock(job->mutex);
    // A thousand bytes make one segment. It is present even though the file could not be opened,
    // so the probe and the plan come first.
    EXPECT_EQ(job->segments.size(), 1u);  // the plan stays for a retry
  }
}

TEST_F(Transfer, SplitWhileTheVictimsAnswerIsOnItsWayIsNoMismatch) {
  const std::string content = testing::pattern_bytes(12 * kMiB, 17);
  FaultServer server([&](const FaultRequest& r) {
    if (r.range() && r.range()->first == 0 && r.range()->second != 0u) {
      // The head of the first half comes late: the other connection has
      // finished and split this range before it arrives.
      std::this_thread::sleep_for(1500ms);
    }
    return content_reply(content, r, "\"s\"");
  });
  auto id = add(server.url("/f.bin"), 2);
  // The late reply is labelled with the 6 MiB range that was asked for, but by then the split has
  // shortened the segment. Comparing the label with the segment's current end would look like a
  // wrong range and cause a new probe.
  auto s = finish(id);
  EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(content));
  EXPECT_EQ(s.segment_count, 3u);
  std::size_t probes = 0;
  for (auto& r : server.requests())
    if (r.range() && r.range()->first == 0 && r.range()->second == 0u) ++probes;
  EXPECT_EQ(probes, 1u);  // the plan was kept
}

TEST_F(Transfer, FileChangedOnNginxIsFetchedAgainWhole) {
  TempDir root;
  const std::string old_content = testing::pattern_bytes(6 * kMiB, 17);
  const std::string new_content = testing::pattern_bytes(6 * kMiB, 18);
  testing::write_file(root.path() / "f.bin", old_content);
  // Slowed down so that the pause comes while both halves are still under way.
  testing::NginxServer nginx(root.path(), {.limit_rate = "2m", .extra_locations = ""});
  auto id = add(nginx.http_url("/limited/f.bin"), 2);
  ASSERT_TRUE(testing::wait_until([&] { return snapshot_of(manager, id)->received > kMiB; }));
  ASSERT_TRUE(pause_download(manager, id));
  finish(id, JobState::Paused);
  testing::write_file(root.path() / "f.bin", new_content);  // a new version: its entity tag changes
  // The new file has the same size, and nginx makes its entity tag from the modification time and
  // the size. Without the shift, a rewrite within the same second could keep the old tag, and the
  // change would go unnoticed.
  fs::last_write_time(root.path() / "f.bin", fs::last_write_time(root.path() / "f.bin") + 10s);
  ASSERT_TRUE(resume_download(manager, id));
  auto s = finish(id);
  EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(new_content));
}

TEST_F(Transfer, PauseKeepsTheBytesAndResumeFinishesThem) {
  TempDir root;
  const std::string content = testing::pattern_bytes(12 * kMiB, 12);
  testing::write_file(root.path() / "f.bin", content);
  // Each of the four connections has 3 MiB to fetch at a limited rate, which leaves time to pause
  // after the first MiB and well before the end.
  testing::NginxServer nginx(root.path(), {.limit_rate = "1m", .extra_locations = ""});
  auto id = add(nginx.http_url("/limited/f.bin"), 4);
  ASSERT_TRUE(testing::wait_until([&] { return snapshot_of(manager, id)->received > kMiB; }));
  ASSERT_TRUE(pause_download(manager, id));
  auto paused = finish(id, JobState::Paused);
  EXPECT_GT(paused.received, kMiB);
  EXPECT_LT(paused.received, content.size());
  // Speed and busy connections must drop to zero, and not stay at their last values from before
  // the pause.
  EXPECT_EQ(paused.speed, 0u);
  EXPECT_EQ(paused.busy_segments, 0u);
  EXPECT_TRUE(fs::exists(paused.path));

  ASSERT_TRUE(resume_download(manager, id));
  auto s = finish(id);
  EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(content));
}

TEST_F(Transfer, MissingOrCutPartialFileIsFetchedAgain) {
  TempDir root;
  const std::string content = testing::pattern_bytes(6 * kMiB, 13);
  testing::write_file(root.path() / "f.bin", content);
  testing::NginxServer nginx(root.path(), {.limit_rate = "3m", .extra_locations = ""});
  // Once the partial file is deleted, and once it is cut to 1000 bytes although more than 2 MiB
  // were recorded as received. Trusting the recorded positions would leave a gap in the file that
  // the hash reveals.
  for (bool remove : {true, false}) {
    auto id = add(nginx.http_url("/limited/f.bin"), 2, std::string(remove ? "gone.bin" : "cut.bin"));
    ASSERT_TRUE(testing::wait_until([&] { return snapshot_of(manager, id)->received > 2 * kMiB; }));
    pause_download(manager, id);
    auto paused = finish(id, JobState::Paused);
    if (remove)
      fs::remove(paused.path);
    else
      fs::resize_file(paused.path, 1000);
    resume_download(manager, id);
    auto s = finish(id);
    EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(content)) << s.file_name;
  }
}

TEST_F(Transfer, PauseAndCancelAreSeenDuringStallsAndRetryPauses) {
  const std::string content = testing::pattern_bytes(5 * kMiB, 14);
  std::atomic<bool> fail{false};
  FaultServer server([&](const FaultRequest& r) {
    auto reply = content_reply(content, r, "\"s\"");
    if (r.range() && r.range()->second != 0u) {
      if (fail) reply.status = 500;
      reply.stall_after = 10;
      reply.stall_ms = 20000;
    }
    return reply;
  });
  // With these limits neither a timeout nor the next retry falls within the 2 s allowed below, so
  // only a prompt reaction to the pause or cancel can pass.
  manager->tuning.stall_timeout = 30s;
  manager->tuning.retry_base = 4s;

  auto stalled = add(server.url("/a.bin"), 1);
  // Ten bytes are what the server sends before it stalls, so the connection is now waiting in a
  // read.
  ASSERT_TRUE(testing::wait_until([&] { return snapshot_of(manager, stalled)->received >= 10; }));
  ASSERT_TRUE(pause_download(manager, stalled));
  EXPECT_EQ(testing::wait_for_state(manager, stalled, JobState::Paused, 2s).state, JobState::Paused);

  auto cancelled = add(server.url("/b.bin"), 1);
  ASSERT_TRUE(testing::wait_until([&] { return snapshot_of(manager, cancelled)->received >= 10; }));
  cancel_download(manager, cancelled);
  auto c = testing::wait_for_state(manager, cancelled, JobState::Cancelled, 2s);
  EXPECT_EQ(c.state, JobState::Cancelled);
  EXPECT_FALSE(fs::exists(c.path));

  fail = true;  // every range request now fails; the retry pause is 8 s
  auto waiting = add(server.url("/c.bin"), 1);
  // Each of the first two downloads made a probe and a fetch from offset 0, four requests in all.
  // The sixth is therefore this job's first failed fetch, and the short sleep lets it enter its
  // retry pause.
  ASSERT_TRUE(testing::wait_until([&] { return count_ranges(server, 0) >= 6; }));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(pause_download(manager, waiting));
  EXPECT_EQ(testing::wait_for_state(manager, waiting, JobState::Paused, 2s).state, JobState::Paused);
}

// A loopback port that never answers: with `accepting` the kernel completes
// connections that nobody serves, else its queue is full and connects hang.
class SilentPort {
 public:
  explicit SilentPort(bool accepting) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, so the kernel picks a free one, which is read back after the bind.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // Room for 16 waiting connections is more than the three probes made against one port, which
    // stay queued because nobody accepts them.
    EXPECT_EQ(::listen(listen_fd_, accepting ? 16 : 0), 0);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (!accepting) {
      // With a backlog of 0 this one connection takes up the queue, so later connects get no
      // answer. It has to stay open for as long as the port is in use.
      filler_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(::connect(filler_fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    }
  }
  ~SilentPort() {
    if (filler_fd_ >= 0) ::close(filler_fd_);
    ::close(listen_fd_);
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int listen_fd_ = -1, filler_fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(Transfer, PauseCancelAndRemoveReachAProbeThatGetsNoAnswer) {
  // Far longer than the limits below, so a timeout cannot be what ends the waiting.
  manager->tuning.connect_timeout = 30s;
  manager->tuning.head_timeout = 30s;
  enum class Act { Pause, Cancel, Remove };
  for (bool accepting : {true, false}) {
    SilentPort server(accepting);
    // All three actions run against the same port and manager, and the paused job stays in the
    // list, so a later job may get a numbered name. The file is therefore looked up through the
    // snapshot.
    for (Act act : {Act::Pause, Act::Cancel, Act::Remove}) {
      const std::string label =
          std::string(accepting ? "no answer, " : "no connect, ") + (act == Act::Pause    ? "pause"
                                                                     : act == Act::Cancel ? "cancel"
                                                                                          : "remove");
      auto id = add(server.url("/f.bin"), 4);
      ASSERT_TRUE(testing::wait_until([&] { return snapshot_of(manager, id)->state == JobState::Downloading; }));
      std::this_thread::sleep_for(300ms);  // the probe is on its way
      const fs::path part = snapshot_of(manager, id)->path;
      const auto asked = std::chrono::steady_clock::now();
      if (act == Act::Pause) {
        EXPECT_TRUE(pause_download(manager, id)) << label;
        EXPECT_EQ(testing::wait_for_state(manager, id, JobState::Paused, 3s).state, JobState::Paused) << label;
      } else if (act == Act::Cancel) {
        cancel_download(manager, id);
        EXPECT_EQ(testing::wait_for_state(manager, id, JobState::Cancelled, 3s).state, JobState::Cancelled) << label;
      } else {
        // A removed job has no state left to wait for, so the disappearance of its partial file is
        // the sign that the transfer has let go.
        remove_download(manager, id, false);
        EXPECT_TRUE(testing::wait_until([&] { return !fs::exists(part); }, 3s)) << label;
      }
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << label;
      // Cancelling and removing must delete the partial file; for a pause nothing is demanded of
      // it.
      EXPECT_FALSE(act != Act::Pause && fs::exists(part)) << label;
    }
  }
}

}  // namespace
}  // namespace kelvarin::downloads
