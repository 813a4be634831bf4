#pragma once

// One GET for the download manager, following redirects itself. The body is
// streamed to a reader the caller gives, on the calling thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::downloads {

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds head_timeout{30000};
  std::chrono::milliseconds stall_timeout{30000};
  std::string ca_file;  // trust anchors instead of the system's (tests); empty uses the system's
  // The proxy every request goes through ("host:port", "http://host:port"...);
  // empty connects directly. Proxy variables of the environment never apply.
  std::string proxy;
};

// What the connections of one transfer share: name and TLS session caches.
// Safe to use from several threads at once.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  const HttpClientOptions& options() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// One thread's connection to the server, kept alive between its requests.
// Used by one thread at a time.
class HttpSession {
 public:
  // `receive_buffer`: the largest socket read, 16 KiB to 512 KiB.
  explicit HttpSession(HttpClient& client, std::size_t receive_buffer = 512 * 1024);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct RequestHeaders {
  std::string user_agent;
  std::optional<std::string> referer;
  std::optional<std::string> cookie;
};

struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;  // inclusive; none means to the end
};

// Names in lower case, in the order the server sent them.
struct HeaderMap {
  std::vector<std::pair<std::string, std::string>> entries;
  std::optional<std::string> find(std::string_view lower_name) const;
};

enum class BodyEnd : std::uint8_t {
  NotRead,  // no reader, or the reader refused the body
  Ended,    // the server finished the body
  Stopped,  // the reader stopped reading
  Failed,   // reading failed: `body_error`
};

struct DownloadAnswer {
  std::uint16_t status = 0;  // never a redirect status
  HeaderMap headers;
  std::string final_url;
  bool cookie_kept = true;  // the cookie was still sent, or none was given
  BodyEnd body_end = BodyEnd::NotRead;
  std::string body_error;
};

// Receives the final answer's body.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // The head of the final answer; false drops the body.
  virtual bool on_answer(const DownloadAnswer& answer) = 0;
  // A block of the body; false stops reading.
  virtual bool on_data(std::span<const char> bytes) = 0;
  // Polled at least every 100 ms, also while waiting on the server; true
  // abandons the request.
  virtual bool should_stop() = 0;
};

// Without a reader the body is not read at all. A request abandoned through
// `should_stop` before its head arrived fails with "The request was stopped".
std::expected<DownloadAnswer, std::string> open_http_request(HttpSession& session, std::string_view address,
                                                             const RequestHeaders& headers,
                                                             const std::optional<ByteRange>& range,
                                                             const std::optional<std::string>& if_range,
                                                             BodyReader* reader = nullptr);

}  // namespace kelvarin::downloads
