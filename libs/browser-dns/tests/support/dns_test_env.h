#pragma once

// Real peers for the resolver and proxy tests: unbound serving DoH on
// loopback with a self-signed certificate, a small loopback origin server,
// and curl as the proxy's client.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::dns::testing {

// A fresh folder under /tmp, removed with its contents on destruction.
using kelvarin::testing::TempDir;

// unbound with its DNS-over-HTTPS listener on 127.0.0.1. Every name outside
// `local_data` is NXDOMAIN and nothing is ever asked upstream.
class UnboundDoh {
 public:
  // `local_data`: unbound "local-data" records, e.g. "a.test. 300 IN A 1.2.3.4".
  // `extra`: further server lines, e.g. `local-zone: "refused.test." refuse`.
  explicit UnboundDoh(const std::vector<std::string>& local_data, const std::vector<std::string>& extra = {});
  ~UnboundDoh();
  UnboundDoh(const UnboundDoh&) = delete;
  UnboundDoh& operator=(const UnboundDoh&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;  // https://127.0.0.1:PORT/dns-query
  // The certificate (also valid for "site.test" and "localhost").
  std::string ca_file() const;
  void stop();

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  int pid_ = -1;
};

// An HTTP origin on loopback. Each connection's bytes are recorded; the reply
// depends on the mode.
class Origin {
 public:
  enum class Mode {
    EchoHead,  // reads one head and answers 200 with the head as the body
    Silent,    // accepts and never sends; closes when the peer does
    Stream,    // after one head, sends `stream_bytes` bytes of body
  };
  explicit Origin(Mode mode, bool ipv6 = false, std::size_t stream_bytes = 0);
  ~Origin();
  std::uint16_t port() const { return port_; }
  // Raw bytes received on each connection so far.
  std::vector<std::string> received() const;
  int connections() const { return connections_.load(); }

 private:
  void serve(int fd, std::size_t index);
  Mode mode_;
  std::size_t stream_bytes_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};
  mutable std::mutex mutex_;  // guards received_
  std::vector<std::string> received_;
  std::thread accept_thread_;
};

struct CurlResult {
  int exit_code = -1;
  std::string output;  // body, then "\n@@" and curl's -w summary
};
// Runs curl with `args` (no shell), 20 s at most.
CurlResult run_curl(const std::vector<std::string>& args);

// Open descriptors of this process.
int open_fd_count();

// Connects to 127.0.0.1:port; -1 on failure.
int connect_loopback(std::uint16_t port);
// Sends all bytes (no SIGPIPE); reads until the peer closes or `timeout_ms`
// passes without data. `closed` tells which.
bool send_bytes(int fd, const std::string& bytes);
std::string read_until_close(int fd, int timeout_ms, bool* closed = nullptr);
// Reads exactly `n` bytes unless the peer closes or `timeout_ms` passes first.
std::string read_exactly(int fd, std::size_t n, int timeout_ms);

// Waits up to `timeout_ms` for `done()` to become true.
template <class F>
bool eventually(F done, int timeout_ms = 5000) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace kelvarin::dns::testing
