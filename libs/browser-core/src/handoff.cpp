#include "kelvarin/core/handoff.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "kelvarin/base/files.h"
#include "kelvarin/base/text.h"
#include "kelvarin/core/data_folder.h"

namespace fs = std::filesystem;

namespace kelvarin::core {

namespace {

constexpr const char* kQueueName = "open-url.queue";
constexpr std::size_t kMaxTaken = 8;

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0, end = 0, pos = 0;
    bool seen = false;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t cp = base::next_code_point(text, pos);
        if (!base::is_unicode_whitespace(cp)) {
            if (!seen) begin = at;
            seen = true;
            end = pos;
        }
    }
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string> select_addresses(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size() && out.size() < kMaxTaken) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_unicode_space(line);
        if (line.starts_with("http://") || line.starts_with("https://") || line == "kelvarin://home") {
            out.emplace_back(line);
        }
        start = nl + 1;
    }
    return out;
}

std::optional<std::string> read_queue(const fs::path& path) {
    auto text = base::read_file(path);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

}  // namespace

void queue_address_in_folder(const fs::path& profile_folder, std::string_view address) {
    std::string line;
    line.reserve(address.size() + 1);
    for (char c : address) {
        if (c != '\r' && c != '\n') line.push_back(c);
    }
    line.push_back('\n');
    // O_APPEND with one write per line: concurrent writers never interleave
    // inside a line.
    const int fd = ::open((profile_folder / kQueueName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void queue_address_for_running_instance(std::string_view profile_name, std::string_view address) {
    queue_address_in_folder(profile_folder(profile_name), address);
}

std::vector<std::string> take_queued_addresses(const fs::path& profile_folder) {
    const fs::path queue = profile_folder / kQueueName;
    // A missing, unreadable or undecodable queue is left where it is.
    auto first = read_queue(queue);
    if (!first) return {};

    // Rename before reading: a line appended after this point starts a new
    // queue for the next frame instead of being deleted unread.
    static std::atomic<unsigned> counter{0};
    const fs::path taken = profile_folder / (std::string(kQueueName) + ".taken-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter.fetch_add(1)));
    std::error_code ec;
    fs::rename(queue, taken, ec);
    if (ec) {
        fs::remove(queue, ec);
        return select_addresses(*first);
    }
    // The taken file holds at least what was read first; a line appended in
    // between is included.
    auto text = read_queue(taken);
    fs::remove(taken, ec);
    return select_addresses(text ? *text : *first);
}

void mark_fire_pending(const fs::path& profile_folder) {
    (void)base::write_file_atomic(profile_folder / "fire.pending", "1");
}

void apply_pending_fire(const fs::path& profile_folder) {
    std::error_code ec;
    const fs::path marker = profile_folder / "fire.pending";
    const auto st = fs::symlink_status(marker, ec);
    if (ec || st.type() == fs::file_type::not_found) return;
    fs::remove_all(profile_folder / "cache", ec);
    fs::remove_all(profile_folder / "engine", ec);
    fs::remove(profile_folder / "downloads.json", ec);
    fs::remove(marker, ec);
}

}  // namespace kelvarin::core
