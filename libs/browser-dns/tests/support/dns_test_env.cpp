/*
 * Gives tests real network peers: an unbound process answering DNS over HTTPS, an in-process HTTP
 * origin, and curl as a client, with small socket helpers around them. The unbound constructor
 * writes a certificate and a configuration into its temporary folder, spawns the process and
 * returns only once a TCP connect succeeds. The origin has one accept thread that hands each
 * connection to a worker thread; they share a stop flag, and a mutex guards the recorded bytes.
 * Shutdown runs the same way down: the destructor joins the accept thread, which first joins its
 * workers.
 */
#include "dns_test_env.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "kelvarin/os/process.h"

namespace kelvarin::dns::testing {

namespace {

// The port is left at zero, so the kernel picks an unused one at bind and getsockname reads it
// back. The socket is closed before returning so that unbound can bind the number itself.
std::uint16_t pick_free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

void run_or_throw(const std::string& program, const std::vector<std::string>& args) {
  os::SpawnOptions opts;
  // Captured so that the exception below can carry the tool's own message.
  opts.capture_output = true;
  const auto r = os::run_process(program, args, opts, std::chrono::seconds(20));
  if (!r || r->exit_code != 0) {
    throw std::runtime_error(program + " failed: " + (r ? r->output : r.error().message));
  }
}

}  // namespace

UnboundDoh::UnboundDoh(const std::vector<std::string>& local_data, const std::vector<std::string>& extra) {
  const std::string d = dir_.path().string();
  // The certificate is self-signed, so cert.pem is also the trust anchor that ca_file() hands out.
  // The key is left unencrypted because unbound loads it with nobody there to type a passphrase,
  // and the IP entry is what lets a client verify the address in url().
  run_or_throw("/usr/bin/openssl",
               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                d + "/key.pem", "-out", d + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:site.test"});
  port_ = pick_free_port();
  std::ofstream conf(d + "/unbound.conf");
  // Giving https-port the same number as the interface makes that listener speak DNS over HTTPS.
  // The iterator module alone leaves out DNSSEC validation, so unsigned test records are answered.
  conf << "server:\n"
       << "  interface: 127.0.0.1@" << port_ << "\n"
       << "  https-port: " << port_ << "\n"
       << "  tls-service-key: \"" << d << "/key.pem\"\n"
       << "  tls-service-pem: \"" << d << "/cert.pem\"\n"
       << "  do-not-query-localhost: yes\n"
       << "  do-ip6: no\n"
       << "  username: \"\"\n  chroot: \"\"\n  directory: \"" << d << "\"\n  pidfile: \"\"\n"
       << "  use-syslog: no\n  logfile: \"" << d << "/unbound.log\"\n  verbosity: 1\n"
       << "  num-threads: 1\n  so-reuseport: no\n  incoming-num-tcp: 200\n"
       << "  access-control: 127.0.0.0/8 allow\n"
       << "  module-config: \"iterator\"\n"
       // Everything outside the listed names is answered here: no query ever leaves the machine.
       << "  local-zone: \".\" static\n";
  // Both loops must run while the "server:" clause is still open; "remote-control:" below starts a
  // new clause.
  for (const auto& e : extra) conf << "  " << e << "\n";
  for (const auto& r : local_data) conf << "  local-data: \"" << r << "\"\n";
  conf << "remote-control:\n  control-enable: no\n";
  // Flushes the file before unbound is started, which could otherwise read a truncated
  // configuration.
  conf.close();

  // setpriv makes unbound die with this process, even when a time-out
  // kills the test before its destructor runs; it then execs unbound in
  // place, so the pid is unbound's own.
  const auto pid = os::spawn_process(
      "/usr/bin/setpriv", {"--pdeathsig", "KILL", "--", "/usr/sbin/unbound", "-d", "-c", d + "/unbound.conf"});
  if (!pid) throw std::runtime_error("unbound did not start: " + pid.error().message);
  pid_ = *pid;
  // A started process is not yet a listening one, so connects are retried until one succeeds or
  // the default 5 seconds pass.
  const bool up = eventually([&] {
    const int fd = connect_loopback(port_);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  });
  if (!up) {
    // The destructor does not run when a constructor throws, so the process has to be ended here.
    stop();
    std::ifstream log(d + "/unbound.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    throw std::runtime_error("unbound did not listen: " + text);
  }
}

UnboundDoh::~UnboundDoh() { stop(); }

// May be called repeatedly: resetting the pid makes a later call, such as the destructor's, do
// nothing.
void UnboundDoh::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    (void)os::wait_process(pid_);
    pid_ = -1;
  }
}

std::string UnboundDoh::url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/dns-query"; }
std::string UnboundDoh::ca_file() const { return (dir_.path() / "cert.pem").string(); }

Origin::Origin(Mode mode, bool ipv6, std::size_t stream_bytes) : mode_(mode), stream_bytes_(stream_bytes) {
  listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage ss{};
  socklen_t len;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listener_, 512) != 0) {
    throw std::runtime_error("origin could not listen");
  }
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  // Started last, once the listener and port are set, because the thread uses the object at once.
  accept_thread_ = std::thread([this] {
    std::vector<std::thread> workers;
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // Tested before the descriptor, since the shutdown that ends the loop makes accept fail and
      // a failed accept would otherwise just be retried.
      if (stopping_.load()) {
        if (fd >= 0) ::close(fd);
        break;
      }
      if (fd < 0) continue;
      std::size_t index;
      {
        // Slots are handed out by this one thread, so received() lists connections in accept
        // order. Workers keep an index, not a reference, because the vector may move its strings
        // as it grows.
        std::lock_guard lock(mutex_);
        index = received_.size();
        received_.emplace_back();
      }
      connections_.fetch_add(1);
      open_.fetch_add(1);
      workers.emplace_back([this, fd, index] { serve(fd, index); });
    }
    for (auto& w : workers) w.join();
  });
}

