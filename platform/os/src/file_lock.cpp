#include "kelvarin/os/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvarin::os {

namespace {

// Locks belong to the open file description, not to the process: a second
// open() of the same file (here or elsewhere) cannot take it, and it goes away
// with the last descriptor, i.e. at release or when the process dies.
int lock_description(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  if (errno != EINVAL) return errno;
  // File systems without OFD locks still have flock, which is also per description.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  return errno;
}

}  // namespace

std::expected<FileLock, LockFailure> FileLock::acquire(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    int err = errno;
    return std::unexpected(
        LockFailure{LockError::OpenFailed, "Could not open lock file: " + path.string() + ": " + std::strerror(err)});
  }
  int err = lock_description(fd);
  if (err != 0) {
    ::close(fd);
    if (err == EAGAIN || err == EACCES || err == EWOULDBLOCK) {
      return std::unexpected(
          LockFailure{LockError::AlreadyLocked, "File is locked by another process or handle: " + path.string()});
    }
    return std::unexpected(
        LockFailure{LockError::OpenFailed, "Could not lock file: " + path.string() + ": " + std::strerror(err)});
  }
  return FileLock(fd, path);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) {
    // Closing the only descriptor of the description drops the lock.
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace kelvarin::os
