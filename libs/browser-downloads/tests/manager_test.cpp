#include "kelvarin/downloads/manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "kelvarin/os/paths.h"
#include "kelvarin/os/process.h"
#include "support/jobs.h"
#include "support/servers.h"

namespace kelvarin::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::snapshot_of;
using testing::TempDir;

constexpr std::uint64_t kMiB = 1024 * 1024;

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = load_downloads(folder(), dir.path() / "downloads.json");
    manager->tuning = testing::quick_tuning();
  }
  void TearDown() override {
    testing::stop_all(manager);
    std::this_thread::sleep_for(50ms);
  }
  fs::path folder() const { return dir.path() / "dl"; }
  std::expected<std::uint64_t, std::string> add(std::string url, std::optional<std::string> name = std::nullopt) {
    DownloadRequest request;
    request.url = std::move(url);
    request.suggested_name = std::move(name);
    return add_download(manager, request);
  }
  // A job in a given state without any thread or server behind it.
  std::uint64_t put_job(JobState state, bool resumable = true) {
    auto job = std::make_shared<DownloadJob>(manager->next_id++);
    job->url = "http://127.0.0.1:1/x.bin";
    job->final_url = job->url;
    job->file_name = "x" + std::to_string(job->id) + ".bin";
    job->path = folder() / job->file_name;
    job->part_path = job->path.string() + ".part";
    job->state = state;
    job->resumable = resumable;
    fs::create_directories(folder());
    testing::write_file(job->part_path, "part");
    if (state == JobState::Completed) testing::write_file(job->path, "done");
    std::lock_guard lock(manager->mutex);
    manager->jobs.push_back(job);
    return job->id;
  }
  std::shared_ptr<DownloadJob> job(std::uint64_t id) {
    std::lock_guard lock(manager->mutex);
    for (auto& j : manager->jobs)
      if (j->id == id) return j;
    return nullptr;
  }

  TempDir dir;
  std::shared_ptr<DownloadManager> manager;
};

TEST_F(Manager, RefusesAddressesItCannotFetch) {
  EXPECT_EQ(add("ftp://127.0.0.1/file.zip").error(), "Only http and https downloads are supported.");
  EXPECT_EQ(add("file:///etc/passwd").error(), "Only http and https downloads are supported.");
  EXPECT_EQ(add("https://user:secret@127.0.0.1/file.zip").error(),
            "Addresses with a user name or password are not downloaded.");
  EXPECT_EQ(add("http://user@127.0.0.1/file.zip").error(),
            "Addresses with a user name or password are not downloaded.");
  EXPECT_EQ(add("no address at all").error(), "The download address is invalid.");
  EXPECT_TRUE(download_snapshots(manager).empty());
}

TEST_F(Manager, NamesNewJobs) {
  manager->tuning.connect_timeout = 1ms;  // nothing listens; the names are what matter
  fs::create_directories(folder());
  testing::write_file(folder() / "report.pdf", "old");
  testing::write_file(folder() / "taken.txt.part", "old");
  struct Case {
    std::string url;
    std::optional<std::string> name;
    std::string file_name, path_name;
  } cases[] = {
      {"https://127.0.0.1:1/", std::nullopt, "download", "download"},
      {"https://127.0.0.1:1/dir/", std::nullopt, "download", "download (1)"},
      {"http://127.0.0.1:1/a%20b.zip?x=1", std::nullopt, "a b.zip", "a b.zip"},
      {"http://127.0.0.1:1/from-url.bin", std::string("..."), "from-url.bin", "from-url.bin"},
      {"http://127.0.0.1:1/x", std::string("report.pdf"), "report.pdf", "report (1).pdf"},
      {"http://127.0.0.1:1/x", std::string("taken.txt"), "taken.txt", "taken (1).txt"},
      {"http://127.0.0.1:1/x", std::string("report.pdf"), "report.pdf", "report (2).pdf"},
  };
  for (const auto& c : cases) {
    auto id = add(c.url, c.name);
    ASSERT_TRUE(id) << c.url;
    auto j = job(*id);
    std::lock_guard lock(j->mutex);
    EXPECT_EQ(j->file_name, c.file_name) << c.url;
    EXPECT_EQ(j->path, folder() / c.path_name) << c.url;
    EXPECT_EQ(j->part_path, folder() / (c.path_name + ".part")) << c.url;
  }
}

