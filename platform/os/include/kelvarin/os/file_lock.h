#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kelvarin::os {

enum class LockError { AlreadyLocked, OpenFailed };

struct LockFailure {
  LockError kind = LockError::OpenFailed;
  std::string message{};
};

// An exclusive lock on a file (created when missing), held until this object
// is destroyed or the process ends. It is an open-file-description lock, so a
// second open in this process fails just like one in another process.
class FileLock {
 public:
  static std::expected<FileLock, LockFailure> acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  void release();
  bool held() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace kelvarin::os
