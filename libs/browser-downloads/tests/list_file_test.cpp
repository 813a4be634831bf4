#include "kelvarin/downloads/list_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "kelvarin/os/paths.h"
#include "kelvarin/os/process.h"
#include "support/jobs.h"
#include "support/servers.h"

namespace kelvarin::downloads {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::shared_ptr<DownloadJob> make_job(std::uint64_t id, const fs::path& folder, JobState state) {
  auto job = std::make_shared<DownloadJob>(id);
  job->url = "http://example.test/a.bin";
  job->final_url = "http://cdn.example.test/a.bin";
  job->user_agent = "ua";
  job->cookie = "secret=1";
  job->file_name = "a.bin";
  job->path = folder / ("a" + std::to_string(id) + ".bin");
  job->part_path = job->path.string() + ".part";
  job->state = state;
  job->etag = "\"e\"";
  job->resumable = true;
  return job;
}

const char* const kOneJob = R"([
  {
    "id": 1,
    "url": "http://example.test/a.bin",
    "final_url": "http://cdn.example.test/a.bin",
    "referer": null,
    "user_agent": "ua",
    "file_name": "a.bin",
    "path": "/d/a1.bin",
    "part_path": "/d/a1.bin.part",
    "state": "Downloading",
    "total": null,
    "received": 7,
    "resumable": true,
    "etag": "\"e\"",
    "segments": [
      [
        0,
        5,
        10
      ],
      [
        10,
        12,
        18446744073709551615
      ]
    ]
  }
])";

TEST(ListFile, WritesTheDocumentedLayoutAndReadsItBackPaused) {
  TempDir dir;
  auto manager = std::make_shared<DownloadManager>();
  manager->list_path = dir.path() / "downloads.json";
  save_downloads(*manager);
  EXPECT_EQ(testing::read_whole(dir.path() / "downloads.json"), "[]");
  EXPECT_TRUE(load_downloads(dir.path(), manager->list_path)->jobs.empty());

  auto job = make_job(1, "/d", JobState::Downloading);
  job->segments.push_back(std::make_shared<JobSegment>(0, 5, 10));
  job->segments.push_back(std::make_shared<JobSegment>(10, 12, kUnknownEnd));
  job->segments[0]->taken = true;
  job->received = 7;
  manager->jobs.push_back(job);
  save_downloads(*manager);
  EXPECT_EQ(testing::read_whole(dir.path() / "downloads.json"), kOneJob);
  EXPECT_FALSE(fs::exists(dir.path() / "downloads.tmp"));

  auto loaded = load_downloads(dir.path() / "new", manager->list_path);
  ASSERT_EQ(loaded->jobs.size(), 1u);
  const auto& back = *loaded->jobs[0];
  EXPECT_EQ(back.state, JobState::Paused);
  EXPECT_EQ(back.cookie, std::nullopt);
  EXPECT_FALSE(back.send_cookie);
  EXPECT_EQ(back.suggested_name, "a.bin");
  EXPECT_EQ(back.final_url, "http://cdn.example.test/a.bin");
  EXPECT_EQ(back.received.load(), 7u);
  ASSERT_EQ(back.segments.size(), 2u);
  EXPECT_EQ(back.segments[0]->position.load(), 5u);
  EXPECT_FALSE(back.segments[0]->taken.load());
  EXPECT_EQ(back.segments[1]->end.load(), kUnknownEnd);
  EXPECT_EQ(loaded->next_id, 2u);
  EXPECT_EQ(loaded->folder, dir.path() / "new");
}