TEST_F(Manager, IdsAreNeverGivenTwice) {
  manager->tuning.connect_timeout = 1ms;
  EXPECT_EQ(add("http://127.0.0.1:1/a").value(), 1u);
  auto second = add("http://127.0.0.1:1/b").value();
  testing::wait_for_state(manager, second, JobState::Failed);
  remove_download(manager, second, false);
  EXPECT_EQ(add("http://127.0.0.1:1/c").value(), 3u);
}

TEST_F(Manager, OperationsActOnlyWhereTheyMayAndKeepFiles) {
  auto completed = put_job(JobState::Completed);
  auto cancelled = put_job(JobState::Cancelled);
  auto failed = put_job(JobState::Failed);
  auto paused = put_job(JobState::Paused);
  auto downloading = put_job(JobState::Downloading, false);
  job(downloading)->running = true;  // a thread that serves a server without ranges

  EXPECT_FALSE(pause_download(manager, downloading));
  EXPECT_EQ(job(downloading)->control.load(), JobControl::Run);
  for (auto id : {completed, cancelled, downloading}) EXPECT_FALSE(resume_download(manager, id));
  EXPECT_FALSE(resume_download(manager, 999));

  cancel_download(manager, completed);
  EXPECT_EQ(snapshot_of(manager, completed)->state, JobState::Completed);
  EXPECT_TRUE(fs::exists(folder() / "x1.bin"));

  cancel_download(manager, paused);
  EXPECT_EQ(snapshot_of(manager, paused)->state, JobState::Cancelled);
  EXPECT_FALSE(fs::exists(folder() / "x4.bin.part"));

  remove_download(manager, failed, true);
  EXPECT_FALSE(fs::exists(folder() / "x3.bin.part"));
  EXPECT_EQ(snapshot_of(manager, failed), std::nullopt);

  job(downloading)->running = false;
  job(downloading)->state = JobState::Paused;
  clear_finished_downloads(manager);
  auto left = download_snapshots(manager);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, downloading);
  EXPECT_TRUE(fs::exists(folder() / "x1.bin"));  // finished files stay

  auto done = put_job(JobState::Completed);
  remove_download(manager, done, true);
  EXPECT_FALSE(fs::exists(folder() / ("x" + std::to_string(done) + ".bin")));
  remove_download(manager, 12345, false);
  EXPECT_TRUE(fs::exists(dir.path() / "downloads.json"));
}

TEST_F(Manager, DeletesOnlyPlainFiles) {
  auto id = put_job(JobState::Failed);
  auto j = job(id);
  fs::remove(j->part_path);
  fs::create_directories(dir.path() / "precious");
  testing::write_file(dir.path() / "precious" / "keep.txt", "keep");
  fs::create_symlink(dir.path() / "precious" / "keep.txt", j->part_path);
  remove_download(manager, id, true);
  EXPECT_TRUE(fs::exists(dir.path() / "precious" / "keep.txt"));
}

TEST_F(Manager, SnapshotsShowWhatScreensNeed) {
  auto completed = put_job(JobState::Completed);
  job(completed)->total = 4;
  job(completed)->received = 1;
  job(completed)->file_name = "Setup.EXE";
  auto paused = put_job(JobState::Paused);
  job(paused)->speed = 99;
  job(paused)->segments = {std::make_shared<JobSegment>(0, 0, 5), std::make_shared<JobSegment>(5, 5, 9)};
  job(paused)->segments[1]->taken = true;
  auto s = download_snapshots(manager);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].received, 4u);
  EXPECT_EQ(s[0].path, folder() / "x1.bin");
  EXPECT_TRUE(s[0].risky);
  EXPECT_EQ(s[1].path, folder() / "x2.bin.part");
  EXPECT_EQ(s[1].speed, 0u);
  EXPECT_EQ(s[1].segment_count, 2u);
  EXPECT_EQ(s[1].busy_segments, 1u);
}

