#pragma once

// The result of a file scan, the only two ways a check adds to it, the
// one-line summary the window shows, the Shield's process-wide counters and
// the risky-extension table that several checks share.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/shield/warning_level.h"

namespace kelvarin::shield {

struct Finding {
  std::string text;                            // one whole English sentence for the user
  WarningLevel level = WarningLevel::Warning;  // never None

  friend bool operator==(const Finding&, const Finding&) = default;
};

struct FileVerdict {
  std::vector<Finding> findings;            // in the order the scan added them
  std::string sha256;                       // 64 lower-case hex digits of every byte
  std::uint64_t size = 0;                   // as the file system reported it at open
  WarningLevel level = WarningLevel::None;  // the highest level among findings

  friend bool operator==(const FileVerdict&, const FileVerdict&) = default;
};

// Nothing removes a finding or lowers the level, so `level` stays the highest.
void add_warning(FileVerdict& verdict, std::string text);
void add_danger(FileVerdict& verdict, std::string text);

// "No threats found." without findings, else the last finding of the highest level.
std::string verdict_summary(const FileVerdict& verdict);

// Process-wide, never stored; changed only by atomic increments from any thread.
struct ShieldCounters {
  std::atomic<std::uint64_t> files_scanned{0};
  std::atomic<std::uint64_t> file_threats_found{0};
  std::atomic<std::uint64_t> dangerous_sites_blocked{0};
  std::atomic<std::uint64_t> risky_pages_flagged{0};
};
ShieldCounters& shield_counters();

// Lower case, without the dot, in table order.
inline constexpr std::string_view kRiskyExtensions[] = {
    "exe", "scr", "com", "pif", "bat",    "cmd",         "ps1",  "psm1", "vbs", "vbe",  "js",
    "jse", "wsf", "wsh", "hta", "msi",    "msp",         "msix", "appx", "jar", "lnk",  "reg",
    "dll", "cpl", "sys", "inf", "gadget", "application", "iso",  "img",  "vhd", "vhdx", "one"};

// `extension` without the dot; ASCII case is folded.
bool is_risky_extension(std::string_view extension);

}  // namespace kelvarin::shield
