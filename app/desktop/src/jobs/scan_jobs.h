// The jobs group of the application core: the work that runs on threads of
// its own (scans, the vault, filter refresh, extensions) and how it is
// started from the window's records. It includes only state and common.
//
// The Shield's scan jobs: one launcher for every file scan (completed
// downloads, picked files, the files of a folder scan), the paced folder
// scan, and the file picker. Each runs on a thread of its own and hands its
// outcome back through a shared list under its own lock.
#pragma once

#include "state/shield_state.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvarin/shield/file_scan.h"
#include "kelvarin/shield/verdict.h"
#include "common/worker_jobs.h"

namespace kelvarin::app {

inline constexpr std::size_t kFolderScanLimit = 400;
inline constexpr std::string_view kPickerTitle = "Choose a file to scan";

// Starts a "shield-scan" thread; a thread that cannot start drops the scan
// silently and lowers the count again.
// `answer` is the second opinion a batch run already gave for the file.
void start_file_scan(const ScanShared& shared, std::filesystem::path file, std::optional<std::uint64_t> download_id,
                     std::string source, bool use_defender, bool auto_quarantine,
                     std::optional<shield::DefenderResult> answer = std::nullopt);

// The folder's own regular files, in the order the system lists them, at
// most `limit`. Links are never listed, whatever they point at, so a scan
// (and its quarantine) never reaches outside the folder.
std::vector<std::filesystem::path> list_regular_files(const std::filesystem::path& folder,
                                                      std::size_t limit = kFolderScanLimit);

// Starts each listed file's scan once at most one scan is running. The
// second opinion is asked once per batch of files, not once per file.
std::expected<void, std::string> start_folder_scan(const ScanShared& shared, std::filesystem::path folder,
                                                   bool use_defender, bool auto_quarantine);

// Every call opens its own dialog; the chosen path lands in `picked`.
std::expected<void, std::string> start_picker_scan(std::shared_ptr<PickedPaths> picked, const WorkerShared& workers,
                                                   FilePicker picker);

// The body of a scan thread (for tests that run it in place).
FileScanResult scan_file_job(const std::filesystem::path& file, std::optional<std::uint64_t> download_id,
                             std::string_view source, bool use_defender, bool auto_quarantine,
                             const std::filesystem::path& quarantine_folder, const shield::ScanServices& services,
                             const std::optional<shield::DefenderResult>& answer = std::nullopt);

}  // namespace kelvarin::app
