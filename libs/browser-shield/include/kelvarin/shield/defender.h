#pragma once

// The second opinion on a downloaded file. On this platform it is ClamAV:
// clamdscan when a clamd socket answers, else clamscan, each started with an
// argument vector and read for three answers. The names keep the browser's
// own terms (`defender_*`); every text a user reads names ClamAV.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kelvarin::shield {

// The scanner's name as the user reads it.
inline constexpr std::string_view kSecondOpinionName = "ClamAV";

struct DefenderClean {
  friend bool operator==(const DefenderClean&, const DefenderClean&) = default;
};
struct DefenderThreatFound {
  std::string name;  // as the scanner printed it, trimmed
  friend bool operator==(const DefenderThreatFound&, const DefenderThreatFound&) = default;
};
struct DefenderUnavailable {
  friend bool operator==(const DefenderUnavailable&, const DefenderUnavailable&) = default;
};
using DefenderResult = std::variant<DefenderClean, DefenderThreatFound, DefenderUnavailable>;

// Where to look for ClamAV. The system setup is the usual Debian layout; tests
// and the bench point it at their own database and daemon.
struct ScannerSetup {
  std::string search_path{};                     // like PATH: folders joined with ':'
  std::filesystem::path clamd_socket{};          // empty: never ask a daemon
  std::filesystem::path clamd_config{};          // handed to clamdscan when set
  std::filesystem::path database{};              // clamscan's --database; empty: its own default
  std::chrono::milliseconds time_limit{90'000};  // one scan, start to answer
};
ScannerSetup system_scanner_setup();

struct DefenderScanner {
  std::filesystem::path program;
  bool daemon = false;  // clamdscan talking to a running clamd
  friend bool operator==(const DefenderScanner&, const DefenderScanner&) = default;
};

// clamdscan when its socket answers a PING, else clamscan (with a database
// present), else nothing. Searches anew on every call.
std::optional<DefenderScanner> find_defender_scanner(const ScannerSetup& setup = system_scanner_setup());

// The argument vector of one scan; the files come last, after "--".
std::vector<std::string> defender_arguments(const DefenderScanner& scanner, const ScannerSetup& setup,
                                            std::span<const std::filesystem::path> files);
std::vector<std::string> defender_arguments(const DefenderScanner& scanner, const ScannerSetup& setup,
                                            const std::filesystem::path& file);

// Reads a scanner's printed text, one answer per file, in the order given.
// Each "<file>: <answer>" line belongs to the file whose path (its raw bytes)
// is the longest one before a ": ". "<name> FOUND" wins, then "OK" or "Empty
// file" is Clean; "Excluded", an ERROR or anything else leaves that file
// Unavailable. Only an output that answers for none of the files (the scanner
// could not start its work) switches the second opinion off for the run.
std::vector<DefenderResult> read_defender_output(std::string_view output, std::span<const std::filesystem::path> files);
DefenderResult read_defender_output(std::string_view output, const std::filesystem::path& file);

// Blocks for at most the setup's time limit; a scanner still running then is
// killed with everything it started, and reaped.
DefenderResult defender_scan(const std::filesystem::path& file, const ScannerSetup& setup = system_scanner_setup());

// Files asked in one scanner run: loading the signatures once is most of a
// run's cost. The whole batch gets the time limit plus one second per file.
inline constexpr std::size_t kDefenderBatchFiles = 128;
std::vector<DefenderResult> defender_scan_batch(std::span<const std::filesystem::path> files,
                                                const ScannerSetup& setup = system_scanner_setup());

// Set when a scanner could not be started or answered in a way we cannot
// read; never cleared during a run. Any thread reads and sets it.
std::atomic<bool>& defender_disabled();

// What the security page tells about the second opinion.
enum class SecondOpinionState {
  Available,
  NotInstalled,  // neither clamscan nor clamdscan
  NoDatabase,    // a scanner, but no signatures to scan with (and no daemon)
  TurnedOff,     // it failed to run during this run
};

// For the security page, every frame. The answer is kept for 10 seconds (per
// setup), so a frame never lists folders, and it never opens the daemon's socket.
SecondOpinionState defender_state(const ScannerSetup& setup = system_scanner_setup());
bool defender_available(const ScannerSetup& setup = system_scanner_setup());

// The security page's line about the second opinion.
std::string defender_status_line(SecondOpinionState state);
std::string defender_status_line(bool available);

}  // namespace kelvarin::shield
