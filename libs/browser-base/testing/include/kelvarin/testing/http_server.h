#pragma once

// A real HTTP/HTTPS server on 127.0.0.1 for tests: requests are answered by
// the handler on the server's own threads. Tests talk to it over loopback
// exactly as the browser talks to the web.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::testing {

// Members without a default carry "{}" so that designated initializers may
// skip them without GCC 12 warning.
struct TestRequest {
  std::string method{};
  std::string path{};                                          // without the query
  std::string query{};                                         // without "?"
  std::string target{};                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers{};  // names in lower case
  std::string body{};
  std::string header(std::string_view name) const;
};

struct TestResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // Milliseconds to wait before answering (for time-out tests).
  int delay_ms = 0;
  // With `chunk_delay_ms`, the headers go out at once and the body follows
  // in pieces of `chunk_bytes`, each after that pause (slow-body tests).
  int chunk_delay_ms = 0;
  std::size_t chunk_bytes = 1;
  // Sent with chunked transfer coding, without a Content-Length.
  bool chunked = false;
  // Of a body sent in pieces: runs on the server's thread before the last
  // piece goes out, and may block (a test holds the page's end until it
  // has done what must come while the page loads).
  std::function<void()> before_last_piece{};
};

using TestHandler = std::function<TestResponse(const TestRequest&)>;

struct TlsFiles {
  std::string cert_file{};  // PEM, self-signed for "localhost" and 127.0.0.1
  std::string key_file{};
};

// Makes (once per process) a self-signed certificate for localhost/127.0.0.1
// with openssl and returns its files.
const TlsFiles& test_tls_files();

class HttpTestServer {
 public:
  // Starts listening on 127.0.0.1 on a free port; `tls` serves HTTPS with
  // `test_tls_files()`.
  explicit HttpTestServer(TestHandler handler, bool tls = false);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" (or https), without a trailing slash.
  std::string base_url() const;
  // Every request seen so far, in arrival order.
  std::vector<TestRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A free TCP port on 127.0.0.1 at the moment of the call, outside the range
// the kernel hands out by itself.
std::uint16_t free_loopback_port();

}  // namespace kelvarin::testing