TEST(ListFile, KeepsFinishedJobsOnlyWhileTheirFilesExist) {
  TempDir dir;
  auto manager = std::make_shared<DownloadManager>();
  manager->list_path = dir.path() / "downloads.json";
  manager->jobs = {make_job(3, dir.path(), JobState::Completed), make_job(7, dir.path(), JobState::Completed),
                   make_job(9, dir.path(), JobState::Failed), make_job(2, dir.path(), JobState::Queued)};
  testing::write_file(manager->jobs[0]->path, "kept");
  save_downloads(*manager);
  auto loaded = load_downloads(dir.path(), manager->list_path);
  ASSERT_EQ(loaded->jobs.size(), 3u);
  EXPECT_EQ(loaded->jobs[0]->id, 3u);
  EXPECT_EQ(loaded->jobs[1]->state, JobState::Failed);  // its partial file is gone, it stays
  EXPECT_EQ(loaded->jobs[2]->state, JobState::Paused);
  EXPECT_EQ(loaded->next_id, 10u);
}

// The browser stopped after the finished file was moved into place but
// before Completed was written: the job is found finished, not fetched again.
TEST(ListFile, JobWhoseFileWasMovedIntoPlaceComesBackCompleted) {
  struct Case {
    std::string label;
    std::uint64_t position;  // of the one segment [0, 10)
    std::optional<std::string> target, part;
    JobState want;
  } cases[] = {
      {"moved", 10, "0123456789", std::nullopt, JobState::Completed},
      {"not moved yet", 10, std::nullopt, "0123456789", JobState::Paused},
      {"unfinished", 6, "0123456789", std::nullopt, JobState::Paused},
      {"another file took the name", 10, "short", std::nullopt, JobState::Paused},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto manager = std::make_shared<DownloadManager>();
    manager->list_path = dir.path() / "downloads.json";
    auto job = make_job(1, dir.path(), JobState::Downloading);
    job->total = 10;
    job->segments.push_back(std::make_shared<JobSegment>(0, c.position, 10));
    manager->jobs = {job};
    save_downloads(*manager);
    if (c.target) testing::write_file(job->path, *c.target);
    if (c.part) testing::write_file(job->part_path, *c.part);
    auto loaded = load_downloads(dir.path(), manager->list_path);
    ASSERT_EQ(loaded->jobs.size(), 1u) << c.label;
    EXPECT_EQ(loaded->jobs[0]->state, c.want) << c.label;
    EXPECT_EQ(loaded->jobs[0]->path, job->path) << c.label;
  }
}

// Bytes written but not yet flushed to the disk are never claimed.
TEST(ListFile, ClaimsOnlyStoredBytes) {
  TempDir dir;
  auto manager = std::make_shared<DownloadManager>();
  manager->list_path = dir.path() / "downloads.json";
  auto job = make_job(1, dir.path(), JobState::Downloading);
  job->segments = {std::make_shared<JobSegment>(0, 0, 100), std::make_shared<JobSegment>(100, 100, 200)};
  job->segments[0]->position.store(80);
  job->segments[0]->stored.store(30);
  job->segments[1]->position.store(150);
  job->segments[1]->stored.store(150);
  job->received.store(130);
  manager->jobs = {job};
  save_downloads(*manager);
  auto loaded = load_downloads(dir.path(), manager->list_path);
  ASSERT_EQ(loaded->jobs.size(), 1u);
  EXPECT_EQ(loaded->jobs[0]->segments[0]->position.load(), 30u);
  EXPECT_EQ(loaded->jobs[0]->segments[1]->position.load(), 150u);
  EXPECT_EQ(loaded->jobs[0]->received.load(), 80u);
}

