// Bounded, non-blocking reads of an extension's own files (see extension_files.h).

#include "kelvarin/extensions/extension_files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::extensions {

// Reads a whole regular file into memory within a byte limit, or returns the end of a sentence
// saying why not, and offers a matching check by path that opens nothing.
std::expected<std::string, std::string> read_extension_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return std::unexpected(errno == ELOOP ? std::string("is a link")
                                          : std::string("could not be opened: ") + std::strerror(errno));
  struct stat st {};
  // fstat asks about the opened file itself, so swapping the path afterwards can't change what was
  // checked. A FIFO gets through the open and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("is not a regular file"));
  }
  // Checked before reserve, so a huge file costs no memory. A size of exactly max_bytes passes.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(std::string("is too large"));
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so it is saved first.
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::string("could not be read: ") + std::strerror(err));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return std::unexpected(std::string("is too large"));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat st {};
  // lstat doesn't follow links, so a link to a regular file gives false.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace kelvarin::extensions
