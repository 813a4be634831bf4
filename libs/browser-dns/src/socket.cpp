/*
 * Wraps the POSIX calls for opening a loopback listener, resolving and connecting to a peer, and
 * moving bytes. Functions that return a socket or addresses report failure as error text. A new
 * socket belongs to an Fd from the moment it exists, so an early return closes it. system_resolve
 * yields the addresses that connect_with_timeout takes, and the connected socket comes back in
 * blocking mode.
 */
#include "socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvarin::dns::net {

void Fd::reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Without this, a second reset or the destructor could close a number the system has since
    // given to another file.
    fd_ = -1;
  }
}

std::string os_error_text(int err) {
  char buf[256] = {};
  // The GNU strerror_r may return a static string and leave buf untouched, so the returned pointer
  // is the one to use.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::expected<Fd, std::string> listen_loopback_v4(std::uint16_t& port_out) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one, and port_out
  // is written on success only.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The text is built before fd is destroyed, so closing the socket cannot change errno first.
    return std::unexpected(os_error_text(errno));
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return std::unexpected(os_error_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  port_out = ntohs(addr.sin_port);
  return fd;
}

std::expected<Fd, std::string> connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) {
  Fd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(os_error_text(errno));
    pollfd p{fd.get(), POLLOUT, 0};
    int n;
    do { n = ::poll(&p, 1, static_cast<int>(timeout.count())); } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(os_error_text(errno));
    // poll sets no errno when time runs out, so the code is supplied here.
    if (n == 0) return std::unexpected(os_error_text(ETIMEDOUT));
    int err = 0;
    socklen_t len = sizeof err;
    // A socket also becomes writable when the connect has failed; SO_ERROR holds the real result.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(os_error_text(errno));
    if (err != 0) return std::unexpected(os_error_text(err));
  }
  // A connect that succeeds at once gets here too. Left non-blocking, a later recv would fail
  // straight away instead of waiting for data.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error_text(errno));
  return fd;
}

std::expected<std::vector<SocketAddress>, std::string> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return std::unexpected(os_error_text(errno));
    return std::unexpected(std::string(::gai_strerror(rc)));
  }
  std::vector<SocketAddress> out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out;
}

bool set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // 1500 ms becomes 1 s and 500000 us; the remainder keeps tv_usec below one million.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

void set_no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may accept just part of the data, so the loop drops what was taken and sends the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long receive(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

}  // namespace kelvarin::dns::net
