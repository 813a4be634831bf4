// The window's record of the Shield: the handles its scan jobs share with
// the frame, the picked files, each download's scan line, the scan log,
// the quarantine list and what the security page shows. UI thread; the
// shared lists are guarded by their own locks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/desktop_tools.h"
#include "common/worker_jobs.h"
#include "kelvarin/shield/file_scan.h"
#include "kelvarin/shield/quarantine.h"
#include "kelvarin/shield/threat_lists.h"
#include "kelvarin/shield/verdict.h"
#include "kelvarin/shield/warning_level.h"
#include "kelvarin/ui/settings/settings_state.h"

namespace kelvarin::app {

struct QuarantineNotAttempted {
  friend bool operator==(const QuarantineNotAttempted&, const QuarantineNotAttempted&) = default;
};
struct Quarantined {
  friend bool operator==(const Quarantined&, const Quarantined&) = default;
};
struct QuarantineFailed {
  std::string text;
  friend bool operator==(const QuarantineFailed&, const QuarantineFailed&) = default;
};
using QuarantineOutcome = std::variant<QuarantineNotAttempted, Quarantined, QuarantineFailed>;

struct FileScanResult {
  std::optional<std::uint64_t> download_id;  // absent for picked and folder files
  std::string file_name;
  std::expected<shield::FileVerdict, std::string> outcome;
  QuarantineOutcome quarantine;
};

// Appended by scan jobs, taken whole by the frame update.
struct ScanResults {
  std::mutex mutex;
  std::vector<FileScanResult> items;  // guarded by mutex
};

// Appended by picker jobs, taken whole by the frame update.
struct PickedPaths {
  std::mutex mutex;
  std::vector<std::filesystem::path> items;  // guarded by mutex
};

// Shows the desktop's open-file dialog and waits; nothing when cancelled.
using FilePicker = std::function<std::optional<std::filesystem::path>(std::string_view title)>;
// The handles every scan job shares with the frame update.
struct ScanShared {
  std::filesystem::path quarantine_folder;
  std::shared_ptr<ScanResults> results = std::make_shared<ScanResults>();
  // Scans started and not yet finished; raised by the launcher, lowered by the job.
  std::shared_ptr<std::atomic<std::uint32_t>> running = std::make_shared<std::atomic<std::uint32_t>>(0);
  WorkerShared workers;
  shield::ScanServices services;        // the threat lists' hash lookup and the scanner setup
  std::chrono::milliseconds pace{100};  // how often a folder scan looks at `running`
};

inline constexpr std::size_t kScanLogLimit = 200;
inline constexpr std::string_view kCheckingLine = "checking this file for threats\u2026";

struct ScanLine {
  std::string text;
  shield::ScanStatus kind = shield::ScanStatus::Checking;
  friend bool operator==(const ScanLine&, const ScanLine&) = default;
};

// ui::ScanLogEntry (name, detail, time, status) is the security page's own record.

// What the security page shows, rebuilt every frame.
struct ShieldView {
  shield::ThreatListStatus lists;
  std::vector<shield::QuarantineEntry> quarantine;
  std::vector<ui::ScanLogEntry> log;
  std::uint64_t files_scanned = 0;
  std::uint64_t file_threats_found = 0;
  std::uint64_t dangerous_sites_blocked = 0;
  std::uint64_t risky_pages_flagged = 0;
  std::uint32_t running_scans = 0;
  shield::SecondOpinionState second_opinion = shield::SecondOpinionState::NotInstalled;
};

struct ShieldState {
  ScanShared scan;
  std::shared_ptr<PickedPaths> picked = std::make_shared<PickedPaths>();
  FilePicker picker = desktop_file_picker;
  bool downloads_marked = false;
  std::set<std::uint64_t> scanned_downloads;  // scans started, or never to be made
  // The words of each download's scan; the downloads page and pop-up are
  // shown them through UiState.download_scan_states.
  std::map<std::uint64_t, ScanLine> scan_lines;
  std::vector<ui::ScanLogEntry> scan_log;  // oldest first
  std::vector<shield::QuarantineEntry> quarantine_entries;
  std::optional<std::chrono::steady_clock::time_point> quarantine_read_at;
  ShieldView view;
};

}  // namespace kelvarin::app
