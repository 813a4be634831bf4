#pragma once

// The download manager's operations: the only way the application touches
// downloads. All run on the UI thread and never wait for a transfer.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelvarin/downloads/list_file.h"
#include "kelvarin/downloads/records.h"
#include "kelvarin/downloads/scheduler.h"

namespace kelvarin::downloads {

// The new job's id, or a message for the status line.
std::expected<std::uint64_t, std::string> add_download(const std::shared_ptr<DownloadManager>& manager,
                                                       DownloadRequest request);
bool pause_download(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id);
// Resume and retry.
bool resume_download(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id);
void cancel_download(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id);
void remove_download(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id, bool delete_file);
void clear_finished_downloads(const std::shared_ptr<DownloadManager>& manager);
std::vector<JobSnapshot> download_snapshots(const std::shared_ptr<DownloadManager>& manager);
std::filesystem::path download_folder(const std::shared_ptr<DownloadManager>& manager);
void set_download_folder(const std::shared_ptr<DownloadManager>& manager, const std::filesystem::path& folder);
std::filesystem::path default_download_folder();

}  // namespace kelvarin::downloads
