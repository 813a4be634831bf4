/*
 * Replaces a file as a whole or reads one into a string, using POSIX calls so that each failure
 * can carry its errno text. The write path goes through a temporary file in the target's folder:
 * create, copy permissions, write, fsync, close, rename, then fsync the folder. That order
 * matters, since the rename must not expose bytes that are not yet on disk. The read path checks
 * its size limit before reading and again for each block.
 */
#include "kelvarin/base/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvarin::base {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

Error file_error(std::string_view what, const std::filesystem::path& path, int err) {
  return Error{std::string(what) + ": " + path.string() + ": " + errno_text(err)};
}

// A name no other writer picks: pid, a per-process counter and random bits.
std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  unsigned random_bits = 0;
  // GRND_NONBLOCK keeps this from waiting for the kernel's entropy pool; if no bytes come, a stack
  // address fills the field, and pid and counter still tell writers apart.
  if (getrandom(&random_bits, sizeof(random_bits), GRND_NONBLOCK) != sizeof(random_bits)) {
    random_bits = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&random_bits));
  }
  // The longest suffix is 36 characters (an 11-character pid, a 10-digit counter, 8 hex digits,
  // three dots and ".tmp"), so 64 bytes cannot truncate it.
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), ".%d.%u.%08x.tmp", static_cast<int>(getpid()), counter.fetch_add(1),
                random_bits);
  return buffer;
}

bool write_all(int fd, std::string_view bytes, int& err) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes: if 4 of 10 go out, the next call starts at offset 4
    // with 6 left.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int close_keep_errno(int fd) {
  int saved = errno;
  int rc = ::close(fd);
  errno = saved;
  return rc;
}

}  // namespace

std::expected<void, Error> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  if (target.filename().empty()) {
    return std::unexpected(Error{"Cannot write a file without a name: " + target.string()});
  }
  std::filesystem::path folder = target.parent_path();
  // A bare name such as "notes.txt" has no parent path, and both the temporary name and the folder
  // flush below need a real folder.
  if (folder.empty()) folder = ".";

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    std::string name = ".";
    name += target.filename().string();
    name += unique_suffix();
    temp = folder / name;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL turns a name clash into EEXIST, which earns a new suffix, up to 16 tries; another
    // error would only repeat, so it ends the loop with errno intact.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(file_error("Could not create a temporary file", temp, errno));

  // `err` arrives by value, so the close and unlink here cannot overwrite the errno being
  // reported.
  auto fail = [&](std::string_view what, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(file_error(what, target, err));
  };

  // A rewrite keeps the permissions of the file it replaces (private files stay private).
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (::fchmod(fd, existing.st_mode & 07777) != 0) return fail("Could not set file permissions", errno);
  }

  int err = 0;
  if (!write_all(fd, bytes, err)) return fail("Could not write file", err);
  if (::fsync(fd) != 0) return fail("Could not flush file", errno);
  // Does not go through `fail`, which would close the descriptor a second time; Linux releases it
  // even when close reports an error.
  if (::close(fd) != 0) {
    int close_err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(file_error("Could not write file", target, close_err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int rename_err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(file_error("Could not replace file", target, rename_err));
  }

  // The rename itself is only durable once the folder's entry is on disk.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    int rc = ::fsync(dir_fd);
    int sync_err = errno;
    close_keep_errno(dir_fd);
    // EINVAL means the file system cannot sync a folder and is let pass. Any other error is
    // returned although the target already holds the new bytes.
    if (rc != 0 && sync_err != EINVAL) return std::unexpected(file_error("Could not flush folder", folder, sync_err));
  }
  return {};
}

std::expected<std::string, Error> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(file_error("Could not open file", path, errno));

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(file_error("Could not read file", path, err));
  }
  // Opening a folder read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return std::unexpected(file_error("Could not read file", path, EISDIR));
  }
  if (max_bytes != 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(Error{"File is too large: " + path.string()});
  }

  std::string out;
  if (S_ISREG(info.st_mode) && info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(file_error("Could not read file", path, err));
    }
    if (n == 0) break;
    // The size may change while reading (or be unknown for special files).
    if (max_bytes != 0 && out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return std::unexpected(Error{"File is too large: " + path.string()});
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace kelvarin::base
