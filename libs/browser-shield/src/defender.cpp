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
            struct pollfd p {fd, POLLIN, 0};
            char reply[16] = {};
            if (::poll(&p, 1, 1000) > 0 && ::recv(fd, reply, sizeof(reply) - 1, 0) >= 4) {
                answered = std::strncmp(reply, "PONG", 4) == 0;
            }
        }
    }
    ::close(fd);
    return answered;
}

// Unicode White_Space off both ends.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!base::is_unicode_whitespace(base::next_code_point(text, next))) break;
        begin = next;
    }
    text.remove_prefix(begin);
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t next = start;
        if (!base::is_unicode_whitespace(base::next_code_point(text, next)) || next != end) break;
        end = start;
    }
    return text.substr(0, end);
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
                                            const std::filesystem::path& file) {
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
    args.push_back(file.string());
    return args;
}

DefenderResult read_defender_output(std::string_view raw, const std::filesystem::path& file) {
    const std::string output = base::sanitize_utf8(raw);
    const std::string prefix = file.string() + ": ";
    bool clean = false;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        // The verdict stands after the path we gave, so a file name that
        // itself holds ": OK" cannot pose as one.
        if (!line.starts_with(prefix)) continue;
        std::string_view rest = trim(line.substr(prefix.size()));
        if (rest.ends_with(" FOUND")) {
            std::string_view name = trim(rest.substr(0, rest.size() - 6));
            if (!name.empty()) return DefenderThreatFound{std::string(name)};
        } else if (rest == "OK") {
            clean = true;
        }
    }
    if (clean) return DefenderClean{};
    defender_disabled().store(true);
    return DefenderUnavailable{};
}

DefenderResult defender_scan(const std::filesystem::path& file, const ScannerSetup& setup) {
    auto scanner = find_defender_scanner(setup);
    if (!scanner) return DefenderUnavailable{};
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(file, ec);
    if (ec) full = file;
    auto run = os::run_process(scanner->program, defender_arguments(*scanner, setup, full),
                               os::SpawnOptions{.capture_output = true}, setup.time_limit);
    if (!run) {
        // A scan that ran out of time says nothing about the next file.
        if (!run.error().timed_out) defender_disabled().store(true);
        return DefenderUnavailable{};
    }
    return read_defender_output(run->output, full);
}

std::atomic<bool>& defender_disabled() {
    static std::atomic<bool> disabled{false};
    return disabled;
}

bool defender_available(const ScannerSetup& setup) {
    if (defender_disabled().load()) return false;
    struct Cached {
        std::string search_path;
        std::filesystem::path clamd_socket;
        std::filesystem::path database;
        std::chrono::steady_clock::time_point checked_at;
        bool found = false;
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
        const bool found =
            (find_program(setup.search_path, "clamdscan") && std::filesystem::exists(setup.clamd_socket, ec)) ||
            (find_program(setup.search_path, "clamscan") && has_database(setup));
        cached = Cached{setup.search_path, setup.clamd_socket, setup.database, now, found};
    }
    return cached->found;
}

std::string defender_status_line(bool available) {
    return std::string(kSecondOpinionName) +
           (available ? ": available as a second opinion." : ": not active on this computer.");
}

}  // namespace kelvarin::shield
