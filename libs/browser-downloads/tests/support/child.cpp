// The test binary doubles as a browser process that the tests start and
// kill: with KELVARIN_DL_CHILD set it runs that role instead of the tests.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <cstdlib>
#include <string>
#include <thread>

#include "kelvarin/downloads/manager.h"
#include "support/jobs.h"

namespace kelvarin::downloads::testing {
namespace {

[[noreturn]] void save_loop(const std::string& list) {
  auto manager = std::make_shared<DownloadManager>();
  manager->list_path = list;
  for (std::uint64_t id = 1; id <= 300; ++id) {
    auto job = std::make_shared<DownloadJob>(id);
    job->url = "http://127.0.0.1/file-" + std::to_string(id);
    job->final_url = job->url;
    job->file_name = "file-" + std::to_string(id) + " with a longer name to make the list bigger";
    job->path = "/tmp/none/" + job->file_name;
    job->part_path = job->path.string() + ".part";
    job->state = JobState::Paused;
    job->segments.push_back(std::make_shared<JobSegment>(0, id, 1000));
    manager->jobs.push_back(job);
  }
  for (;;) save_downloads(*manager);
}

// Short retries, but progress is written to the list as often as in the browser.
std::shared_ptr<DownloadManager> open_list(const std::string& list, const std::string& folder) {
  auto manager = load_downloads(folder, list);
  manager->tuning = quick_tuning();
  manager->tuning.checkpoint_interval = TransferTuning{}.checkpoint_interval;
  return manager;
}

[[noreturn]] void download(const std::string& list, const std::string& folder, const std::string& url) {
  auto manager = open_list(list, folder);
  DownloadRequest request;
  request.url = url;
  request.connections = 4;
  auto id = add_download(manager, request);
  if (!id) _exit(3);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// A restarted browser whose user resumes what the list holds.
[[noreturn]] void resume(const std::string& list, const std::string& folder) {
  auto manager = open_list(list, folder);
  for (const auto& s : download_snapshots(manager)) resume_download(manager, s.id);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Downloads each address (separated by blanks) into a small disk of its own,
// a tmpfs of 8 MiB mounted at `folder` in a mount namespace that ends with
// this process, and writes one line per address to `result`: the state, the
// size of the file left behind and the error. Exits 4 when it may not mount.
[[noreturn]] void small_disk(const std::string& folder, const std::string& urls, const std::string& result) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8m") != 0)
    _exit(4);
  auto manager = load_downloads(folder, std::nullopt);
  manager->tuning = quick_tuning();
  manager->tuning.keep_free = 1024 * 1024;
  std::ofstream out(result);
  std::istringstream list(urls);
  for (std::string url; list >> url;) {
    DownloadRequest request;
    request.url = url;
    auto id = add_download(manager, request);
    if (!id) _exit(3);
    wait_until(
        [&] {
          auto s = snapshot_of(manager, *id);
          return s && (s->state == JobState::Completed || s->state == JobState::Failed) && !job_running(manager, *id);
        },
        std::chrono::seconds(20));
    auto s = snapshot_of(manager, *id).value();
    std::error_code ec;
    auto size = std::filesystem::file_size(s.path, ec);
    out << job_state_name(s.state) << "|" << (ec ? 0 : size) << "|" << s.error.value_or("") << "\n";
  }
  out.close();
  _exit(0);
}

const int hook = [] {
  const char* role = std::getenv("KELVARIN_DL_CHILD");
  if (!role) return 0;
  std::string list = std::getenv("KELVARIN_DL_LIST") ? std::getenv("KELVARIN_DL_LIST") : "";
  if (std::string(role) == "save-loop") save_loop(list);
  if (std::string(role) == "download")
    download(list, std::getenv("KELVARIN_DL_FOLDER"), std::getenv("KELVARIN_DL_URL"));
  if (std::string(role) == "resume") resume(list, std::getenv("KELVARIN_DL_FOLDER"));
  if (std::string(role) == "small-disk")
    small_disk(std::getenv("KELVARIN_DL_FOLDER"), std::getenv("KELVARIN_DL_URL"), std::getenv("KELVARIN_DL_RESULT"));
  _exit(2);
}();

}  // namespace
}  // namespace kelvarin::downloads::testing
