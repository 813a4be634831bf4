#pragma once

// "downloads.json": the download list as it survives a restart.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvarin/downloads/records.h"

namespace kelvarin::downloads {

// One job as stored, fields in the order of the file.
struct SavedJob {
  std::uint64_t id = 0;
  std::string url;
  std::string final_url;
  std::optional<std::string> referer;
  std::optional<std::string> user_agent;
  std::string file_name;
  std::filesystem::path path;
  std::filesystem::path part_path;
  JobState state = JobState::Queued;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  bool resumable = false;
  std::optional<std::string> etag;
  std::vector<std::array<std::uint64_t, 3>> segments;  // start, position, end
};

// Writes the whole list (nothing without a list path). Errors are ignored:
// the previous file stays whole and the next write tries again.
void save_downloads(DownloadManager& manager);

// The manager of a new window: `folder` for new jobs and the jobs read from
// `list_path` (none for a private window). An unreadable file gives an
// empty list. Unfinished jobs come back Paused.
std::shared_ptr<DownloadManager> load_downloads(const std::filesystem::path& folder,
                                                const std::optional<std::filesystem::path>& list_path);

}  // namespace kelvarin::downloads