TEST(ListFile, ReadsRecordsStrictly) {
  const std::string good =
      R"({"id":4,"url":"u","final_url":"f","file_name":"n","path":"/p/n","part_path":"/p/n.part","state":"Failed",)"
      R"("received":0,"resumable":false,"segments":[],"extra":1})";
  const std::string as_array = R"([5,"u","f",null,null,"n","/p/m","/p/m.part","Paused",9,3,true,"\"t\"",[[0,3,9]]])";
  struct Case {
    std::string text;
    std::size_t jobs;
    std::uint64_t next_id;
  } cases[] = {
      {"[" + good + "]", 1, 5},
      {" \n[" + good + "," + as_array + "]\n ", 2, 6},
      {"[" + good.substr(0, good.find(R"("url")")) + good.substr(good.find(R"("final_url")")) + "]", 0, 1},
      {"[" + std::string(good).replace(good.find("Failed"), 6, "failed") + "]", 0, 1},
      {"[" + std::string(good).replace(good.find(R"("id":4)"), 6, R"("id":4,"id":5)") + "]", 0, 1},
      {"[" + std::string(good).replace(good.find(R"("received":0)"), 12, R"("received":-1)") + "]", 0, 1},
      {"[" + std::string(good).replace(good.find("[]"), 2, "[[0,1]]") + "]", 0, 1},
      {"[" + std::string(good).replace(good.find("[]"), 2, "[[5,1,9]]") + "]", 0, 1},
      {"[" + good + "] x", 0, 1},
      {"{\"jobs\":[]}", 0, 1},
      {"not json", 0, 1},
      // A partial file that is not the target's own is never trusted.
      {"[" + std::string(good).replace(good.find("/p/n.part"), 9, "/etc/passwd") + "]", 0, 5},
  };
  TempDir dir;
  for (const auto& c : cases) {
    testing::write_file(dir.path() / "downloads.json", c.text);
    auto loaded = load_downloads(dir.path(), dir.path() / "downloads.json");
    EXPECT_EQ(loaded->jobs.size(), c.jobs) << c.text;
    EXPECT_EQ(loaded->next_id, c.next_id) << c.text;
  }
  testing::write_file(dir.path() / "downloads.json", "[" + good + "]");
  auto loaded = load_downloads(dir.path(), dir.path() / "downloads.json");
  EXPECT_EQ(loaded->jobs[0]->referer, std::nullopt);
  EXPECT_EQ(loaded->jobs[0]->total, std::nullopt);
  EXPECT_EQ(loaded->jobs[0]->error, std::nullopt);

  testing::write_file(dir.path() / "downloads.json", "not json");
  loaded = load_downloads(dir.path(), dir.path() / "downloads.json");
  save_downloads(*loaded);
  EXPECT_EQ(testing::read_whole(dir.path() / "downloads.json"), "[]");
}

TEST(ListFile, PrivateWindowsKeepNoFile) {
  TempDir dir;
  auto manager = load_downloads(dir.path(), std::nullopt);
  manager->jobs.push_back(make_job(1, dir.path(), JobState::Paused));
  save_downloads(*manager);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ListFile, ConcurrentSavesNeverInterleave) {
  TempDir dir;
  auto manager = std::make_shared<DownloadManager>();
  manager->list_path = dir.path() / "downloads.json";
  for (std::uint64_t i = 1; i <= 50; ++i) manager->jobs.push_back(make_job(i, dir.path(), JobState::Paused));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      if (fs::exists(*manager->list_path) && load_downloads(dir.path(), manager->list_path)->jobs.size() != 50) ++bad;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w)
    writers.emplace_back([&] {
      for (int i = 0; i < 40; ++i) save_downloads(*manager);
    });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(load_downloads(dir.path(), manager->list_path)->jobs.size(), 50u);
}

// A browser killed while it saves: the list on disk stays readable.
TEST(ListFile, KilledSaveLeavesAReadableList) {
  TempDir dir;
  auto self = os::executable_path();
  ASSERT_TRUE(self);
  for (int round = 0; round < 4; ++round) {
    os::SpawnOptions options;
    options.extra_env = {"KELVARIN_DL_CHILD=save-loop", "KELVARIN_DL_LIST=" + (dir.path() / "downloads.json").string()};
    auto pid = os::spawn_process(*self, {}, options);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(testing::wait_for_file(dir.path() / "downloads.json"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 25 * round));
    ::kill(*pid, SIGKILL);
    int status = 0;
    ::waitpid(*pid, &status, 0);
    auto loaded = load_downloads(dir.path(), dir.path() / "downloads.json");
    EXPECT_EQ(loaded->jobs.size(), 300u) << "round " << round;
  }
}

}  // namespace
}  // namespace kelvarin::downloads
