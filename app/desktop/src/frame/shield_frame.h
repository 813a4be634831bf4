// The frame update's side of the Shield: the download list for the screens,
// the process-wide Shield switches, a scan for each download that completes
// while the window is open, the results of finished scans (scan lines, the
// scan log, the one notification, quarantined downloads leaving the list),
// scans of picked files, the quarantine list and the security page's data.
// UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvarin/core/settings.h"
#include "kelvarin/downloads/records.h"
#include "kelvarin/shield/quarantine.h"
#include "kelvarin/shield/threat_lists.h"
#include "kelvarin/ui/settings/settings_state.h"
#include "frame/ui_names.h"
#include "jobs/scan_jobs.h"

namespace kelvarin::app {

struct BrowserApp;

inline constexpr std::size_t kScanLogLimit = 200;
inline constexpr std::string_view kCheckingLine = "checking this file for threats\u2026";

// Kinds: 0 checking, 1 clean, 2 warning, 3 danger, 4 could not be scanned.
struct ScanLine {
  std::string text;
  std::uint8_t kind = 0;
  friend bool operator==(const ScanLine&, const ScanLine&) = default;
};

// ScanLogEntry (name, detail, time, status) is the security page's own record.

// What the security page shows, rebuilt every frame.
struct ShieldView {
  shield::ThreatListStatus lists;
  std::vector<shield::QuarantineEntry> quarantine;
  std::vector<ScanLogEntry> log;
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
  std::vector<ScanLogEntry> scan_log;                  // oldest first
  std::vector<shield::QuarantineEntry> quarantine_entries;
  std::optional<std::chrono::steady_clock::time_point> quarantine_read_at;
  ShieldView view;
};

// Whether a switched-on check reads the threat lists: site blocking and the
// scan of downloads. The feed fetches on its own only while one does.
bool threat_lists_in_use(const core::Settings& settings);

// The frame's Shield step.
void shield_frame_step(BrowserApp& app);

}  // namespace kelvarin::app