TEST_F(Manager, DownloadFolder) {
  auto id = put_job(JobState::Paused);
  set_download_folder(manager, dir.path() / "elsewhere");
  EXPECT_EQ(download_folder(manager), dir.path() / "elsewhere");
  EXPECT_EQ(job(id)->path, folder() / "x1.bin");

  const char* saved_profile = std::getenv("USERPROFILE");
  const char* saved_home = std::getenv("HOME");
  std::string profile = saved_profile ? saved_profile : "", home = saved_home ? saved_home : "";
  ::unsetenv("USERPROFILE");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(default_download_folder(), fs::path("/home/someone/Downloads"));
  ::setenv("USERPROFILE", "/users/other", 1);
  EXPECT_EQ(default_download_folder(), fs::path("/users/other/Downloads"));
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  EXPECT_EQ(default_download_folder(), fs::path("."));
  if (saved_profile) ::setenv("USERPROFILE", profile.c_str(), 1);
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
}

TEST_F(Manager, RunsFourJobsAtOnceAndStartsTheNextWhenOneEnds) {
  TempDir root;
  const std::string content = testing::pattern_bytes(3 * kMiB, 21);
  testing::write_file(root.path() / "f.bin", content);
  testing::NginxServer nginx(root.path(), {.limit_rate = "1m", .extra_locations = ""});
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(add(nginx.http_url("/limited/f.bin")).value());
  auto s = download_snapshots(manager);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(testing::job_running(manager, ids[i]), i < 4) << i;
  EXPECT_EQ(s[4].state, JobState::Queued);

  ASSERT_TRUE(testing::wait_until([&] {
    auto s1 = snapshot_of(manager, ids[1]);
    return s1->state == JobState::Downloading && s1->resumable;  // probed: it can be paused
  }));
  pause_download(manager, ids[5]);  // still queued: paused at once
  EXPECT_EQ(snapshot_of(manager, ids[5])->state, JobState::Paused);
  ASSERT_TRUE(pause_download(manager, ids[1]));
  ASSERT_TRUE(testing::wait_until([&] { return testing::job_running(manager, ids[4]); }));
  EXPECT_TRUE(resume_download(manager, ids[1]));
  EXPECT_EQ(snapshot_of(manager, ids[1])->state, JobState::Queued);  // waits for a slot
  for (int i : {0, 1, 2, 3, 4}) {
    auto done = testing::wait_for_state(manager, ids[i], JobState::Completed, 15s);
    EXPECT_EQ(done.state, JobState::Completed) << i;
    EXPECT_EQ(done.speed, 0u);
    EXPECT_EQ(done.eta_seconds, std::nullopt);
    EXPECT_EQ(testing::file_sha256(done.path), testing::sha256_hex(content));
  }
  auto list = load_downloads(folder(), dir.path() / "downloads.json");
  ASSERT_EQ(list->jobs.size(), 6u);
  EXPECT_EQ(list->jobs[0]->state, JobState::Completed);
}

// A removed download's thread is still stopping when a new download takes
// the same name: the old thread must delete only its own partial file.
TEST_F(Manager, RemovedRunningJobLeavesANewJobOfTheSameNameAlone) {
  const std::string old_content = testing::pattern_bytes(256 * 1024, 31);
  const std::string new_content = testing::pattern_bytes(64 * 1024, 32);
  auto stalling = [](const std::string& content, int stall_ms) {
    return [&content, stall_ms](const testing::FaultRequest& r) {
      auto reply = testing::content_reply(content, r, "\"e\"");
      if (r.range() && r.range()->second != 0u) {
        reply.stall_after = 1000;
        reply.stall_ms = stall_ms;
      }
      return reply;
    };
  };
  testing::FaultServer old_server(stalling(old_content, 5000));
  testing::FaultServer new_server(stalling(new_content, 800));
  manager->tuning.stall_timeout = 10s;

  auto old_id = add(old_server.url("/a.bin"), std::string("same.bin")).value();
  ASSERT_TRUE(testing::wait_until([&] { return snapshot_of(manager, old_id)->received >= 1000; }));
  remove_download(manager, old_id, false);
  auto new_id = add(new_server.url("/b.bin"), std::string("same.bin")).value();

  auto s = testing::wait_for_state(manager, new_id, JobState::Completed);
  ASSERT_EQ(s.state, JobState::Completed) << s.error.value_or("");
  EXPECT_EQ(s.file_name, "same.bin");
  EXPECT_EQ(testing::read_whole(s.path), new_content);
  // The old job's partial file went with its thread.
  EXPECT_TRUE(testing::wait_until([&] { return !fs::exists(folder() / "same.bin.part"); }));
}

