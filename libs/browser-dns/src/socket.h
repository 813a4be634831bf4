#pragma once

// A thin layer over POSIX sockets for the proxy.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::dns::net {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_ = -1;
};

// strerror text followed by " (os error N)".
std::string os_error_text(int err);

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

std::expected<Fd, std::string> listen_loopback_v4(std::uint16_t& port_out);
std::expected<Fd, std::string> connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout);
// The operating system's resolver; its failure text on error.
std::expected<std::vector<SocketAddress>, std::string> system_resolve(const std::string& host, std::uint16_t port);

// Zero means no time-out.
bool set_receive_timeout(int fd, std::chrono::milliseconds timeout);
void set_no_delay(int fd);
// Sends everything, never raising SIGPIPE; false on an error or a send of 0 bytes.
bool send_all(int fd, std::string_view bytes);
// recv that retries on EINTR: bytes read, 0 at the end, -1 on error or time-out.
long receive(int fd, char* buffer, std::size_t size);

}  // namespace kelvarin::dns::net
