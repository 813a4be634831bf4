// POSIX file steps for the vault folder (see file_io.h).

#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::vault::io {

// Reads whole files, prepares private folders and makes folder entries durable through direct
// system calls, handing failures back as errno values. Callers turn such a number into a sentence
// with os_error_text, where error 2 ends in "(os error 2)". The functions share no state. The
// folder sync belongs after the rename or file creation whose entry must survive a crash.
std::string os_error_text(int err) {
  char buffer[256];
  const char* text = ::strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::expected<std::vector<std::uint8_t>, ReadFailure> read_private_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReadFailure{errno});
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
    ::close(fd);
    return std::unexpected(ReadFailure{err});
  }
  // Read straight into the result; a file that grows meanwhile is read on.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    // A full buffer must grow first, since a read of zero bytes returns 0 and would pass for the
    // end of the file. With the spare byte a 32-byte file gets 33, reads 32, then sees the end
    // without growing.
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(ReadFailure{err});
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  ::close(fd);
  return bytes;
}

std::expected<void, int> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.value());
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::unexpected(errno);
  return {};
}

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  // Only ENOENT counts as absent; a path that cannot be examined, as with EACCES, is reported as
  // present.
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

int sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the rename itself stands.
  return err == EINVAL ? 0 : err;
}

}  // namespace kelvarin::vault::io
