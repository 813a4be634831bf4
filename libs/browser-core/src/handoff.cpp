#include "kelvarin/core/handoff.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "kelvarin/base/files.h"
#include "kelvarin/base/internal_pages.h"
#include "kelvarin/base/text.h"
#include "kelvarin/core/data_folder.h"
#include "kelvarin/core/profile.h"

namespace fs = std::filesystem;

namespace kelvarin::core {

namespace {

constexpr const char* kQueueName = "open-url.queue";
constexpr const char* kTakenName = "open-url.queue.taken";
constexpr std::size_t kMaxTaken = 8;

std::vector<std::string> select_addresses(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size() && out.size() < kMaxTaken) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    // One line that does not decode (written by something else than our
    // writer) is skipped; it must not cost the lines around it.
    if (!base::is_valid_utf8(line)) continue;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::trim_unicode_whitespace(line);
    if (base::is_web_address(line) || line == base::kHomeAddress) { out.emplace_back(line); }
  }
  return out;
}

std::optional<std::string> read_queue(const fs::path& path) {
  auto text = base::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string read_all(int fd) {
  std::string read;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    read.append(buffer, static_cast<std::size_t>(n));
  }
  return read;
}

// A line cut short by a crash must not run into the next file's first.
void append_lines(std::string& text, std::string_view lines) {
  text += lines;
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
}

}  // namespace

// Writers and the reader coordinate with flock on the queue file itself:
// a writer appends only while it holds the lock and the file it opened is
// still the one named "open-url.queue"; the reader renames the queue to
// "open-url.queue.taken" and reads and deletes that file only while it holds
// the lock, so a writer that opened the old file either finishes first or
// notices and appends to the new queue. A taken file the reader could not
// lock yet, or left behind by a crash, is taken before the next queue.
void queue_address_in_folder(const fs::path& profile_folder, std::string_view address) {
  // The queue is UTF-8 text; an address that is not stays out of it.
  if (!base::is_valid_utf8(address)) return;
  std::string line;
  line.reserve(address.size() + 1);
  for (char c : address) {
    if (c != '\r' && c != '\n') line.push_back(c);
  }
  line.push_back('\n');
  const fs::path path = profile_folder / kQueueName;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX) != 0) {
      ::close(fd);
      return;
    }
    struct stat opened {
    }, named{};
    const bool current = ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
                         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    if (current) {
      const char* p = line.data();
      std::size_t left = line.size();
      while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
    if (current) return;
  }
}

void queue_address_for_running_instance(std::string_view profile_name, std::string_view address) {
  // The name comes from the command line; one that is no profile name
  // could point the queue outside the data folder.
  if (!is_valid_profile_name(profile_name)) return;
  queue_address_in_folder(profile_folder(profile_name), address);
}

namespace {

enum class Taken { Read, Busy };

// Reads and deletes the taken-over queue under its lock. `first` is what the
// queue held when it was taken over (none for a leftover); it stands in for a
// file that can no longer be opened. Busy: a writer still holds the lock.
Taken read_taken(const fs::path& taken, const std::optional<std::string>& first, std::string& text) {
  std::error_code ec;
  const int fd = ::open(taken.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Not a file we can read (a link, or gone): it would stop every
    // later queue, so it goes.
    fs::remove(taken, ec);
    if (first) append_lines(text, *first);
    return Taken::Read;
  }
  // A writer still finishing its line holds the lock; the UI thread does
  // not wait for it, the file is taken at a later call instead.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return Taken::Busy;
  }
  const std::string read = read_all(fd);
  // Unlinked before the lock goes, so a waiting writer sees the queue moved.
  fs::remove(taken, ec);
  ::close(fd);
  append_lines(text, read);
  return Taken::Read;
}

// When the queue cannot be moved aside (a folder stands where the taken file
// goes, say), it is read and emptied in place under the writers' lock, so a
// line being appended meanwhile is either read now or left for a later call.
// A queue that can be neither removed nor emptied yields nothing: returning
// its lines would open them again at every call.
void take_in_place(const fs::path& queue, std::string& text) {
  const int fd = ::open(queue.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  const std::string read = read_all(fd);
  std::error_code ec;
  const bool consumed = fs::remove(queue, ec) || ::ftruncate(fd, 0) == 0;
  ::close(fd);
  if (consumed) append_lines(text, read);
}

}  // namespace

std::vector<std::string> take_queued_addresses(const fs::path& profile_folder) {
  const fs::path queue = profile_folder / kQueueName;
  const fs::path taken = profile_folder / kTakenName;
  std::error_code ec;
  std::string text;
  // A queue taken over before but not read yet comes first: its lines were
  // queued before any of the current queue.
  if (fs::exists(fs::symlink_status(taken, ec))) {
    if (read_taken(taken, std::nullopt, text) == Taken::Busy) return {};
  }
  // A missing, unreadable or undecodable queue is left where it is.
  // Otherwise it is renamed before it is read: a line appended after that
  // starts a new queue instead of being deleted unread.
  const std::optional<std::string> first = read_queue(queue);
  if (first) {
    fs::rename(queue, taken, ec);
    if (ec) {
      take_in_place(queue, text);
    } else {
      (void)read_taken(taken, first, text);  // when busy, taken at a later call
    }
  }
  return select_addresses(text);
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
