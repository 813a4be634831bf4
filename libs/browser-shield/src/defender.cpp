// The ClamAV second opinion: finding the scanner, one scan under a time
// limit, and reading its printed answer.

#include "kelvarin/shield/defender.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "kelvarin/base/text.h"
#include "kelvarin/os/process.h"

namespace kelvarin::shield {

namespace {

bool is_plain_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable_file(const std::filesystem::path& path) {
  return is_plain_file(path) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_program(std::string_view search_path, std::string_view name) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view folder = search_path.substr(start, end - start);
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// clamscan without any signature file only prints an error, so it does not
// count as a scanner.
bool has_database(const ScannerSetup& setup) {
  static constexpr std::string_view kinds[] = {".cvd", ".cld", ".cud", ".hdb", ".hsb", ".ndb", ".ldb", ".mdb", ".msb"};
  auto is_database = [](const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    for (std::string_view kind : kinds) {
      if (ext == kind) return true;
    }
    return false;
  };
  if (setup.database.empty()) return false;
  std::error_code ec;
  if (std::filesystem::is_regular_file(setup.database, ec)) return is_database(setup.database);
  for (std::filesystem::directory_iterator it(setup.database, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_database(it->path())) return true;
  }
  return false;
}

// A short PING on the daemon's socket: a stale socket file or a daemon still
// loading its database does not answer, and then clamscan does the work.
bool daemon_answers(const std::filesystem::path& socket_path) {
  if (socket_path.empty()) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = socket_path.string();
  if (text.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    static constexpr char ping[] = "zPING";  // "z" commands end with a NUL
    if (::send(fd, ping, sizeof(ping), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(ping))) {
      struct pollfd p {
        fd, POLLIN, 0
      };
      char reply[16] = {};
      if (::poll(&p, 1, 1000) > 0 && ::recv(fd, reply, sizeof(reply) - 1, 0) >= 4) {
        answered = std::strncmp(reply, "PONG", 4) == 0;
      }
    }
  }
  ::close(fd);
  return answered;
}

}  // namespace

ScannerSetup system_scanner_setup() {
  ScannerSetup setup;
  const char* path = std::getenv("PATH");
  setup.search_path = path ? path : "/usr/local/bin:/usr/bin:/bin";
  setup.clamd_socket = "/run/clamav/clamd.ctl";
  setup.database = "/var/lib/clamav";
  return setup;
}

std::optional<DefenderScanner> find_defender_scanner(const ScannerSetup& setup) {
  if (auto clamd = find_program(setup.search_path, "clamdscan"); clamd && daemon_answers(setup.clamd_socket)) {
    return DefenderScanner{*clamd, true};
  }
  if (auto clamscan = find_program(setup.search_path, "clamscan"); clamscan && has_database(setup)) {
    return DefenderScanner{*clamscan, false};
  }
  return std::nullopt;
}

std::vector<std::string> defender_arguments(const DefenderScanner& scanner, const ScannerSetup& setup,
                                            std::span<const std::filesystem::path> files) {
  std::vector<std::string> args{"--no-summary"};
  if (scanner.daemon) {
    // clamd runs as its own user; passing our descriptor lets it read a
    // file in a folder only we may open.
    args.push_back("--fdpass");
    if (!setup.clamd_config.empty()) args.push_back("--config-file=" + setup.clamd_config.string());
  } else if (!setup.database.empty()) {
    args.push_back("--database=" + setup.database.string());
  }
  args.push_back("--");
  for (const std::filesystem::path& file : files) args.push_back(file.string());
  return args;
}

std::vector<std::string> defender_arguments(const DefenderScanner& scanner, const ScannerSetup& setup,
                                            const std::filesystem::path& file) {
  return defender_arguments(scanner, setup, std::span(&file, 1));
}

std::vector<DefenderResult> read_defender_output(std::string_view output,
                                                 std::span<const std::filesystem::path> files) {
  // The scanners print a path as the bytes they were given, so the lookup
  // is on raw bytes: a name that is not UTF-8 still finds its file.
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < files.size(); ++i) index.emplace(files[i].native(), i);
  std::vector<DefenderResult> results(files.size(), DefenderUnavailable{});
  bool answered = false;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    // The longest path before a ": " owns the line, so a file name that
    // itself holds ": OK" cannot answer for a shorter one.
    std::optional<std::size_t> owner;
    std::size_t verdict_at = 0;
    for (std::size_t colon = line.find(": "); colon != std::string_view::npos; colon = line.find(": ", colon + 1)) {
      if (auto it = index.find(line.substr(0, colon)); it != index.end()) {
        owner = it->second;
        verdict_at = colon + 2;
      }
    }
    if (!owner) continue;
    answered = true;
    const std::string verdict = base::sanitize_utf8(line.substr(verdict_at));
    const std::string_view rest = base::trim_unicode_whitespace(verdict);
    DefenderResult& result = results[*owner];
    if (std::holds_alternative<DefenderThreatFound>(result)) continue;  // the first named threat wins
    if (rest.ends_with(" FOUND")) {
      std::string_view name = base::trim_unicode_whitespace(rest.substr(0, rest.size() - 6));
      if (!name.empty()) result = DefenderThreatFound{std::string(name)};
    } else if (rest == "OK" || rest == "Empty file" || rest == "Empty file.") {
      // An empty file holds nothing a signature could match.
      result = DefenderClean{};
    }
    // "Excluded", an ERROR line, anything else: no opinion on this file,
    // and nothing wrong with the scanner itself.
  }
  if (!answered) defender_disabled().store(true);
  return results;
}

