#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::base {

// Members without a default carry "{}" so that designated initializers may
// skip them without GCC 12 warning.
struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::string user_agent{};
  // One limit for the whole exchange: connecting, sending, receiving and
  // reading the body. Zero means no limit.
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connect_timeout{0};  // 0: bounded by `timeout` only
  // Fails the exchange once no byte has moved for this long (whole
  // seconds, rounded up); a slow but moving body never trips it. 0: off.
  std::chrono::milliseconds idle_timeout{0};
  // 0 means redirects are not followed (the 3xx answer is returned).
  int max_redirects = 0;
  // Bodies longer than this fail with `BodyTooLarge`; 0 means no limit.
  std::size_t max_body_bytes = 0;
  // When set, environment proxies are ignored and the request goes direct.
  bool no_proxy = true;
  // Explicit proxy ("host:port"), used when `no_proxy` is false.
  std::string proxy{};
  // Only http and https are followed on redirects.
  bool https_and_http_only = true;
  // For tests against a loopback server with a self-signed certificate.
  std::string ca_file{};
  bool verify_tls = true;
  // Raised by another thread to abandon the exchange (within about a
  // second, also while waiting on a silent peer); it then fails with
  // `Cancelled`.
  std::shared_ptr<const std::atomic<bool>> cancel{};
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers{};  // names in lower case
  std::string body{};
  std::string final_url{};  // after redirects
  int redirects = 0;

  // First header of that (case-insensitive) name, or empty.
  std::string header(std::string_view name) const;
};

enum class HttpErrorKind {
  InvalidUrl,
  Connect,
  Timeout,
  TooManyRedirects,
  BodyTooLarge,
  Tls,
  Protocol,
  Cancelled,
  Other
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  std::string message{};
};

// Starts the HTTP library and its TLS library now (http_fetch does so on
// first use). Exit work that must run before their own exit clean-up is
// registered after this call.
void http_global_init();

// Performs one request on its own curl handle: safe from any thread. Only
// http and https addresses are fetched; a URL, method or header holding a
// line break is refused before anything is sent. Exit cancels the fetches
// under way and waits for them, so that none outlives the TLS library;
// from then on a fetch fails with `Cancelled`.
std::expected<HttpResponse, HttpError> http_fetch(const HttpRequest& request);

}  // namespace kelvarin::base
