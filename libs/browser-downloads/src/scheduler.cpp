#include "kelvarin/downloads/scheduler.h"

#include <openssl/crypto.h>

#include <system_error>
#include <thread>

#include "kelvarin/downloads/list_file.h"
#include "kelvarin/downloads/transfer.h"

namespace kelvarin::downloads {

namespace fs = std::filesystem;

void start_queued_jobs(const std::shared_ptr<DownloadManager>& manager) {
  {
    std::lock_guard walk(manager->schedule_mutex);
    std::vector<std::shared_ptr<DownloadJob>> jobs;
    {
      std::lock_guard lock(manager->mutex);
      jobs = manager->jobs;
    }
    std::size_t running = 0;
    for (const auto& job : jobs) {
      std::lock_guard lock(job->mutex);
      if (job->running) ++running;
    }
    for (const auto& job : jobs) {
      if (running >= kMostRunningJobs) break;
      {
        std::lock_guard lock(job->mutex);
        if (job->state != JobState::Queued || job->running) continue;
        job->running = true;
      }
      manager->job_threads.fetch_add(1);
      std::thread(run_download_job, job, manager).detach();
      ++running;
    }
  }
  save_downloads(*manager);
}

void run_download_job(std::shared_ptr<DownloadJob> job, std::shared_ptr<DownloadManager> manager) {
  TransferTuning tuning;
  {
    std::lock_guard lock(manager->mutex);
    tuning = manager->tuning;
  }
  DownloadManager* list = manager.get();
  auto outcome = transfer_job(job, tuning, [list] { save_downloads(*list); });
  // This thread is detached, and a process may exit as soon as it sees the
  // job end. OpenSSL's per-thread state (made here by the first curl use,
  // or by a TLS probe) is released now: left to the thread's exit it would
  // race the exit's global cleanup, which crashed the process.
  OPENSSL_thread_stop();
  // A cancel (or removal) that arrived while the transfer failed or paused
  // still wins: this thread is the only one that may delete the files.
  if (job->control.load() == JobControl::Cancel && !(outcome && *outcome == TransferOutcome::Finished))
    outcome = TransferOutcome::Cancelled;
  {
    std::lock_guard lock(job->mutex);
    job->running = false;
    job->speed = 0;
    job->eta_seconds.reset();
    if (outcome) {
      switch (*outcome) {
        case TransferOutcome::Finished: job->state = JobState::Completed; break;
        case TransferOutcome::Paused: job->state = JobState::Paused; break;
        case TransferOutcome::Cancelled: {
          job->state = JobState::Cancelled;
          std::error_code ec;
          if (fs::symlink_status(job->part_path, ec).type() == fs::file_type::regular) fs::remove(job->part_path, ec);
          break;
        }
      }
    } else {
      job->state = JobState::Failed;
      job->error = outcome.error();
    }
  }
  save_downloads(*manager);
  start_queued_jobs(manager);
  manager->job_threads.fetch_sub(1);
}

}  // namespace kelvarin::downloads