DefenderResult read_defender_output(std::string_view output, const std::filesystem::path& file) {
  return read_defender_output(output, std::span(&file, 1)).front();
}

std::vector<DefenderResult> defender_scan_batch(std::span<const std::filesystem::path> files,
                                                const ScannerSetup& setup) {
  std::vector<DefenderResult> results(files.size(), DefenderUnavailable{});
  if (files.empty()) return results;
  auto scanner = find_defender_scanner(setup);
  if (!scanner) return results;
  std::vector<std::filesystem::path> full;
  full.reserve(files.size());
  for (const std::filesystem::path& file : files) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    full.push_back(ec ? file : std::move(absolute));
  }
  const auto limit = setup.time_limit + std::chrono::seconds(static_cast<long>(files.size()) - 1);
  auto run = os::run_process(scanner->program, defender_arguments(*scanner, setup, full),
                             os::SpawnOptions{.capture_output = true}, limit);
  if (!run) {
    // A scan that ran out of time says nothing about the next file.
    if (!run.error().timed_out) defender_disabled().store(true);
    return results;
  }
  return read_defender_output(run->output, full);
}

DefenderResult defender_scan(const std::filesystem::path& file, const ScannerSetup& setup) {
  return defender_scan_batch(std::span(&file, 1), setup).front();
}

std::atomic<bool>& defender_disabled() {
  static std::atomic<bool> disabled{false};
  return disabled;
}

SecondOpinionState defender_state(const ScannerSetup& setup) {
  if (defender_disabled().load()) return SecondOpinionState::TurnedOff;
  struct Cached {
    std::string search_path;
    std::filesystem::path clamd_socket;
    std::filesystem::path database;
    std::chrono::steady_clock::time_point checked_at;
    SecondOpinionState state = SecondOpinionState::NotInstalled;
  };
  // Guarded by `mutex`; the UI thread is the only caller in practice.
  static std::mutex mutex;
  static std::optional<Cached> cached;
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  const bool same = cached && cached->search_path == setup.search_path && cached->clamd_socket == setup.clamd_socket &&
                    cached->database == setup.database;
  if (!same || now - cached->checked_at > std::chrono::seconds(10)) {
    std::error_code ec;
    const bool clamdscan = find_program(setup.search_path, "clamdscan").has_value();
    const bool clamscan = find_program(setup.search_path, "clamscan").has_value();
    SecondOpinionState state = SecondOpinionState::NotInstalled;
    if ((clamdscan && std::filesystem::exists(setup.clamd_socket, ec)) || (clamscan && has_database(setup))) {
      state = SecondOpinionState::Available;
    } else if (clamdscan || clamscan) {
      state = SecondOpinionState::NoDatabase;
    }
    cached = Cached{setup.search_path, setup.clamd_socket, setup.database, now, state};
  }
  return cached->state;
}

bool defender_available(const ScannerSetup& setup) { return defender_state(setup) == SecondOpinionState::Available; }

std::string defender_status_line(SecondOpinionState state) {
  switch (state) {
    case SecondOpinionState::Available: return defender_status_line(true);
    case SecondOpinionState::NotInstalled: return std::string(kSecondOpinionName) + ": not installed on this computer.";
    case SecondOpinionState::NoDatabase:
      return std::string(kSecondOpinionName) + ": installed, but it has no virus signatures yet.";
    case SecondOpinionState::TurnedOff:
      return std::string(kSecondOpinionName) + ": turned off for this session after it failed to run.";
  }
  return defender_status_line(false);
}

std::string defender_status_line(bool available) {
  return std::string(kSecondOpinionName) +
         (available ? ": available as a second opinion." : ": not active on this computer.");
}

}  // namespace kelvarin::shield