// A browser killed mid-download picks up from its saved segments after a
// restart and ends with the exact bytes.
TEST_F(Manager, KilledBrowserResumesFromSavedSegments) {
  TempDir root;
  const std::string content = testing::pattern_bytes(12 * kMiB, 22);
  testing::write_file(root.path() / "f.bin", content);
  testing::NginxServer nginx(root.path(), {.limit_rate = "1m", .extra_locations = ""});
  const fs::path list = dir.path() / "downloads.json";

  auto self = os::executable_path();
  ASSERT_TRUE(self);
  os::SpawnOptions options;
  options.extra_env = {"KELVARIN_DL_CHILD=download", "KELVARIN_DL_LIST=" + list.string(),
                       "KELVARIN_DL_FOLDER=" + folder().string(),
                       "KELVARIN_DL_URL=" + nginx.http_url("/limited/f.bin")};
  auto pid = os::spawn_process(*self, {}, options);
  ASSERT_TRUE(pid);
  bool progressed = testing::wait_until([&] {
    auto saved = load_downloads(folder(), list);
    return !saved->jobs.empty() && saved->jobs[0]->received.load() > 2 * kMiB;
  });
  ::kill(*pid, SIGKILL);
  int status = 0;
  ::waitpid(*pid, &status, 0);
  ASSERT_TRUE(progressed);
  std::this_thread::sleep_for(100ms);  // nginx logs the cut requests
  const std::size_t log_at_kill = testing::read_whole(nginx.access_log()).size();

  manager = load_downloads(folder(), list);
  manager->tuning = testing::quick_tuning();
  auto before = download_snapshots(manager);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].state, JobState::Paused);
  EXPECT_EQ(before[0].segment_count, 4u);
  EXPECT_GT(before[0].received, 2 * kMiB);
  ASSERT_TRUE(resume_download(manager, before[0].id));
  auto done = testing::wait_for_state(manager, before[0].id, JobState::Completed, 15s);
  ASSERT_EQ(done.state, JobState::Completed);
  EXPECT_EQ(testing::file_sha256(done.path), testing::sha256_hex(content));
  // Only the missing bytes were fetched again: sum the bytes nginx sent since.
  std::istringstream lines(testing::read_whole(nginx.access_log()).substr(log_at_kill));
  std::uint64_t sent = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line.substr(line.rfind("HTTP/1.1\"") + 10));
    int code = 0;
    std::uint64_t bytes = 0;
    fields >> code >> bytes;
    EXPECT_EQ(code, 206) << line;
    sent += bytes;
  }
  EXPECT_LT(sent, content.size() - 2 * kMiB);
}

