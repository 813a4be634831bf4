#pragma once

// Real servers on loopback for the download tests: nginx with a generated
// configuration, and a small server of our own that misbehaves on demand.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::downloads::testing {

// A fresh folder under /tmp, removed with everything in it.
using kelvarin::testing::TempDir;

// Deterministic bytes for test files.
std::string pattern_bytes(std::size_t size, std::uint32_t seed = 1);
std::string sha256_hex(std::string_view bytes);
std::string file_sha256(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_whole(const std::filesystem::path& path);

std::uint16_t free_port();

// nginx serving `root` over http on one port and https on another.
// "/limited/..." serves the same files at `limit_rate` per connection.
// "/to-http/..." redirects (over https) to the same path over http.
class NginxServer {
 public:
  struct Options {
    std::string limit_rate = "2m";
    std::string extra_locations;  // verbatim nginx config inside the http server
  };
  explicit NginxServer(std::filesystem::path root, Options options);
  explicit NginxServer(std::filesystem::path root) : NginxServer(std::move(root), Options{}) {}
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::string http_url(std::string_view path) const;
  std::string https_url(std::string_view path) const;
  // The certificate the https port presents (for the client's trust).
  std::filesystem::path ca_file() const;
  std::uint16_t http_port() const { return http_port_; }
  std::filesystem::path access_log() const;

 private:
  TempDir dir_;
  std::filesystem::path root_;
  std::uint16_t http_port_ = 0, https_port_ = 0;
  int pid_ = -1;
};

struct FaultRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The first and last byte of "Range: bytes=a-b" (last absent for "a-").
  std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> range() const;
};

// Members without a default carry "{}" so designated initializers may skip them.
struct FaultReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // Content-Length is added unless the body is close-delimited or the
  // headers already carry one.
  bool close_delimited = false;
  // Close the connection after this many body bytes.
  std::optional<std::size_t> close_after{};
  // Stop sending for `stall_ms` after `stall_after` body bytes.
  std::optional<std::size_t> stall_after{};
  int stall_ms = 0;
};

// The answer to a GET for `content`, honouring a single Range like a server should.
FaultReply content_reply(const std::string& content, const FaultRequest& request,
                         std::optional<std::string> etag = std::nullopt);

using FaultHandler = std::function<FaultReply(const FaultRequest&)>;

// HTTP/1.1 on 127.0.0.1, one thread per connection, one answer per connection.
class FaultServer {
 public:
  explicit FaultServer(FaultHandler handler);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::uint16_t port() const { return port_; }
  // host is "127.0.0.1" or "localhost": two hosts for one server.
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  std::vector<FaultRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_stopped(int ms);

  FaultHandler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;  // guards requests_, workers_
  std::condition_variable stopped_;
  std::vector<FaultRequest> requests_;
  std::vector<std::thread> workers_;
};

}  // namespace kelvarin::downloads::testing
