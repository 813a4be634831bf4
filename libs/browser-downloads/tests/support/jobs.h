#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "kelvarin/downloads/manager.h"

namespace kelvarin::downloads::testing {

// Short limits so retries and stalls fit a unit test.
TransferTuning quick_tuning();

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(8));
std::optional<JobSnapshot> snapshot_of(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id);
// Waits until the job has no thread and stands in `state`; returns its snapshot.
JobSnapshot wait_for_state(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id, JobState state,
                           std::chrono::milliseconds limit = std::chrono::seconds(8));
// Cancels every job and waits for every job thread to end (the caller holds
// the only other reference to the manager).
void stop_all(const std::shared_ptr<DownloadManager>& manager);
bool wait_for_file(const std::filesystem::path& path);
bool job_running(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id);

}  // namespace kelvarin::downloads::testing