// A browser that is stopped again and again, each time soon after it
// started, still gets further with every start: progress reaches the list
// within a second of each start.
TEST_F(Manager, ProgressSurvivesStopsSecondsApart) {
  TempDir root;
  const std::string content = testing::pattern_bytes(16 * kMiB, 24);
  testing::write_file(root.path() / "f.bin", content);
  testing::NginxServer nginx(root.path(), {.limit_rate = "512k", .extra_locations = ""});
  const fs::path list = dir.path() / "downloads.json";
  auto self = os::executable_path();
  ASSERT_TRUE(self);

  std::uint64_t last_saved = 0;
  for (int start = 0; start < 3; ++start) {
    os::SpawnOptions options;
    options.extra_env = {std::string("KELVARIN_DL_CHILD=") + (start == 0 ? "download" : "resume"),
                         "KELVARIN_DL_LIST=" + list.string(), "KELVARIN_DL_FOLDER=" + folder().string(),
                         "KELVARIN_DL_URL=" + nginx.http_url("/limited/f.bin")};
    auto pid = os::spawn_process(*self, {}, options);
    ASSERT_TRUE(pid);
    // Long enough for a loaded machine to start the child and checkpoint
    // at least once, short enough that three starts never finish 16 MiB.
    std::this_thread::sleep_for(2200ms);
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
    auto saved = load_downloads(folder(), list);
    ASSERT_EQ(saved->jobs.size(), 1u);
    const std::uint64_t received = saved->jobs[0]->received.load();
    EXPECT_GT(received, last_saved) << "start " << start;
    last_saved = received;
    if (received == content.size()) break;  // a quick machine got to the end
  }
  manager = load_downloads(folder(), list);
  manager->tuning = testing::quick_tuning();
  const JobSnapshot before = download_snapshots(manager).at(0);
  if (before.state != JobState::Completed) { ASSERT_TRUE(resume_download(manager, before.id)); }
  auto done = testing::wait_for_state(manager, before.id, JobState::Completed, 20s);
  EXPECT_EQ(testing::file_sha256(done.path), testing::sha256_hex(content));
}

// Pause, resume, cancel and remove arrive in any order while jobs run on many
// connections, split segments and write the list file. Nothing may crash or
// tear: every job that was not cancelled ends with the exact bytes, every
// cancelled one leaves no partial file, and the list reads back whole.
TEST_F(Manager, OperationsRacingRunningJobsLeaveEveryJobWhole) {
  TempDir root;
  const std::string content = testing::pattern_bytes(20 * kMiB, 23);
  testing::write_file(root.path() / "f.bin", content);
  testing::NginxServer nginx(root.path(), {.limit_rate = "6m", .extra_locations = ""});
  manager->tuning.checkpoint_interval = 20ms;

  std::mt19937 random(7);
  std::vector<std::uint64_t> ids;
  std::set<std::uint64_t> removed;
  const std::optional<std::uint64_t> connection_choices[] = {16, 2, std::nullopt};
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    const unsigned op = random() % 12;
    if (ids.size() < 3 || (op < 2 && ids.size() < 10)) {
      DownloadRequest request;
      request.url = nginx.http_url(random() % 2 ? "/limited/f.bin" : "/f.bin");
      request.connections = connection_choices[random() % 3];
      ids.push_back(add_download(manager, request).value());
      continue;
    }
    const std::uint64_t id = ids[random() % ids.size()];
    if (op < 6) {
      pause_download(manager, id);
    } else if (op < 10) {
      resume_download(manager, id);
    } else if (op < 11) {
      cancel_download(manager, id);
    } else if (!removed.contains(id)) {
      remove_download(manager, id, false);
      removed.insert(id);
    }
    download_snapshots(manager);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
  }

  // Whatever was left paused or failed now runs to its end.
  for (const auto& s : download_snapshots(manager)) resume_download(manager, s.id);
  ASSERT_TRUE(testing::wait_until(
      [&] {
        for (const auto& s : download_snapshots(manager)) {
          if (s.state == JobState::Paused || s.state == JobState::Failed) resume_download(manager, s.id);
          if ((s.state != JobState::Completed && s.state != JobState::Cancelled) || testing::job_running(manager, s.id))
            return false;
        }
        return true;
      },
      40s));
  // A removed job's thread deletes its partial file as it ends, and a
  // later job may have been given that same name.
  ASSERT_TRUE(testing::wait_until([&] { return manager.use_count() == 1; }, 10s));
  for (const auto& s : download_snapshots(manager)) {
    if (s.state == JobState::Completed) {
      EXPECT_EQ(testing::file_sha256(s.path), testing::sha256_hex(content)) << s.path;
      EXPECT_EQ(s.received, content.size());
    } else {
      EXPECT_FALSE(fs::exists(s.path)) << s.path;  // the partial file of a cancelled job
    }
  }
  auto list = load_downloads(folder(), dir.path() / "downloads.json");
  EXPECT_EQ(list->jobs.size(), ids.size() - removed.size());
}

}  // namespace
}  // namespace kelvarin::downloads
