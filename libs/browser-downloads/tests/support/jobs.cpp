/*
 * Lets tests follow downloads that run on the manager's own threads. Everything rests on polling:
 * wait_until repeats a condition every 5 ms, and the other helpers build that condition from
 * snapshots and from each job's running flag. Where both locks are held, the manager's is taken
 * before the job's.
 */
#include "support/jobs.h"

#include <thread>

namespace kelvarin::downloads::testing {

TransferTuning quick_tuning() {
  TransferTuning t;
  t.connect_timeout = std::chrono::milliseconds(3000);
  t.head_timeout = std::chrono::milliseconds(3000);
  t.stall_timeout = std::chrono::milliseconds(400);
  t.retry_base = std::chrono::milliseconds(5);
  t.checkpoint_interval = std::chrono::milliseconds(200);
  return t;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

std::optional<JobSnapshot> snapshot_of(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id) {
  for (auto& s : download_snapshots(manager))
    if (s.id == id) return s;
  return std::nullopt;
}

bool job_running(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id) {
  std::lock_guard lock(manager->mutex);
  for (auto& job : manager->jobs) {
    if (job->id != id) continue;
    std::lock_guard job_lock(job->mutex);
    return job->running;
  }
  return false;
}

JobSnapshot wait_for_state(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id, JobState state,
                           std::chrono::milliseconds limit) {
  wait_until(
      [&] {
        // The state can change before the job's thread has ended, so both are checked. After a
        // timeout the caller gets the latest snapshot, or an empty one for an unknown id, and must
        // look at its state.
        auto s = snapshot_of(manager, id);
        return s && s->state == state && !job_running(manager, id);
      },
      limit);
  return snapshot_of(manager, id).value_or(JobSnapshot{});
}

bool wait_for_file(const std::filesystem::path& path) {
  return wait_until([&] { return std::filesystem::exists(path); });
}

void stop_all(const std::shared_ptr<DownloadManager>& manager) {
  for (auto& s : download_snapshots(manager)) cancel_download(manager, s.id);
  wait_until(
      [&] {
        // The copied pointers keep the jobs alive while they are checked one by one without the
        // manager's lock.
        std::vector<std::shared_ptr<DownloadJob>> jobs;
        {
          std::lock_guard lock(manager->mutex);
          jobs = manager->jobs;
        }
        for (auto& job : jobs) {
          std::lock_guard lock(job->mutex);
          if (job->running) return false;
        }
        return true;
      },
      std::chrono::seconds(20));
  // Job threads hold the manager until their very last step.
  wait_until([&] { return manager.use_count() == 1; }, std::chrono::seconds(20));
}

}  // namespace kelvarin::downloads::testing
