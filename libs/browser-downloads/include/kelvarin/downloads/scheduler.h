#pragma once

#include <memory>

#include "kelvarin/downloads/records.h"

namespace kelvarin::downloads {

// At most this many jobs run at once.
inline constexpr std::size_t kMostRunningJobs = 4;

// Gives free slots to queued jobs in list order, then writes the list.
void start_queued_jobs(const std::shared_ptr<DownloadManager>& manager);

// The body of a job thread: runs the transfer and records how it ended.
void run_download_job(std::shared_ptr<DownloadJob> job, std::shared_ptr<DownloadManager> manager);

}  // namespace kelvarin::downloads