// The flag must be set before the shutdown wakes accept, or the loop would go on. The listener is
// closed only after the join, so its number cannot be reused while accept still holds it.
Origin::~Origin() {
  stopping_.store(true);
  ::shutdown(listener_, SHUT_RDWR);
  accept_thread_.join();
  ::close(listener_);
}

void Origin::serve(int fd, std::size_t index) {
  std::string got;
  char buf[4096];
  bool head_done = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 100 ms so that an idle connection still notices the stop flag.
    const int r = ::poll(&p, 1, 100);
    if (stopping_.load()) break;
    if (r <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    {
      std::lock_guard lock(mutex_);
      received_[index] = got;
    }
    if (head_done || mode_ == Mode::Silent) continue;
    const auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    // Wait for a declared body too, so that the record holds it.
    const auto cl = got.find("Content-Length: ");
    // Example: "POST / HTTP/1.1", then "Content-Length: 5", puts the blank line at offset 34, so
    // 34 + 4 + 5 = 43 bytes are awaited.
    if (cl != std::string::npos && cl < end &&
        got.size() < end + 4 + std::stoul(got.substr(cl + 16, got.find("\r\n", cl) - cl - 16))) {
      continue;
    }
    head_done = true;
    if (mode_ == Mode::EchoHead) {
      const std::string body = got.substr(0, end + 4);
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      send_bytes(fd, reply);
      break;
    }
    const std::string head_reply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(stream_bytes_) + "\r\nConnection: close\r\n\r\n";
    if (!send_bytes(fd, head_reply)) break;
    const std::string chunk(65536, 'x');
    std::size_t left = stream_bytes_;
    while (left > 0 && !stopping_.load()) {
      // A stream of 100000 bytes goes out as 65536 and then 34464.
      const std::size_t n2 = std::min(left, chunk.size());
      if (!send_bytes(fd, chunk.substr(0, n2))) break;
      left -= n2;
    }
    break;
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  open_.fetch_sub(1);
}

std::vector<std::string> Origin::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

CurlResult run_curl(const std::vector<std::string>& args) {
  // curl's own limit of 15 seconds is shorter than the 20 given to run_process, so a slow transfer
  // normally ends with curl's exit code. A body "hello" with status 200 comes back as "hello", a
  // newline and "@@200".
  std::vector<std::string> all = {"--silent",   "--show-error", "--noproxy", "",
                                  "--max-time", "15",           "-w",        "\n@@%{http_code}"};
  all.insert(all.end(), args.begin(), args.end());
  os::SpawnOptions opts;
  opts.capture_output = true;
  const auto r = os::run_process("/usr/bin/curl", all, opts, std::chrono::seconds(20));
  if (!r) return CurlResult{-1, r.error().message};
  return CurlResult{r->exit_code, r->output};
}

// With only descriptors 0, 1 and 2 open, the listing shows four numbers and the result is 3.
int open_fd_count() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - 1;  // the directory stream itself
}

// The caller owns the returned descriptor and must close it.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_bytes(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // send may take only part of the data, so the offset advances by what was accepted.
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// The time-out restarts with every block, so it bounds silence and not the whole read. Whatever
// arrived is returned either way, and a receive error counts as closed.
std::string read_until_close(int fd, int timeout_ms, bool* closed) {
  std::string out;
  char buf[8192];
  if (closed) *closed = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return out;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string read_exactly(int fd, std::size_t n, int timeout_ms) {
  std::string out;
  char buf[8192];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) break;
    // Capped at what is still missing, so later bytes stay in the socket for the next read: for n
    // = 10000 the first call asks for 8192 and, if that is filled, the next for 1808.
    const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

}  // namespace kelvarin::dns::testing
