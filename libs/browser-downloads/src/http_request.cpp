/*
 * Runs GET requests through libcurl and follows redirects itself, so that each hop's address and
 * cookie can be judged before anything is sent. open_http_request() checks and builds the header
 * lines, then calls perform() once per hop. perform() drives the transfer, while on_header() and
 * on_body() fill a Hop and pass the answer and its bytes to the caller's BodyReader. What the Hop
 * holds at the end decides between an error, another hop and a DownloadAnswer. A session keeps its
 * curl handles from request to request, and sessions of one client share DNS results and TLS
 * sessions.
 */
#include "kelvarin/downloads/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "kelvarin/base/text.h"
#include "kelvarin/base/time.h"
#include "kelvarin/base/url.h"

namespace kelvarin::downloads {

namespace {

// Counts the first request too, so at most seven redirects are followed; an eighth answer that
// redirects again is an error.
constexpr int kMostRequests = 8;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (!((c >= 32 && c <= 126) || c == '\t')) return false;
  return true;
}

// A line break inside a value would start a header of its own, and a zero byte would cut the line
// short where it is passed on as a C string.
bool is_safe_header_value(std::string_view text) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

}  // namespace

// Names are stored in lower case, so `lower_name` has to be lower case to match. When a header is
// repeated, the first one wins.
std::optional<std::string> HeaderMap::find(std::string_view lower_name) const {
  for (const auto& [name, value] : entries)
    if (name == lower_name) return value;
  return std::nullopt;
}

