#include "kelvarin/base/http_client.h"

#include <curl/curl.h>
#include <signal.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include "kelvarin/base/text.h"

namespace kelvarin::base {

namespace {

using namespace std::chrono_literals;

// The fetches under way, so that exit can stop them before the TLS library's
// own exit handler frees what they are using. Any thread, under `mutex`;
// never destroyed, as exit handlers still reach it.
struct Fetches {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

Fetches& fetches() {
  static auto* f = new Fetches;
  return *f;
}

// Raised once at exit, under the fetches' mutex; the transfers' progress
// calls read it without.
std::atomic<bool> g_exiting{false};

// A transfer sees the flag within a second; the bound covers a name lookup
// that curl cannot break off.
constexpr auto kExitWait = 10s;

void stop_fetches_at_exit() {
  Fetches& f = fetches();
  std::unique_lock lock(f.mutex);
  g_exiting.store(true);
  f.idle.wait_for(lock, kExitWait, [&f] { return f.running == 0; });
}

// Counts one fetch for as long as it lives; none starts once exit has begun.
class RunningFetch {
 public:
  RunningFetch() {
    Fetches& f = fetches();
    std::lock_guard lock(f.mutex);
    admitted_ = !g_exiting.load();
    if (admitted_) ++f.running;
  }
  ~RunningFetch() {
    if (!admitted_) return;
    Fetches& f = fetches();
    std::lock_guard lock(f.mutex);
    if (--f.running == 0) f.idle.notify_all();
  }
  RunningFetch(const RunningFetch&) = delete;
  RunningFetch& operator=(const RunningFetch&) = delete;
  bool admitted() const { return admitted_; }

 private:
  bool admitted_ = false;
};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Exit handlers run last first: this one runs before the TLS
    // library's, which curl_global_init has just registered.
    std::atexit(stop_fetches_at_exit);
    // With CURLOPT_NOSIGNAL curl leaves SIGPIPE to us; a peer that hangs up
    // mid-write must fail the request, not end the browser.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) { std::signal(SIGPIPE, SIG_IGN); }
  });
}

// State of one transfer, touched only by the thread running it (the
// cancel flag is raised elsewhere and only read here).
struct Transfer {
  std::size_t max_body_bytes = 0;
  bool body_too_large = false;
  HttpResponse response;
  const std::atomic<bool>* cancel = nullptr;
};

bool cancelled(const Transfer& t) { return (t.cancel && t.cancel->load()) || g_exiting.load(); }

// curl calls this at least once a second, also while nothing moves.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return cancelled(*static_cast<const Transfer*>(user)) ? 1 : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->max_body_bytes != 0 && t->response.body.size() + n > t->max_body_bytes) {
    t->body_too_large = true;
    return 0;  // aborts the transfer
  }
  t->response.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  // Each response of a redirect chain starts with its status line; keep only the last.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string name = ascii_lowercase(trim_ascii_whitespace(line.substr(0, colon)));
  std::string value(trim_ascii_whitespace(line.substr(colon + 1)));
  t->response.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_http_scheme(std::string_view url) {
  return ascii_istarts_with(url, "http://") || ascii_istarts_with(url, "https://");
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return HttpErrorKind::InvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return HttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::Timeout;
    case CURLE_TOO_MANY_REDIRECTS: return HttpErrorKind::TooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED: return HttpErrorKind::BodyTooLarge;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return HttpErrorKind::Tls;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RANGE_ERROR: return HttpErrorKind::Protocol;
    default: return HttpErrorKind::Other;
  }
}

struct Handle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Handle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

}  // namespace

void http_global_init() { init_curl_once(); }

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return {};
}

std::expected<HttpResponse, HttpError> http_fetch(const HttpRequest& request) {
  if (request.url.empty() || has_line_break(request.url)) {
    return std::unexpected(HttpError{HttpErrorKind::InvalidUrl, "Invalid address"});
  }
  if (!is_http_scheme(request.url)) {
    return std::unexpected(HttpError{HttpErrorKind::InvalidUrl, "Only http and https addresses can be fetched"});
  }
  if (request.method.empty() || has_line_break(request.method) || request.method.find(' ') != std::string::npos) {
    return std::unexpected(HttpError{HttpErrorKind::Other, "Invalid request method"});
  }

  init_curl_once();
  // Declared before the handle: counted until the handle is cleaned up.
  RunningFetch running;
  if (!running.admitted())
    return std::unexpected(HttpError{HttpErrorKind::Cancelled, "HTTP request failed: cancelled"});
  Handle h;
  if (!h.curl) return std::unexpected(HttpError{HttpErrorKind::Other, "Could not start an HTTP request"});
  CURL* c = h.curl;

  for (const auto& [name, value] : request.headers) {
    // A line break would let a value smuggle in headers of its own.
    if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos) {
      return std::unexpected(HttpError{HttpErrorKind::Other, "Invalid request header: " + name});
    }
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    h.headers = curl_slist_append(h.headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip before bodies.
  h.headers = curl_slist_append(h.headers, "Expect:");

  Transfer transfer;
  transfer.max_body_bytes = request.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  // One deadline for the whole exchange, body included.
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.idle_timeout.count() > 0) {
    long seconds = static_cast<long>((request.idle_timeout.count() + 999) / 1000);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
  }
  if (request.connect_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  }

  if (request.max_redirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    if (request.https_and_http_only) curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }

  // A declared length over the limit is refused before any of the body arrives.
  if (request.max_body_bytes != 0 && request.method != "HEAD") {
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  }

  if (request.no_proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  } else if (!request.proxy.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXY, request.proxy.c_str());
  }

  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (!request.verify_tls) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  if (request.cancel && request.cancel->load()) {
    return std::unexpected(HttpError{HttpErrorKind::Cancelled, "HTTP request failed: cancelled"});
  }
  transfer.cancel = request.cancel.get();
  // Always on: exit cancels every fetch, not only those with a flag.
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    HttpError error{kind_of(code), ""};
    std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    if (code == CURLE_ABORTED_BY_CALLBACK && cancelled(transfer)) {
      error.kind = HttpErrorKind::Cancelled;
      detail = "cancelled";
    } else if (transfer.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
      error.kind = HttpErrorKind::BodyTooLarge;
      detail = "the answer is larger than " + std::to_string(request.max_body_bytes) + " bytes";
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      // The first address was http(s), so this was a redirect elsewhere.
      error.kind = HttpErrorKind::Protocol;
      detail = "redirect to an address that is not http or https refused";
    }
    error.message = "HTTP request failed: " + detail;
    return std::unexpected(error);
  }

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  char* final_url = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url) {
    transfer.response.final_url = final_url;
  }
  long redirects = 0;
  curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
  transfer.response.redirects = static_cast<int>(redirects);
  return std::move(transfer.response);
}

}  // namespace kelvarin::base
