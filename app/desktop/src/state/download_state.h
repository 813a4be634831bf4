// The window's record of its downloads: the download manager, the
// quarantine folder and each download's scan, as the Shield reports it.
// UI thread; the manager is shared with its own threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "kelvarin/downloads/manager.h"
#include "kelvarin/shield/warning_level.h"

namespace kelvarin::app {

struct DownloadsState {
  std::shared_ptr<downloads::DownloadManager> manager;
  std::filesystem::path quarantine_folder;
  std::map<std::uint64_t, shield::ScanStatus> scan_statuses;  // by download id
  std::optional<std::uint64_t> notice_download;               // the download a "Downloading" notice is about
};

}  // namespace kelvarin::app
