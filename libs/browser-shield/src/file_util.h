#pragma once

// Small pieces the scan, its checks and the quarantine share: the detail text
// of an I/O failure, an owned descriptor, and a membership test on a list.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvarin::shield {

// The system's message, then " (os error N)".
inline std::string os_detail(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}
inline std::string os_detail(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Closes on every path out.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

inline bool one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::ranges::find(set, value) != set.end();
}

}  // namespace kelvarin::shield
