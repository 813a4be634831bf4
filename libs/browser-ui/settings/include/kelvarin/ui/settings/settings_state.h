#pragma once
// The records the settings screen and the security page keep in the
// window's UI state: the slot a picker thread fills, and the copy of the
// Shield's state that the frame update takes for the security page.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvarin/shield/defender.h"
#include "kelvarin/shield/quarantine.h"
#include "kelvarin/shield/threat_lists.h"

namespace kelvarin::ui {

// One text handed from a worker to the UI thread; a later store replaces a
// value not yet taken. Shared by the UI state and every picker thread.
struct SharedTextSlot {
  std::mutex mutex;
  std::optional<std::string> value;  // guarded by mutex
};

// One finished file scan, as the security page lists it.
struct ScanLogEntry {
  std::string name;
  std::string detail;      // the verdict's summary, or why the scan failed
  std::uint64_t time = 0;  // Unix seconds
  std::uint8_t level = 0;  // 0 clean, 1 warning, 2 danger, 3 could not scan
};

// What the security page shows of the Shield, copied in by the frame update
// before the window is drawn. UI thread only.
struct ShieldSnapshot {
  std::vector<shield::QuarantineEntry> quarantine;  // newest first
  std::vector<ScanLogEntry> scan_log;               // oldest first, newest 200 kept
  shield::ThreatListStatus threat_lists;
  std::uint64_t files_scanned = 0;
  std::uint64_t file_threats_found = 0;
  std::uint64_t sites_blocked = 0;
  std::uint64_t pages_flagged = 0;
  std::size_t scans_running = 0;
  shield::SecondOpinionState second_opinion = shield::SecondOpinionState::NotInstalled;
};

}  // namespace kelvarin::ui