struct HttpClient::Impl {
  HttpClientOptions options;
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own enum, so a DNS lookup doesn't
  // wait for a thread that is using the TLS sessions.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->locks[data].unlock(); }
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  init_curl_once();
  impl_->options = std::move(options);
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// Sessions must be destroyed before their client: they hold a plain pointer to its Impl, and
// libcurl does not free a share that a handle still uses.
HttpClient::~HttpClient() {
  if (impl_->share) curl_share_cleanup(impl_->share);
}

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

struct HttpSession::Impl {
  HttpClient::Impl* client = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::size_t receive_buffer = 512 * 1024;
};

HttpSession::HttpSession(HttpClient& client, std::size_t receive_buffer) : impl_(std::make_unique<Impl>()) {
  impl_->client = &client.impl();
  // Sizes outside 16 KiB to 512 KiB move to the nearer bound, so a wish for 1 MiB gives 512 KiB.
  impl_->receive_buffer = std::clamp<std::size_t>(receive_buffer, 16 * 1024, 512 * 1024);
  impl_->easy = curl_easy_init();
  impl_->multi = curl_multi_init();
}

HttpSession::~HttpSession() {
  if (impl_->easy) curl_easy_cleanup(impl_->easy);
  if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

namespace {

// One request and its answer, without following redirects.
struct Hop {
  // Null when only the head is wanted; the transfer then ends at the blank line after the headers.
  BodyReader* reader = nullptr;
  DownloadAnswer answer;
  int status = 0;
  HeaderMap headers;
  bool head_done = false;
  // Set when the reader accepts the answer. Until then body bytes are refused and the stall limit
  // doesn't run.
  bool deliver = false;
  bool reader_stopped = false;
  std::int64_t last_data_ms = 0;
};

// Called by libcurl once for each header line. Returning anything but `n` makes libcurl abort the
// transfer, which is used here on purpose to end a hop early.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (hop->head_done) return n;  // trailers
  // A status line begins a new head, so headers of an interim answer don't mix with those of the
  // answer after it.
  if (line.starts_with("HTTP/")) {
    hop->headers.entries.clear();
    hop->status = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // "HTTP/1.1 206 Partial Content" gives 206: digits are read from the first space up to the
      // next character that isn't one.
      for (std::size_t i = space + 1; i < line.size() && base::is_ascii_digit(line[i]); ++i)
        hop->status = hop->status * 10 + (line[i] - '0');
    }
    return n;
  }
  if (line.empty()) {
    if (hop->status < 200) return n;  // an interim answer; the real one follows
    hop->head_done = true;
    hop->answer.status = static_cast<std::uint16_t>(hop->status);
    hop->answer.headers = hop->headers;
    // The body of a redirect is of no use, so the transfer is cut here. perform() looks at
    // `head_done` and the status before curl's result, so this abort isn't taken for a failure.
    if (is_redirect(hop->status) || !hop->reader) return 0;
    hop->deliver = hop->reader->on_answer(hop->answer);
    // Starts the stall clock. Left at 0, it would make the first check in perform() see a very
    // long silence.
    hop->last_data_ms = base::monotonic_millis();
    return hop->deliver ? n : 0;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  hop->headers.entries.emplace_back(base::ascii_lowercase(base::trim_ascii_whitespace(line.substr(0, colon))),
                                    std::string(base::trim_ascii_whitespace(line.substr(colon + 1))));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::size_t n = size * count;
  if (!hop->deliver) return 0;
  hop->last_data_ms = base::monotonic_millis();
  // The flag tells a reader that has had enough from a real failure, since libcurl reports a write
  // error for both.
  if (!hop->reader->on_data(std::span<const char>(data, n))) {
    hop->reader_stopped = true;
    return 0;
  }
  return n;
}

// Prefers the detailed text libcurl left in the buffer and falls back to the general one for the
// code when the buffer is empty.
std::string curl_message(CURLcode code, const char* buffer) {
  if (buffer && buffer[0]) {
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  return curl_easy_strerror(code);
}

enum class HopEnd { Answer, Redirect };

// Sends one request and blocks until it ends, is stopped or runs out of time. Without a complete
// head the result is an error; once there is one, later trouble is reported in the answer's
// `body_end` instead, so the caller still gets status and headers.
std::expected<HopEnd, std::string> perform(HttpSession::Impl& s, Hop& hop, const std::string& url,
                                           const std::vector<std::string>& header_lines) {
  const HttpClientOptions& opt = s.client->options;
  CURL* easy = s.easy;
  curl_slist* list = nullptr;
  for (const auto& line : header_lines) list = curl_slist_append(list, line.c_str());

  // Clears the text of an earlier request on this session, which could otherwise be reported for
  // this one.
  s.error_buffer[0] = 0;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Redirect targets have their scheme checked in open_http_request(); for the first address this
  // option is what sets the limit.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(s.receive_buffer));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s.error_buffer);
  curl_easy_setopt(easy, CURLOPT_SHARE, s.client->share);
  if (!opt.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, opt.ca_file.c_str());
  // An empty text switches off libcurl's use of http_proxy, ALL_PROXY and
  // the like: a download goes where the browser's own setting says.
  curl_easy_setopt(easy, CURLOPT_PROXY, opt.proxy.c_str());

  curl_multi_add_handle(s.multi, easy);
  const std::int64_t started = base::monotonic_millis();
  std::string timeout_error;
  bool stopped = false;
  int still_running = 1;
  for (;;) {
    if (curl_multi_perform(s.multi, &still_running) != CURLM_OK) break;
    // Tested before should_stop(), so a transfer that has just completed counts as ended, not as
    // stopped.
    if (!still_running) break;
    if (hop.reader && hop.reader->should_stop()) {
      stopped = true;
      break;
    }
    std::int64_t now = base::monotonic_millis();
    // Measured from the start of this hop, so it covers connecting as well as the headers, and
    // every redirect gets the full time again.
    if (!hop.head_done && now - started > opt.head_timeout.count()) {
      timeout_error = "The server did not answer in time";
      break;
    }
    // Measures the gap since the last piece of body, not the whole duration: a slow server may
    // take hours as long as it keeps sending.
    if (hop.deliver && now - hop.last_data_ms > opt.stall_timeout.count()) {
      timeout_error = "The server stopped sending data";
      break;
    }
    // Wakes on network activity or after 100 ms, so a stop or a timeout is noticed even while the
    // server is silent.
    curl_multi_poll(s.multi, nullptr, 0, 100, nullptr);
  }
  CURLcode result = CURLE_OK;
  if (!still_running) {
    int left = 0;
    // The transfer's own result comes only through this message queue; curl_multi_perform()
    // reports just the state of the multi handle.
    while (CURLMsg* msg = curl_multi_info_read(s.multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
  }
  curl_multi_remove_handle(s.multi, easy);
  // The easy handle lives on in the session, so it must let go of the list before the list is
  // freed.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);

  if (!hop.head_done) {
    if (!timeout_error.empty()) return std::unexpected(timeout_error);
    if (stopped) return std::unexpected(std::string("The request was stopped"));
    if (result != CURLE_OK) return std::unexpected(curl_message(result, s.error_buffer));
    return std::unexpected(std::string("The server sent no answer"));
  }
  if (is_redirect(hop.status)) return HopEnd::Redirect;
  // The order of these tests matters: a refused answer or a stopping reader also leaves an error
  // in `result`, which must not turn into Failed.
  if (!hop.deliver) {
    hop.answer.body_end = BodyEnd::NotRead;
  } else if (!timeout_error.empty()) {
    hop.answer.body_end = BodyEnd::Failed;
    hop.answer.body_error = timeout_error;
  } else if (stopped || hop.reader_stopped) {
    hop.answer.body_end = BodyEnd::Stopped;
  } else if (result == CURLE_OK) {
    hop.answer.body_end = BodyEnd::Ended;
  } else {
    hop.answer.body_end = BodyEnd::Failed;
    hop.answer.body_error = curl_message(result, s.error_buffer);
  }
  return HopEnd::Answer;
}

}  // namespace

// Only a bad address, a bad header value, a failed redirect or a missing head gives an error. A
// status such as 404 is an answer like any other, left to the reader and the caller to judge.
std::expected<DownloadAnswer, std::string> open_http_request(HttpSession& session, std::string_view address,
                                                             const RequestHeaders& headers,
                                                             const std::optional<ByteRange>& range,
                                                             const std::optional<std::string>& if_range,
                                                             BodyReader* reader) {
  auto parsed = base::parse_url(address);
  if (!parsed) return std::unexpected(parsed.error().message);
  base::Url current = *parsed;
  // Kept apart from `current`, which changes with each redirect, because the cookie rule compares
  // against the first host.
  const bool first_has_host = current.has_host();
  const std::string first_host(current.hostname());

  std::vector<std::string> fixed;
  auto add = [&](std::string_view name, std::string_view value) -> bool {
    if (!is_safe_header_value(value)) return false;
    fixed.push_back(std::string(name) + ": " + std::string(value));
    return true;
  };
  bool ok = add("User-Agent", headers.user_agent) && add("Accept", "*/*") &&
            // Byte ranges and sizes are of the stored bytes only without a coding.
            add("Accept-Encoding", "identity") && (!headers.referer || add("Referer", *headers.referer));
  // Cookie and If-Range are checked up front although they are added later, so a bad value fails
  // before anything is sent.
  if (!ok || (headers.cookie && !is_safe_header_value(*headers.cookie)) ||
      (if_range && !is_safe_header_value(*if_range)))
    return std::unexpected(std::string("Invalid header value"));

  std::vector<std::string> tail;
  if (range) {
    // Both ends are inclusive: first 1000 and last 1999 ask for 1000 bytes as "bytes=1000-1999".
    // Without a last byte, "bytes=1000-" asks for everything from there on.
    std::string value = "Range: bytes=" + std::to_string(range->first) + "-";
    if (range->last) value += std::to_string(*range->last);
    tail.push_back(std::move(value));
    // With If-Range a server whose file has changed sends the whole new file with status 200
    // instead of a part that wouldn't fit the old bytes.
    if (if_range) tail.push_back("If-Range: " + *if_range);
  }

  // Never reset within a call: after going from host A to B and back to A, the cookie stays off.
  bool cookie_dropped = false;
  for (int request = 0; request < kMostRequests; ++request) {
    std::vector<std::string> lines = fixed;
    if (headers.cookie && !cookie_dropped) lines.push_back("Cookie: " + *headers.cookie);
    lines.insert(lines.end(), tail.begin(), tail.end());

    // A fresh Hop for each request, so no status, header or flag of the redirect before it carries
    // over.
    Hop hop;
    hop.reader = reader;
    hop.answer.final_url = current.href();
    hop.answer.cookie_kept = !headers.cookie || !cookie_dropped;
    auto end = perform(session.impl(), hop, current.href(), lines);
    if (!end) return std::unexpected(end.error());
    if (*end == HopEnd::Answer) return std::move(hop.answer);

    auto location = hop.headers.find("location");
    if (!location || !is_visible_ascii(*location))
      return std::unexpected(std::string("Redirect without a destination"));
    // Resolved against the current address, so a location of just "/new/file" stays on the host
    // that sent it.
    auto next = base::parse_url(*location, &current);
    if (!next) return std::unexpected(next.error().message);
    if (next->scheme() != "http" && next->scheme() != "https")
      return std::unexpected(std::string("Redirected to an unsupported address"));
    // The cookie belongs to the first host, and never travels in clear
    // once it was sent over TLS.
    bool same_host = next->has_host() == first_has_host && next->hostname() == first_host;
    if (!same_host || (current.scheme() == "https" && next->scheme() != "https")) cookie_dropped = true;
    current = *next;
  }
  return std::unexpected(std::string("Too many redirects"));
}

}  // namespace kelvarin::downloads
