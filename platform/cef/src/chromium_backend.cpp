// The Chromium back end: Debian's chromium runs headless and is driven over
// its DevTools pipe (commands on the child's fd 3, replies and events on its
// fd 4, each message JSON ended by a NUL byte). Chromium opens no DevTools
// port; DevTools views talk to the layer's own endpoint (chromium_devtools),
// which relays to the pipe.
//
// Threads: the UI thread (every Backend method, and every UI-thread slot
// inside do_message_loop_work) and the "cef-io" reader thread, which reads
// the pipe, decodes frames, and runs the resource-request and cookie-filter
// slots, as Chromium runs them on its IO thread.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <unordered_map>

#include "backend.h"
#include "chromium_certificate.h"
#include "chromium_devtools.h"
#include "chromium_clipboard.h"
#include "chromium_image.h"
#include "chromium_navigation.h"
#include "chromium_picture.h"
#include "chromium_scripts.h"
#include "menu_params.h"
#include "command_line.h"
#include "kelvarin/base/url.h"
#include "object.h"
#include "text.h"

namespace kelvarin::cef {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Core;
struct Tab;

// A DevTools view's own session on the page it inspects: what the front end
// sends goes out on it, and what comes back on it (or on the sessions
// attached below it) goes to the front end.
struct Relay {
  std::string session;  // fixed
  std::shared_ptr<devtools::ViewEndpoint> endpoint;  // fixed
  std::mutex mu;  // guards children and done
  std::set<std::string> children;
  bool done = false;
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Const lookups never use operator[]: on a const object a missing key is
// undefined behaviour, and the protocol leaves many members out.
const Json& jget(const Json& j, const char* key) {
  static const Json missing;
  if (!j.is_object()) return missing;
  auto it = j.find(key);
  return it == j.end() ? missing : *it;
}

std::string jstr(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

double jnum(const Json& j, const char* key, double fallback = 0) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

bool jbool(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Chromium's own names of network errors and the codes the browser knows.
cef_errorcode_t error_code_of(std::string name) {
  if (name.rfind("net::", 0) == 0) name = name.substr(5);
  static const std::map<std::string, cef_errorcode_t> codes = {
      {"ERR_FAILED", ERR_FAILED},
      {"ERR_ABORTED", ERR_ABORTED},
      {"ERR_BLOCKED_BY_CLIENT", ERR_ABORTED},
      {"ERR_TIMED_OUT", ERR_TIMED_OUT},
      {"ERR_CONNECTION_CLOSED", ERR_CONNECTION_CLOSED},
      {"ERR_CONNECTION_RESET", ERR_CONNECTION_RESET},
      {"ERR_CONNECTION_REFUSED", ERR_CONNECTION_REFUSED},
      {"ERR_NAME_NOT_RESOLVED", ERR_NAME_NOT_RESOLVED},
      {"ERR_INTERNET_DISCONNECTED", ERR_INTERNET_DISCONNECTED},
      {"ERR_SSL_PROTOCOL_ERROR", ERR_SSL_PROTOCOL_ERROR},
      {"ERR_CONNECTION_TIMED_OUT", ERR_CONNECTION_TIMED_OUT},
      {"ERR_PROXY_CONNECTION_FAILED", ERR_PROXY_CONNECTION_FAILED},
      {"ERR_NAME_RESOLUTION_FAILED", ERR_NAME_RESOLUTION_FAILED},
      {"ERR_CERT_COMMON_NAME_INVALID", ERR_CERT_COMMON_NAME_INVALID},
      {"ERR_CERT_DATE_INVALID", ERR_CERT_DATE_INVALID},
      {"ERR_CERT_AUTHORITY_INVALID", ERR_CERT_AUTHORITY_INVALID},
      {"ERR_CERT_REVOKED", ERR_CERT_REVOKED},
      {"ERR_CERT_INVALID", ERR_CERT_INVALID},
      {"ERR_CERT_WEAK_SIGNATURE_ALGORITHM", ERR_CERT_WEAK_SIGNATURE_ALGORITHM},
      {"ERR_CERT_WEAK_KEY", ERR_CERT_WEAK_KEY},
      {"ERR_CERT_NAME_CONSTRAINT_VIOLATION", ERR_CERT_NAME_CONSTRAINT_VIOLATION},
      {"ERR_CERTIFICATE_TRANSPARENCY_REQUIRED", ERR_CERT_TRANSPARENCY_REQUIRED},
      {"ERR_EMPTY_RESPONSE", ERR_EMPTY_RESPONSE},
      {"ERR_NETWORK_CHANGED", ERR_NETWORK_CHANGED},
      // Chromium's own numbers for errors the layer's list does not name.
      {"ERR_ACCESS_DENIED", static_cast<cef_errorcode_t>(-10)},
      {"ERR_TUNNEL_CONNECTION_FAILED", static_cast<cef_errorcode_t>(-111)},
      {"ERR_UNKNOWN_URL_SCHEME", static_cast<cef_errorcode_t>(-302)},
      {"ERR_TOO_MANY_REDIRECTS", static_cast<cef_errorcode_t>(-310)},
      {"ERR_INVALID_AUTH_CREDENTIALS", static_cast<cef_errorcode_t>(-338)},
  };
  auto it = codes.find(name);
  return it == codes.end() ? ERR_FAILED : it->second;
}

cef_resource_type_t resource_type_of(const std::string& type, bool main_frame) {
  if (type == "Document") return main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME;
  static const std::map<std::string, cef_resource_type_t> types = {
      {"Stylesheet", RT_STYLESHEET}, {"Script", RT_SCRIPT},   {"Image", RT_IMAGE},
      {"Font", RT_FONT_RESOURCE},    {"Media", RT_MEDIA},     {"XHR", RT_XHR},
      {"Fetch", RT_XHR},             {"Ping", RT_PING},       {"Prefetch", RT_PREFETCH},
      {"CSPViolationReport", RT_CSP_REPORT}, {"EventSource", RT_SUB_RESOURCE}, {"Manifest", RT_SUB_RESOURCE},
  };
  auto it = types.find(type);
  return it == types.end() ? RT_SUB_RESOURCE : it->second;
}

// ------------------------------------------------------------ small objects

struct CImage : LayerObject<cef_image_t, CImage> {
  BgraImage image;
  explicit CImage(BgraImage i) : image(std::move(i)) {
    cef.is_empty = [](cef_image_t* s) { return from(s)->image.pixels.empty() ? 1 : 0; };
    cef.get_width = [](cef_image_t* s) { return static_cast<size_t>(from(s)->image.width); };
    cef.get_height = [](cef_image_t* s) { return static_cast<size_t>(from(s)->image.height); };
    cef.get_as_bitmap = [](cef_image_t* s, float, cef_color_type_t color, cef_alpha_type_t, int* w,
                           int* h) -> cef_binary_value_t* {
      auto& img = from(s)->image;
      if (img.pixels.empty()) return nullptr;
      if (w) *w = img.width;
      if (h) *h = img.height;
      std::vector<uint8_t> px = img.pixels;
      if (color == CEF_COLOR_TYPE_RGBA_8888)
        for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
      return (new BinaryValue(std::move(px)))->get();
    };
  }
};

// A callback whose answers run the functions it was built with (once).
struct CCallback : LayerObject<cef_callback_t, CCallback> {
  std::mutex mu;  // guards done
  bool done = false;
  std::function<void(bool)> answer;
  explicit CCallback(std::function<void(bool)> a) : answer(std::move(a)) {
    cef.cont = [](cef_callback_t* s) { from(s)->finish(true); };
    cef.cancel = [](cef_callback_t* s) { from(s)->finish(false); };
  }
  // Dropped without an answer: the request is refused rather than left hanging.
  ~CCallback() { finish(false); }
  void finish(bool ok) {
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
    }
    if (answer) answer(ok);
  }
};

struct CRequest : LayerObject<cef_request_t, CRequest> {
  mutable std::mutex mu;  // guards headers and changed
  std::string url, method, referrer;
  std::vector<std::pair<std::string, std::string>> headers;
  bool changed = false;
  bool read_only = false;
  cef_resource_type_t type = RT_SUB_RESOURCE;
  cef_transition_type_t transition = TT_LINK;
  uint64_t id = 0;
  CRequest() {
    cef.is_read_only = [](cef_request_t* s) { return from(s)->read_only ? 1 : 0; };
    cef.get_url = [](cef_request_t* s) { return make_userfree(from(s)->url); };
    cef.get_method = [](cef_request_t* s) { return make_userfree(from(s)->method); };
    cef.get_referrer_url = [](cef_request_t* s) { return make_userfree(from(s)->referrer); };
    cef.get_header_by_name = [](cef_request_t* s, const cef_string_t* name) {
      return make_userfree(from(s)->header(u8(name)));
    };
    cef.set_header_by_name = [](cef_request_t* s, const cef_string_t* name, const cef_string_t* value,
                                int overwrite) { from(s)->set_header(u8(name), u8(value), overwrite != 0); };
    cef.get_resource_type = [](cef_request_t* s) { return from(s)->type; };
    cef.get_transition_type = [](cef_request_t* s) { return from(s)->transition; };
    cef.get_identifier = [](cef_request_t* s) { return from(s)->id; };
  }
  std::string header(const std::string& name) const {
    std::lock_guard lock(mu);
    for (auto& [k, v] : headers)
      if (lower(k) == lower(name)) return v;
    return {};
  }
  void set_header(const std::string& name, const std::string& value, bool overwrite) {
    if (read_only || name.empty()) return;
    std::lock_guard lock(mu);
    for (auto it = headers.begin(); it != headers.end(); ++it) {
      if (lower(it->first) != lower(name)) continue;
      if (!overwrite) return;
      headers.erase(it);
      break;
    }
    if (!value.empty()) headers.emplace_back(name, value);
    changed = true;
  }
  Json header_list() const {
    std::lock_guard lock(mu);
    Json list = Json::array();
    for (auto& [k, v] : headers) list.push_back({{"name", k}, {"value", v}});
    return list;
  }
};

struct CResponse : LayerObject<cef_response_t, CResponse> {
  int status = 0;
  std::string mime, url;
  std::vector<std::pair<std::string, std::string>> headers;
  CResponse() {
    cef.get_status = [](cef_response_t* s) { return from(s)->status; };
    cef.get_mime_type = [](cef_response_t* s) { return make_userfree(from(s)->mime); };
    cef.get_header_by_name = [](cef_response_t* s, const cef_string_t* name) {
      std::string n = lower(u8(name));
      for (auto& [k, v] : from(s)->headers)
        if (lower(k) == n) return make_userfree(v);
      return make_userfree("");
    };
    cef.get_url = [](cef_response_t* s) { return make_userfree(from(s)->url); };
  }
};

std::string mime_of(const std::string& content_type) {
  std::string m = lower(content_type.substr(0, content_type.find(';')));
  while (!m.empty() && m.back() == ' ') m.pop_back();
  while (!m.empty() && m.front() == ' ') m.erase(m.begin());
  return m;
}

struct CDownloadItem : LayerObject<cef_download_item_t, CDownloadItem> {
  std::string url, name, mime;
  CDownloadItem(std::string u, std::string n, std::string m) : url(std::move(u)), name(std::move(n)), mime(std::move(m)) {
    cef.is_valid = [](cef_download_item_t*) { return 1; };
    cef.get_url = [](cef_download_item_t* s) { return make_userfree(from(s)->url); };
    cef.get_original_url = [](cef_download_item_t* s) { return make_userfree(from(s)->url); };
    cef.get_suggested_file_name = [](cef_download_item_t* s) { return make_userfree(from(s)->name); };
    cef.get_mime_type = [](cef_download_item_t* s) { return make_userfree(from(s)->mime); };
  }
};

// Chromium has already refused to write the file; the browser fetches it.
struct CBeforeDownloadCallback : LayerObject<cef_before_download_callback_t, CBeforeDownloadCallback> {
  CBeforeDownloadCallback() {
    cef.cont = [](cef_before_download_callback_t*, const cef_string_t*, int) {};
  }
};

struct CDownloadItemCallback : LayerObject<cef_download_item_callback_t, CDownloadItemCallback> {
  CDownloadItemCallback() {
    cef.cancel = [](cef_download_item_callback_t*) {};
    cef.pause = [](cef_download_item_callback_t*) {};
    cef.resume = [](cef_download_item_callback_t*) {};
  }
};

// Answered once; a request whose page went away (`live` false) ignores the
// answer. Dropped unanswered, it counts as refused.
struct CMediaCallback : LayerObject<cef_media_access_callback_t, CMediaCallback> {
  std::function<void(uint32_t)> answer;  // UI thread
  explicit CMediaCallback(std::function<void(uint32_t)> a) : answer(std::move(a)) {
    cef.cont = [](cef_media_access_callback_t* s, uint32_t bits) { from(s)->finish(bits); };
    cef.cancel = [](cef_media_access_callback_t* s) { from(s)->finish(0); };
  }
  ~CMediaCallback() { finish(0); }
  void finish(uint32_t bits) {
    auto f = std::move(answer);
    answer = nullptr;
    if (f) f(bits);
  }
};

struct CPromptCallback : LayerObject<cef_permission_prompt_callback_t, CPromptCallback> {
  std::function<void(cef_permission_request_result_t)> answer;  // UI thread
  explicit CPromptCallback(std::function<void(cef_permission_request_result_t)> a) : answer(std::move(a)) {
    cef.cont = [](cef_permission_prompt_callback_t* s, cef_permission_request_result_t r) { from(s)->finish(r); };
  }
  ~CPromptCallback() { finish(CEF_PERMISSION_RESULT_IGNORE); }
  void finish(cef_permission_request_result_t r) {
    auto f = std::move(answer);
    answer = nullptr;
    if (f) f(r);
  }
};

// The entries Chromium would offer for what was clicked; the browser may
// only empty the model, and an empty model shows nothing.
struct CMenuModel : LayerObject<cef_menu_model_t, CMenuModel> {
  std::vector<int> ids;  // UI thread
  explicit CMenuModel(std::vector<int> i) : ids(std::move(i)) {
    cef.clear = [](cef_menu_model_t* s) {
      from(s)->ids.clear();
      return 1;
    };
    cef.get_count = [](cef_menu_model_t* s) { return from(s)->ids.size(); };
  }
};

struct CRunMenuCallback : LayerObject<cef_run_context_menu_callback_t, CRunMenuCallback> {
  std::function<void(std::optional<int>, cef_event_flags_t)> answer;  // UI thread; nullopt: cancelled
  explicit CRunMenuCallback(std::function<void(std::optional<int>, cef_event_flags_t)> a) : answer(std::move(a)) {
    cef.cont = [](cef_run_context_menu_callback_t* s, int id, cef_event_flags_t flags) { from(s)->finish(id, flags); };
    cef.cancel = [](cef_run_context_menu_callback_t* s) { from(s)->finish(std::nullopt, EVENTFLAG_NONE); };
  }
  ~CRunMenuCallback() { finish(std::nullopt, EVENTFLAG_NONE); }
  void finish(std::optional<int> id, cef_event_flags_t flags) {
    auto f = std::move(answer);
    answer = nullptr;
    if (f) f(id, flags);
  }
};


struct SecurityFacts {
  bool secure = false;
  uint32_t cert_status = 0;
  cef_ssl_version_t version = SSL_CONNECTION_VERSION_UNKNOWN;
  uint32_t content_status = 0;
  std::vector<std::vector<uint8_t>> chain;  // DER, the server's certificate first
};

cef_ssl_version_t ssl_version_of(const std::string& protocol) {
  return protocol == "TLS 1.3"   ? SSL_CONNECTION_VERSION_TLS1_3
         : protocol == "TLS 1.2" ? SSL_CONNECTION_VERSION_TLS1_2
         : protocol == "TLS 1.1" ? SSL_CONNECTION_VERSION_TLS1_1
         : protocol == "TLS 1"   ? SSL_CONNECTION_VERSION_TLS1
         : protocol == "QUIC"    ? SSL_CONNECTION_VERSION_QUIC
                                 : SSL_CONNECTION_VERSION_UNKNOWN;
}

// Base64 DER texts as the protocol lists them.
std::vector<std::vector<uint8_t>> der_chain(const Json& list) {
  std::vector<std::vector<uint8_t>> chain;
  if (!list.is_array()) return chain;
  for (auto& c : list)
    if (c.is_string())
      if (auto der = decode_base64(c.get<std::string>()); der && !der->empty()) chain.push_back(std::move(*der));
  return chain;
}

struct CSslInfo : LayerObject<cef_sslinfo_t, CSslInfo> {
  uint32_t status;
  std::vector<std::vector<uint8_t>> chain;
  CSslInfo(uint32_t s, std::vector<std::vector<uint8_t>> c) : status(s), chain(std::move(c)) {
    cef.get_cert_status = [](cef_sslinfo_t* s) { return static_cast<cef_cert_status_t>(from(s)->status); };
    cef.get_x509_certificate = [](cef_sslinfo_t* s) { return make_certificate(from(s)->chain); };
  }
};

struct CSslStatus : LayerObject<cef_sslstatus_t, CSslStatus> {
  SecurityFacts f;
  explicit CSslStatus(SecurityFacts facts) : f(std::move(facts)) {
    cef.is_secure_connection = [](cef_sslstatus_t* s) { return from(s)->f.secure ? 1 : 0; };
    cef.get_cert_status = [](cef_sslstatus_t* s) { return static_cast<cef_cert_status_t>(from(s)->f.cert_status); };
    cef.get_sslversion = [](cef_sslstatus_t* s) { return from(s)->f.version; };
    cef.get_content_status = [](cef_sslstatus_t* s) {
      return static_cast<cef_ssl_content_status_t>(from(s)->f.content_status);
    };
    cef.get_x509_certificate = [](cef_sslstatus_t* s) { return make_certificate(from(s)->f.chain); };
  }
};

struct CNavEntry : LayerObject<cef_navigation_entry_t, CNavEntry> {
  std::string url, title;
  int status = 0;
  std::optional<SecurityFacts> security;
  CNavEntry() {
    cef.is_valid = [](cef_navigation_entry_t*) { return 1; };
    cef.get_url = [](cef_navigation_entry_t* s) { return make_userfree(from(s)->url); };
    cef.get_title = [](cef_navigation_entry_t* s) { return make_userfree(from(s)->title); };
    cef.get_http_status_code = [](cef_navigation_entry_t* s) { return from(s)->status; };
    cef.get_sslstatus = [](cef_navigation_entry_t* s) -> cef_sslstatus_t* {
      if (!from(s)->security) return nullptr;
      return (new CSslStatus(*from(s)->security))->get();
    };
  }
};

// An answer to a login challenge, given once; dropped unanswered it refuses.
struct CAuthCallback : LayerObject<cef_auth_callback_t, CAuthCallback> {
  std::mutex mu;  // guards done
  bool done = false;
  std::function<void(std::optional<std::pair<std::string, std::string>>)> answer;
  explicit CAuthCallback(std::function<void(std::optional<std::pair<std::string, std::string>>)> a)
      : answer(std::move(a)) {
    cef.cont = [](cef_auth_callback_t* s, const cef_string_t* user, const cef_string_t* password) {
      from(s)->finish(std::pair{u8(user), u8(password)});
    };
    cef.cancel = [](cef_auth_callback_t* s) { from(s)->finish(std::nullopt); };
  }
  ~CAuthCallback() { finish(std::nullopt); }
  void finish(std::optional<std::pair<std::string, std::string>> login) {
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
    }
    if (answer) answer(std::move(login));
  }
};

// ------------------------------------------------------------- tab records

struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// One Chromium page target. Fields under `mu` are written by both threads.
struct Tab {
  int id = 0;
  std::string target_id, session_id;
  cef_client_t* client = nullptr;  // the reference the engine keeps until close; UI thread
  cef_browser_t* browser = nullptr;  // the back end's own reference; UI thread

  mutable std::mutex mu;  // guards every field below
  std::string url, title, main_frame_id;
  bool loading = false, closed = false, closing = false, hidden = false, crashed = false;
  bool title_from_page = false;  // the current document reported its title
  int history_index = 0, history_count = 1;
  std::vector<int> history_ids;
  double zoom_level = 0;
  int view_w = 1, view_h = 1;
  float scale = 1;
  int http_status = 0;
  bool screencast = false;
  bool cast_retry = false;  // the last start was refused
  int cast_attempts = 0;
  // A screenshot puts back, when it ends, the device metrics that held when
  // it began: no metrics change goes out while one is in flight.
  bool shot_busy = false;
  uint64_t shot_seq = 0;  // the number of the screenshot in flight
  bool shot_again = false;  // asked for while one was in flight
  std::optional<Json> metrics_waiting;  // the change held back by a screenshot
  int css_w = 0, css_h = 0;  // the metrics last sent; frames of another layout are stale
  double css_dsf = 1;
  int layout_shots = 0;  // screenshots still to try for a frame of the new layout
  uint64_t cast_hash = 0;  // the last screencast picture taken
  uint64_t cast_count = 0;  // screencast pictures taken, to see the page go quiet
  bool sharp_timer = false;  // a screenshot waits for the page to go quiet
  int history_attempts = 0;
  uint64_t frames_since_commit = 0;
  std::optional<Frame> pending_frame;
  cef_transition_type_t next_transition = TT_LINK;
  std::string requested_url, requested_reason;
  std::map<std::string, std::string> mime_by_url;  // last response types, for downloads
  std::optional<SecurityFacts> security;  // the main document's connection
  std::optional<SecurityFacts> visible_security;  // the page's security state as Chromium shows it
  uint64_t security_generation = 0;  // counts main documents, so late certificate replies are dropped
  std::map<std::string, std::pair<std::string, std::string>> documents;  // network request id -> frame id, address
  std::map<std::string, std::string> refused_certificates;  // address -> certificate error refused for it
  char16_t high_surrogate = 0;  // UI thread
  uint32_t pressed_buttons = 0;
  std::string devtools_id;  // the page's id in the DevTools target list; fixed at creation
  std::shared_ptr<Relay> relay;  // a DevTools view's link to its page
  bool network_quiet = false;  // Network events are off while the view relays
  // The last right-button press in view coordinates: a context menu it
  // opens is reported at this point, whatever frame it landed in.
  std::optional<std::pair<int, int>> menu_press;
  Clock::time_point menu_press_at;

  // What the page script reported; UI thread only.
  struct Prompt {
    int context = 0;                   // execution context that asked
    std::shared_ptr<bool> live;        // false once the page has gone
    std::string session;               // the session of that context
  };
  std::map<uint64_t, Prompt> prompts;  // prompt id -> its page
  std::vector<Prompt> media_asks;
  std::string composition;             // IME text being composed
  int edits_in_flight = 0;             // editing commands not yet done in the page
  std::vector<std::function<void()>> after_edits;  // pastes waiting for them
  std::string cursor = "default", tooltip, status;
  bool fullscreen = false, popup_shown = false;
  cef_rect_t popup_rect{};             // view coordinates
  double progress = 0;

  // Frames of the page as the protocol reports them (under mu).
  struct FrameInfo {
    std::string url, name, parent;
    int status = 0;  // HTTP status of its document, 0 when none came
  };
  std::map<std::string, FrameInfo> frames;        // by frame id
  std::map<std::string, int> frame_contexts;      // frame id -> its main-world context
  bool crash_reported = false;  // the current crash reached the handler
  int revert_entry = -1;  // history entry to return to once a refused about: page is in
  bool adopted_fresh = false;  // a window Chromium opened, before its first document is in
};

// A new window a page asked for (Page.windowOpen), and the paused target
// Chromium made for it (auto-attached, waiting for us); they meet in order.
struct OpenRequest {
  std::string url, name;
  std::vector<std::string> features;
  bool gesture = false;
  Clock::time_point at;
};
struct PausedPopup {
  std::string target_id, session_id, opener_frame_id;
  Clock::time_point at;
};

// A frame Chromium runs in a renderer of its own (a frame of another site)
// is a target of its own, attached below the session of the frame that
// embeds it; its requests and page-script reports come on that session.
struct FrameSession {
  std::shared_ptr<Tab> tab;
  std::string frame_id;      // the session's root frame (its target id)
  std::string parent;        // the session it was attached on
  std::string parent_frame;  // the frame that embeds the root frame
};

// A worker of a tab's, attached on the session of the frame (or worker)
// that started it. Its requests go to the browser with `frame_id` as their
// frame; shared and service workers belong to no frame.
struct WorkerSession {
  std::shared_ptr<Tab> tab;
  std::string parent;    // the session it was attached on
  std::string frame_id;  // empty: no frame
};

// The frame id a worker's request carries for a worker with no frame.
const char* const kNoFrame = "\x01no-frame";

bool is_worker_type(const std::string& type) {
  return type == "worker" || type == "shared_worker" || type == "service_worker";
}

// One load from its request stage to its end, across redirects (reader thread).
struct PendingFetch {
  CRequest* request = nullptr;  // one reference
  cef_resource_request_handler_t* handler = nullptr;  // one reference
  cef_cookie_access_filter_t* filter = nullptr;  // one reference
  CResponse* response = nullptr;  // one reference, once the headers are in
  bool main_frame = false;
  std::string frame_id, frame_url;
  std::string fetch_id;  // the interception's id at its latest stage
  bool redirected = false;  // the next request stage of this load follows a redirect
  bool restarted = false;  // the handler asked for the request again
  bool auth_cancelled = false;  // a login challenge was refused
  int64_t received = 0;  // body bytes so far
  void drop() {
    if (request) request->release();
    release_ref(handler);
    release_ref(filter);
    if (response) response->release();
    *this = PendingFetch{};
  }
};

// Loads are keyed by the network's id, which stays the same across redirects.
std::string load_key(const Json& params) {
  std::string id = jstr(params, "networkId");
  return id.empty() ? jstr(params, "requestId") : id;
}

struct ReplyWaiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Json reply;
};

// ---------------------------------------------------------------- the core

struct Core : std::enable_shared_from_this<Core> {
  // Fixed once the child runs.
  pid_t child = -1;
  int to_child = -1, from_child = -1, wake_fd = -1;
  std::string private_dir;
  std::thread reader;
  std::thread::id reader_id;

  std::mutex write_mu;  // guards next_id and the order of queued messages
  int64_t next_id = 1;
  std::mutex out_mu;  // guards outgoing, out_stop
  std::condition_variable out_cv;
  std::deque<std::string> outgoing;
  bool out_stop = false;
  std::thread writer;

  std::mutex mu;  // guards replies, ui_tasks, io_tasks, tabs, by_session, dead, fetches
  std::unordered_map<int64_t, std::function<void(const Json&)>> replies;
  std::deque<std::function<void()>> ui_tasks;
  std::deque<std::function<void()>> io_tasks;
  std::map<int, std::shared_ptr<Tab>> tabs;
  std::map<std::string, std::shared_ptr<Tab>> by_session;
  std::unordered_map<std::string, PendingFetch> fetches;
  bool dead = false;
  bool stopping = false;
  std::vector<std::shared_ptr<Tab>> retired;  // closed tabs whose browser reference is still ours

  // UI thread only.
  cef_app_t* app = nullptr;
  cef_browser_process_handler_t* process_handler = nullptr;
  std::mutex handler_mu;  // guards process_handler for the reader's pump requests
  int next_tab = 1;
  uint64_t next_request = 1;
  std::string frame_format = "jpeg";
  int frame_quality = 90;
  std::map<std::string, std::pair<std::string, std::string>> downloads;  // guid -> url, name; reader thread
  uint64_t next_prompt = 1;
  // Answers given to page permission requests this session, by embedding
  // origin, asking origin and what was asked -> granted.
  std::map<std::string, bool> permission_answers;  // UI thread
  int next_popup = 1;  // UI thread

  std::mutex frame_mu;  // guards frame_sessions and frame_worlds
  std::map<std::string, FrameSession> frame_sessions;  // by session id
  // Frames that live in a frame session: that session and the frame's main
  // world there (0 while none is known), by frame id.
  struct FrameWorld {
    std::string session;
    int context = 0;
  };
  std::map<std::string, FrameWorld> frame_worlds;
  std::map<std::string, WorkerSession> worker_sessions;  // by session id; under frame_mu

  std::mutex popup_mu;  // guards open_requests and paused_popups (by opener target id)
  std::map<std::string, std::deque<OpenRequest>> open_requests;
  std::map<std::string, std::deque<PausedPopup>> paused_popups;
  std::map<std::string, std::string> discarding;  // session -> target of a refused window; under popup_mu
  // A blank page of our own that fetches images (UI thread). Its fetches
  // cannot be intercepted, so a login they meet is Chromium's to answer
  // from what the pages gave.
  std::string image_session, image_frame;

  // DevTools: the endpoint (UI thread; null without a debugging port), the
  // relays by session and child session, and the ids handed out for methods.
  std::unique_ptr<devtools::Server> devtools;
  std::mutex relay_mu;  // guards relays
  std::map<std::string, std::shared_ptr<Relay>> relays;
  std::atomic<int> next_method_id{1};

  // ---------------------------------------------------------------- pipe

  void send(const std::string& method, Json params, const std::string& session,
            std::function<void(const Json&)> on_reply = nullptr) {
    Json msg = {{"method", method}, {"params", params.is_null() ? Json::object() : std::move(params)}};
    if (!session.empty()) msg["sessionId"] = session;
    std::lock_guard wl(write_mu);
    int64_t id = next_id++;
    msg["id"] = id;
    {
      std::lock_guard lock(mu);
      if (dead) {
        return;
      }
      if (on_reply) replies[id] = std::move(on_reply);
    }
    std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
    static const bool debug = std::getenv("KELVARIN_CDP_DEBUG") != nullptr;
    if (debug) fprintf(stderr, ">> %.3000s\n", text.c_str());
    text.push_back('\0');
    // Never written here: Chromium may be blocked writing to us while the
    // reader thread sends, so one thread of its own does the writing.
    {
      std::lock_guard lock(out_mu);
      outgoing.push_back(std::move(text));
    }
    out_cv.notify_one();
  }

  // While the page swaps documents some commands are refused ("Not attached
  // to an active page"); those are asked again shortly, a bounded number of times.
  void send_to_page(const std::string& method, Json params, const std::string& session, int attempts = 40) {
    std::weak_ptr<Core> weak = weak_from_this();
    Json copy = params;
    send(method, std::move(params), session, [weak, method, copy, session, attempts](const Json& reply) {
      if (!reply.contains("error") || attempts <= 1 ||
          jstr(jget(reply, "error"), "message").find("Not attached") == std::string::npos)
        return;
      auto c = weak.lock();
      if (!c) return;
      c->post_ui([weak, method, copy, session, attempts] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (auto c = weak.lock()) c->send_to_page(method, copy, session, attempts - 1);
      });
    });
  }

  void write_loop() {
    pthread_setname_np(pthread_self(), "cef-pipe-out");
    // A Chromium that died makes writes fail with EPIPE instead of a signal.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (;;) {
      std::string text;
      {
        std::unique_lock lock(out_mu);
        out_cv.wait(lock, [&] { return out_stop || !outgoing.empty(); });
        if (outgoing.empty()) return;
        text = std::move(outgoing.front());
        outgoing.pop_front();
      }
      size_t off = 0;
      while (off < text.size()) {
        ssize_t n = ::write(to_child, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    }
  }

  // Waits for the reply (never from the reader thread); null on time-out.
  Json call(const std::string& method, Json params, const std::string& session, int timeout_ms = 10000) {
    auto waiter = std::make_shared<ReplyWaiter>();
    send(method, std::move(params), session, [waiter](const Json& reply) {
      std::lock_guard lock(waiter->mu);
      waiter->reply = reply;
      waiter->done = true;
      waiter->cv.notify_all();
    });
    std::unique_lock lock(waiter->mu);
    waiter->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return waiter->done; });
    return waiter->done ? waiter->reply : Json();
  }

  void pump_soon() {
    std::lock_guard lock(handler_mu);
    if (process_handler && process_handler->on_schedule_message_pump_work)
      process_handler->on_schedule_message_pump_work(process_handler, 0);
  }

  void post_ui(std::function<void()> task) {
    {
      std::lock_guard lock(mu);
      ui_tasks.push_back(std::move(task));
    }
    pump_soon();
  }

  void post_io(std::function<void()> task) {
    {
      std::lock_guard lock(mu);
      io_tasks.push_back(std::move(task));
    }
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  std::shared_ptr<Tab> tab_of_session(const std::string& session) {
    std::lock_guard lock(mu);
    auto it = by_session.find(session);
    return it == by_session.end() ? nullptr : it->second;
  }
  std::shared_ptr<Tab> tab_of_target(const std::string& target) {
    std::lock_guard lock(mu);
    for (auto& [id, t] : tabs)
      if (t->target_id == target) return t;
    return nullptr;
  }

  void read_loop();
  std::vector<devtools::PageTarget> page_targets();
  std::string open_relay(const std::shared_ptr<Tab>& view, const std::string& url);
  void close_relay(const std::shared_ptr<Tab>& view);
  void end_relay(const std::shared_ptr<Relay>& relay, bool detach);
  void from_front_end(const std::shared_ptr<Relay>& relay, const std::string& text);
  bool to_front_end(const Json& msg);
  bool front_end_link(const Json& info);
  void handle_message(const Json& msg);
  void handle_event(const std::string& method, const Json& params, const std::string& session);
  void ui_event(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params);
  void title_change(const std::shared_ptr<Tab>& tab, const std::string& title, bool from_page);

  // Page-script reports and what the protocol tells about their pages (UI thread).
  void shim_event(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params);
  void binding_called(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session = {});
  void permission_report(const std::shared_ptr<Tab>& tab, const Json& report, int context,
                         const std::string& session);
  void menu_report(const std::shared_ptr<Tab>& tab, const Json& report);
  void hover_report(const std::shared_ptr<Tab>& tab, const Json& report);
  void popup_report(const std::shared_ptr<Tab>& tab, const Json& report);
  void paint_popup(const std::shared_ptr<Tab>& tab, const Frame& frame);
  void dismiss_prompts(const std::shared_ptr<Tab>& tab, std::optional<int> context, const std::string& session = {});
  void set_progress(const std::shared_ptr<Tab>& tab, double progress);
  void edit_command(const std::shared_ptr<Tab>& tab, const std::string& command);
  void run_menu_command(const std::shared_ptr<Tab>& tab, int id);
  double zoom_factor(const std::shared_ptr<Tab>& tab) {
    std::lock_guard lock(tab->mu);
    return std::pow(1.2, tab->zoom_level);
  }

  // ------------------------------------------------------- handler helpers

  cef_browser_t* browser_arg(const Tab& tab) { return add_ref(tab.browser); }
  cef_frame_t* frame_arg(const std::shared_ptr<Tab>& tab, bool main = true, const std::string& url = {});
  cef_frame_t* frame_of(const std::shared_ptr<Tab>& tab, const std::string& frame_id);
  cef_frame_t* request_frame(const std::shared_ptr<Tab>& tab, bool main, const std::string& frame_id,
                             const std::string& url);

  template <auto Getter, class F>
  void with_handler(const std::shared_ptr<Tab>& tab, F&& f) {
    cef_client_t* client = nullptr;
    {
      std::lock_guard lock(tab->mu);
      if (tab->closed) return;
    }
    client = add_ref(tab->client);
    if (!client) return;
    auto getter = client->*Getter;
    if (getter) {
      auto* handler = getter(client);
      if (handler) {
        f(handler);
        release_ref(handler);
      }
    }
    release_ref(client);
  }

  // ---------------------------------------------------------------- tabs

  void apply_metrics(const std::shared_ptr<Tab>& tab);
  void query_view(const std::shared_ptr<Tab>& tab);
  void start_screencast(const std::shared_ptr<Tab>& tab);
  void stop_screencast(const std::shared_ptr<Tab>& tab);
  void capture(const std::shared_ptr<Tab>& tab);
  void post_metrics(const std::shared_ptr<Tab>& tab, Json params);
  void send_metrics(const std::shared_ptr<Tab>& tab, Json params);
  void shot_done(const std::shared_ptr<Tab>& tab, const Json& reply, uint64_t seq);
  void deliver_frame(const std::shared_ptr<Tab>& tab, const std::string& base64, const Json* metadata);
  void refresh_history(const std::shared_ptr<Tab>& tab);
  void finish_close(const std::shared_ptr<Tab>& tab);
  void navigate(const std::shared_ptr<Tab>& tab, const std::string& url, cef_transition_type_t transition,
                const std::string& frame_id = {});
  void evaluate(const std::shared_ptr<Tab>& tab, const std::string& code);
  void evaluate_in_frame(const std::shared_ptr<Tab>& tab, const std::string& frame_id, const std::string& code);
  std::string focused_frame(const std::shared_ptr<Tab>& tab);
  void prepare_target(const std::shared_ptr<Tab>& tab);

  // ------------------------------------------------------------ pop-ups

  void pair_popups(const std::string& opener);
  void decide_popup(const std::shared_ptr<Tab>& opener, const OpenRequest& request, const PausedPopup& popup);
  bool adopt_popup(const PausedPopup& popup, cef_client_t* client);
  void discard_popup(const PausedPopup& popup, const std::string& url);
  void page_navigation(const std::shared_ptr<Tab>& tab, const std::string& url, bool gesture);
  // UI thread: asks on_before_browse about an address interception never sees; true to cancel.
  // UI thread: asks on_before_popup; true when the window is cancelled. The
  // client the handler leaves in `client` belongs to the caller.
  bool ask_before_popup(const std::shared_ptr<Tab>& tab, cef_frame_t* frame, int popup_id, const std::string& url,
                        const std::string& name, cef_window_open_disposition_t disposition, bool gesture,
                        const cef_popup_features_t& features, cef_client_t*& client);
  bool refuse_local_navigation(const std::shared_ptr<Tab>& tab, const std::string& url,
                               cef_transition_type_t transition, bool gesture);

  // ------------------------------------------------------------ requests

  void request_paused(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session);
  void resource_stage(const std::shared_ptr<Tab>& tab, const Json& params, CRequest* request, bool main_frame,
                      bool is_navigation, PendingFetch carried, const std::string& session);
  void response_stage(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session);
  void continue_request(const std::string& session, const std::string& request_id, CRequest* request);
  void auth_required(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session);
  void protocol_execution(const std::shared_ptr<Tab>& tab, const Json& params);
  void load_finished(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params);
  void document_failed(const std::shared_ptr<Tab>& tab, const Json& params);

  // ------------------------------------------- frames in renderers of their own

  std::optional<FrameSession> frame_session(const std::string& session);
  std::shared_ptr<Tab> owner_of_session(const std::string& session);
  std::string owner_target(const std::string& target);
  void attach_frame(const std::string& parent, const Json& params);
  bool detach_frame(const std::string& session);
  void attach_worker(const std::string& parent, const Json& params, std::shared_ptr<Tab> owner = nullptr);
  std::shared_ptr<Tab> tab_of_origin(const std::string& url);
  bool detach_worker(const std::string& session);
  void run_after(const std::string& sid, const std::vector<std::pair<const char*, Json>>& steps);
  std::optional<WorkerSession> worker_session(const std::string& session);
  std::shared_ptr<Tab> frame_event(const std::string& method, const Json& params, const std::string& session);
  void frame_offset(const std::string& session, std::function<void(double, double)> done);
  FrameWorld frame_world(const std::shared_ptr<Tab>& tab, const std::string& frame_id);
  void fetch_certificate(const std::shared_ptr<Tab>& tab, const std::string& url);
  void download_image(const std::shared_ptr<Tab>& tab, const std::string& url, bool is_favicon, uint32_t max_size,
                      bool bypass_cache, cef_download_image_callback_t* callback);
};

// ---------------------------------------------------------- browser objects

struct CBrowser;

// A frame of a page. With a frame id it is that frame of the protocol's frame
// tree (main or not as the tree says now); without one it is the main frame,
// or an unnamed sub-frame known only by its address.
struct CFrame : LayerObject<cef_frame_t, CFrame> {
  std::weak_ptr<Core> core;
  std::shared_ptr<Tab> tab;
  bool main = true;
  std::string url;  // sub-frames only
  std::string frame_id;
  CFrame(std::weak_ptr<Core> c, std::shared_ptr<Tab> t, bool m, std::string u, std::string id = {})
      : core(std::move(c)), tab(std::move(t)), main(m), url(std::move(u)), frame_id(std::move(id)) {
    cef.is_valid = [](cef_frame_t* s) {
      std::lock_guard lock(from(s)->tab->mu);
      return from(s)->tab->closed ? 0 : 1;
    };
    cef.undo = [](cef_frame_t* s) { from(s)->command("undo"); };
    cef.redo = [](cef_frame_t* s) { from(s)->command("redo"); };
    cef.cut = [](cef_frame_t* s) { from(s)->command("cut"); };
    cef.copy = [](cef_frame_t* s) { from(s)->command("copy"); };
    cef.paste = [](cef_frame_t* s) { from(s)->command("paste"); };
    cef.del = [](cef_frame_t* s) { from(s)->command("delete"); };
    cef.select_all = [](cef_frame_t* s) { from(s)->command("selectAll"); };
    cef.load_url = [](cef_frame_t* s, const cef_string_t* url) {
      auto c = from(s)->core.lock();
      if (!c) return;
      if (from(s)->is_main_now())
        c->navigate(from(s)->tab, u8(url), TT_EXPLICIT);
      else if (!from(s)->frame_id.empty())
        c->navigate(from(s)->tab, u8(url), TT_EXPLICIT, from(s)->frame_id);
    };
    cef.execute_java_script = [](cef_frame_t* s, const cef_string_t* code, const cef_string_t*, int) {
      auto c = from(s)->core.lock();
      if (!c) return;
      if (from(s)->is_main_now())
        c->evaluate(from(s)->tab, u8(code));
      else if (!from(s)->frame_id.empty())
        c->evaluate_in_frame(from(s)->tab, from(s)->frame_id, u8(code));
    };
    cef.is_main = [](cef_frame_t* s) { return from(s)->is_main_now() ? 1 : 0; };
    cef.get_url = [](cef_frame_t* s) {
      auto* f = from(s);
      std::lock_guard lock(f->tab->mu);
      if (!f->frame_id.empty() && f->frame_id != f->tab->main_frame_id) {
        auto it = f->tab->frames.find(f->frame_id);
        return make_userfree(it != f->tab->frames.end() ? it->second.url : f->url);
      }
      if (!f->main && f->frame_id.empty()) return make_userfree(f->url);
      return make_userfree(f->tab->url);
    };
    cef.get_browser = [](cef_frame_t* s) { return kelvarin::cef::add_ref(from(s)->tab->browser); };
  }
  bool is_main_now() const {
    if (frame_id.empty()) return main;
    std::lock_guard lock(tab->mu);
    return frame_id == tab->main_frame_id;
  }
  void command(const std::string& name) {
    if (auto c = core.lock()) c->edit_command(tab, name);
  }
};

struct CHost : LayerObject<cef_browser_host_t, CHost> {
  std::weak_ptr<Core> core;
  std::shared_ptr<Tab> tab;
  CHost(std::weak_ptr<Core> c, std::shared_ptr<Tab> t);
};

struct CBrowser : LayerObject<cef_browser_t, CBrowser> {
  std::weak_ptr<Core> core;
  std::shared_ptr<Tab> tab;
  CBrowser(std::weak_ptr<Core> c, std::shared_ptr<Tab> t) : core(std::move(c)), tab(std::move(t)) {
    cef.is_valid = [](cef_browser_t* s) {
      std::lock_guard lock(from(s)->tab->mu);
      return from(s)->tab->closed ? 0 : 1;
    };
    cef.get_host = [](cef_browser_t* s) { return (new CHost(from(s)->core, from(s)->tab))->get(); };
    cef.can_go_back = [](cef_browser_t* s) {
      std::lock_guard lock(from(s)->tab->mu);
      return from(s)->tab->history_index > 0 ? 1 : 0;
    };
    cef.can_go_forward = [](cef_browser_t* s) {
      std::lock_guard lock(from(s)->tab->mu);
      return from(s)->tab->history_index + 1 < from(s)->tab->history_count ? 1 : 0;
    };
    cef.go_back = [](cef_browser_t* s) { from(s)->go(-1); };
    cef.go_forward = [](cef_browser_t* s) { from(s)->go(1); };
    cef.is_loading = [](cef_browser_t* s) {
      std::lock_guard lock(from(s)->tab->mu);
      return from(s)->tab->loading ? 1 : 0;
    };
    cef.reload = [](cef_browser_t* s) {
      auto c = from(s)->core.lock();
      if (!c) return;
      {
        std::lock_guard lock(from(s)->tab->mu);
        from(s)->tab->next_transition = TT_RELOAD;
      }
      c->send("Page.reload", Json::object(), from(s)->tab->session_id);
    };
    cef.stop_load = [](cef_browser_t* s) {
      if (auto c = from(s)->core.lock()) c->send("Page.stopLoading", Json::object(), from(s)->tab->session_id);
    };
    cef.get_identifier = [](cef_browser_t* s) { return from(s)->tab->id; };
    cef.get_main_frame = [](cef_browser_t* s) { return (new CFrame(from(s)->core, from(s)->tab, true, {}))->get(); };
    cef.get_focused_frame = [](cef_browser_t* s) -> cef_frame_t* {
      auto c = from(s)->core.lock();
      if (!c) return (new CFrame(from(s)->core, from(s)->tab, true, {}))->get();
      return c->frame_of(from(s)->tab, c->focused_frame(from(s)->tab));
    };
  }
  void go(int step) {
    auto c = core.lock();
    if (!c) return;
    int entry = -1;
    {
      std::lock_guard lock(tab->mu);
      int target = tab->history_index + step;
      if (target < 0 || target >= static_cast<int>(tab->history_ids.size())) return;
      entry = tab->history_ids[static_cast<size_t>(target)];
      tab->next_transition = TT_AUTO_BOOKMARK;
    }
    c->send("Page.navigateToHistoryEntry", {{"entryId", entry}}, tab->session_id);
  }
};

cef_frame_t* Core::frame_arg(const std::shared_ptr<Tab>& tab, bool main, const std::string& url) {
  return (new CFrame(weak_from_this(), tab, main, url))->get();
}

// The frame object of one frame of the tree; an unknown or empty id is the
// main frame.
cef_frame_t* Core::frame_of(const std::shared_ptr<Tab>& tab, const std::string& frame_id) {
  std::string url;
  bool main;
  {
    std::lock_guard lock(tab->mu);
    auto it = tab->frames.find(frame_id);
    main = frame_id.empty() || frame_id == tab->main_frame_id || it == tab->frames.end();
    if (!main) url = it->second.url;
  }
  if (main) return (new CFrame(weak_from_this(), tab, true, {}))->get();
  return (new CFrame(weak_from_this(), tab, false, url, frame_id))->get();
}

// The frame a request belongs to: the main frame, or a sub-frame by its id,
// at the document address it is loading (else the address the tree holds);
// none for a worker that belongs to no frame.
cef_frame_t* Core::request_frame(const std::shared_ptr<Tab>& tab, bool main, const std::string& frame_id,
                                 const std::string& url) {
  if (frame_id == kNoFrame) return nullptr;
  if (main) return frame_arg(tab);
  std::string address = url;
  if (address.empty()) {
    std::lock_guard lock(tab->mu);
    if (auto it = tab->frames.find(frame_id); it != tab->frames.end()) address = it->second.url;
  }
  return (new CFrame(weak_from_this(), tab, false, address, frame_id))->get();
}

// CDP modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
int cdp_modifiers(uint32_t flags) {
  int m = 0;
  if (flags & EVENTFLAG_ALT_DOWN) m |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN) m |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN) m |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN) m |= 8;
  return m;
}

int cdp_buttons(uint32_t flags) {
  int b = 0;
  if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON) b |= 1;
  if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON) b |= 2;
  if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON) b |= 4;
  return b;
}

// DOM key and code names for a Windows virtual key.
std::pair<std::string, std::string> key_names(int vk, char16_t ch, bool shift) {
  static const std::map<int, std::pair<const char*, const char*>> named = {
      {8, {"Backspace", "Backspace"}},  {9, {"Tab", "Tab"}},           {13, {"Enter", "Enter"}},
      {16, {"Shift", "ShiftLeft"}},     {17, {"Control", "ControlLeft"}}, {18, {"Alt", "AltLeft"}},
      {20, {"CapsLock", "CapsLock"}},   {27, {"Escape", "Escape"}},     {32, {" ", "Space"}},
      {33, {"PageUp", "PageUp"}},       {34, {"PageDown", "PageDown"}}, {35, {"End", "End"}},
      {36, {"Home", "Home"}},           {37, {"ArrowLeft", "ArrowLeft"}}, {38, {"ArrowUp", "ArrowUp"}},
      {39, {"ArrowRight", "ArrowRight"}}, {40, {"ArrowDown", "ArrowDown"}}, {45, {"Insert", "Insert"}},
      {46, {"Delete", "Delete"}},       {91, {"Meta", "MetaLeft"}},
  };
  if (auto it = named.find(vk); it != named.end()) return {it->second.first, it->second.second};
  if (vk >= 112 && vk <= 123) {
    std::string f = "F" + std::to_string(vk - 111);
    return {f, f};
  }
  std::string key;
  if (ch >= 0x20) key = u8(std::u16string_view(&ch, 1));
  if (vk >= 'A' && vk <= 'Z') {
    if (key.empty()) key = std::string(1, static_cast<char>(shift ? vk : vk + 32));
    return {key, std::string("Key") + static_cast<char>(vk)};
  }
  if (vk >= '0' && vk <= '9') {
    if (key.empty()) key = std::string(1, static_cast<char>(vk));
    return {key, std::string("Digit") + static_cast<char>(vk)};
  }
  return {key.empty() ? "Unidentified" : key, ""};
}

CHost::CHost(std::weak_ptr<Core> c, std::shared_ptr<Tab> t) : core(std::move(c)), tab(std::move(t)) {
  cef.get_browser = [](cef_browser_host_t* s) { return kelvarin::cef::add_ref(from(s)->tab->browser); };
  cef.close_browser = [](cef_browser_host_t* s, int) {
    auto c = from(s)->core.lock();
    if (!c) return;
    auto& tab = from(s)->tab;
    {
      std::lock_guard lock(tab->mu);
      if (tab->closed || tab->closing) return;
      tab->closing = true;
    }
    std::weak_ptr<Core> weak = c;
    c->send("Target.closeTarget", {{"targetId", tab->target_id}}, {}, [weak, tab](const Json& reply) {
      // A target that is already gone closes here; otherwise targetDestroyed does it.
      if (reply.contains("error"))
        if (auto c = weak.lock()) c->post_ui([c, tab] { c->finish_close(tab); });
    });
  };
  cef.set_focus = [](cef_browser_host_t* s, int focus) {
    if (auto c = from(s)->core.lock())
      c->send("Emulation.setFocusEmulationEnabled", {{"enabled", focus != 0}}, from(s)->tab->session_id);
  };
  cef.get_zoom_level = [](cef_browser_host_t* s) {
    std::lock_guard lock(from(s)->tab->mu);
    return from(s)->tab->zoom_level;
  };
  cef.set_zoom_level = [](cef_browser_host_t* s, double level) {
    auto c = from(s)->core.lock();
    if (!c || !std::isfinite(level)) return;
    {
      std::lock_guard lock(from(s)->tab->mu);
      from(s)->tab->zoom_level = std::clamp(level, -8.0, 9.0);
    }
    c->apply_metrics(from(s)->tab);
  };
  cef.download_image = [](cef_browser_host_t* s, const cef_string_t* image_url, int is_favicon, uint32_t max_size,
                          int bypass_cache, cef_download_image_callback_t* callback) {
    auto c = from(s)->core.lock();
    if (!c || !callback) {
      release_ref(callback);
      return;
    }
    c->download_image(from(s)->tab, u8(image_url), is_favicon != 0, max_size, bypass_cache != 0, callback);
  };
  cef.print_to_pdf = [](cef_browser_host_t* s, const cef_string_t* path, const cef_pdf_print_settings_t* settings,
                        cef_pdf_print_callback_t* callback) {
    auto c = from(s)->core.lock();
    std::string file = u8(path);
    Json p = Json::object();
    if (settings) {
      p["landscape"] = settings->landscape != 0;
      p["printBackground"] = settings->print_background != 0;
      if (settings->scale > 0) p["scale"] = settings->scale;
      if (settings->paper_width > 0) p["paperWidth"] = settings->paper_width;
      if (settings->paper_height > 0) p["paperHeight"] = settings->paper_height;
      p["preferCSSPageSize"] = settings->prefer_css_page_size != 0;
      if (settings->margin_type == PDF_PRINT_MARGIN_NONE) {
        p["marginTop"] = p["marginRight"] = p["marginBottom"] = p["marginLeft"] = 0;
      } else if (settings->margin_type == PDF_PRINT_MARGIN_CUSTOM) {
        p["marginTop"] = settings->margin_top;
        p["marginRight"] = settings->margin_right;
        p["marginBottom"] = settings->margin_bottom;
        p["marginLeft"] = settings->margin_left;
      }
      if (auto ranges = u8(&settings->page_ranges); !ranges.empty()) p["pageRanges"] = ranges;
      p["displayHeaderFooter"] = settings->display_header_footer != 0;
      if (auto h = u8(&settings->header_template); !h.empty()) p["headerTemplate"] = h;
      if (auto f = u8(&settings->footer_template); !f.empty()) p["footerTemplate"] = f;
      p["generateTaggedPDF"] = settings->generate_tagged_pdf != 0;
      p["generateDocumentOutline"] = settings->generate_document_outline != 0;
    }
    auto finish = [callback, file](bool ok) {
      if (!callback) return;
      auto text = u16(file);
      cef_string_t s = borrow(text);
      if (callback->on_pdf_print_finished) callback->on_pdf_print_finished(callback, &s, ok ? 1 : 0);
      release_ref(callback);
    };
    if (!c || file.empty()) {
      finish(false);
      return;
    }
    std::weak_ptr<Core> weak = c;
    c->send("Page.printToPDF", p, from(s)->tab->session_id, [weak, file, finish](const Json& reply) {
      bool ok = false;
      if (reply.contains("result")) {
        auto bytes = decode_base64(jstr(jget(reply, "result"), "data"));
        if (bytes && !bytes->empty()) {
          std::string tmp = file + ".part";
          std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
          out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
          out.close();
          std::error_code ec;
          if (out) std::filesystem::rename(tmp, file, ec);
          ok = out && !ec;
          if (!ok) std::filesystem::remove(tmp, ec);
        }
      }
      if (auto c = weak.lock())
        c->post_ui([finish, ok] { finish(ok); });
    });
  };
  cef.execute_dev_tools_method = [](cef_browser_host_t* s, int message_id, const cef_string_t* method,
                                    cef_dictionary_value_t* params) {
    release_ref(params);
    auto c = from(s)->core.lock();
    std::string name = u8(method);
    auto dot = name.find('.');
    if (!c || dot == 0 || dot == std::string::npos || dot + 1 == name.size()) return 0;
    {
      std::lock_guard lock(from(s)->tab->mu);
      if (from(s)->tab->closed) return 0;
    }
    {
      std::lock_guard lock(c->mu);
      if (c->dead) return 0;
    }
    // 0 asks the layer for an id of its own; ids it hands out are never 0.
    int id = message_id;
    while (id == 0) id = c->next_method_id.fetch_add(1) & 0x7fffffff;
    c->send(name, Json::object(), from(s)->tab->session_id);
    return id;
  };
  cef.was_resized = [](cef_browser_host_t* s) {
    if (auto c = from(s)->core.lock()) {
      c->query_view(from(s)->tab);
      c->apply_metrics(from(s)->tab);
    }
  };
  cef.notify_screen_info_changed = [](cef_browser_host_t* s) {
    if (auto c = from(s)->core.lock()) {
      c->query_view(from(s)->tab);
      c->apply_metrics(from(s)->tab);
    }
  };
  cef.was_hidden = [](cef_browser_host_t* s, int hidden) {
    auto c = from(s)->core.lock();
    if (!c) return;
    {
      std::lock_guard lock(from(s)->tab->mu);
      if (from(s)->tab->hidden == (hidden != 0)) return;
      from(s)->tab->hidden = hidden != 0;
    }
    if (hidden) {
      c->stop_screencast(from(s)->tab);
    } else {
      c->start_screencast(from(s)->tab);
      c->capture(from(s)->tab);
    }
  };
  cef.invalidate = [](cef_browser_host_t* s, cef_paint_element_type_t type) {
    if (type != PET_VIEW) return;
    if (auto c = from(s)->core.lock()) c->capture(from(s)->tab);
  };
  cef.send_key_event = [](cef_browser_host_t* s, const cef_key_event_t* e) {
    auto c = from(s)->core.lock();
    if (!c || !e) return;
    auto& tab = from(s)->tab;
    Json p = {{"modifiers", cdp_modifiers(e->modifiers)},
              {"windowsVirtualKeyCode", e->windows_key_code},
              {"nativeVirtualKeyCode", e->native_key_code},
              {"isSystemKey", e->is_system_key != 0},
              {"autoRepeat", (e->modifiers & EVENTFLAG_IS_REPEAT) != 0},
              {"isKeypad", (e->modifiers & EVENTFLAG_IS_KEY_PAD) != 0}};
    if (e->type == KEYEVENT_CHAR) {
      char16_t ch = e->character;
      std::u16string text;
      if (ch >= 0xD800 && ch <= 0xDBFF) {
        tab->high_surrogate = ch;  // the low half follows in the next event
        return;
      }
      if (ch >= 0xDC00 && ch <= 0xDFFF) {
        if (!tab->high_surrogate) return;
        text = {tab->high_surrogate, ch};
      } else {
        text = {ch};
      }
      tab->high_surrogate = 0;
      p["type"] = "char";
      p["text"] = u8(text);
      p["unmodifiedText"] = u8(text);
      p["key"] = u8(text);
    } else {
      auto [key, code] = key_names(e->windows_key_code, e->unmodified_character ? e->unmodified_character : e->character,
                                   (e->modifiers & EVENTFLAG_SHIFT_DOWN) != 0);
      p["type"] = e->type == KEYEVENT_KEYUP ? "keyUp" : "rawKeyDown";
      p["key"] = key;
      if (!code.empty()) p["code"] = code;
    }
    c->send("Input.dispatchKeyEvent", p, tab->session_id);
  };
  cef.send_mouse_click_event = [](cef_browser_host_t* s, const cef_mouse_event_t* e, cef_mouse_button_type_t type,
                                  int mouse_up, int click_count) {
    auto c = from(s)->core.lock();
    if (!c || !e) return;
    auto& tab = from(s)->tab;
    static const char* names[] = {"left", "middle", "right"};
    int bit = type == MBT_LEFT ? 1 : type == MBT_RIGHT ? 2 : 4;
    double factor;
    uint32_t buttons;
    {
      std::lock_guard lock(tab->mu);
      factor = std::pow(1.2, tab->zoom_level);
      if (mouse_up)
        tab->pressed_buttons &= ~static_cast<uint32_t>(bit);
      else
        tab->pressed_buttons |= static_cast<uint32_t>(bit);
      if (type == MBT_RIGHT && !mouse_up) tab->menu_press = {e->x, e->y}, tab->menu_press_at = Clock::now();
      buttons = tab->pressed_buttons;
    }
    c->send("Input.dispatchMouseEvent",
            {{"type", mouse_up ? "mouseReleased" : "mousePressed"},
             {"x", e->x / factor},
             {"y", e->y / factor},
             {"button", names[type <= MBT_RIGHT ? type : 0]},
             {"buttons", buttons},
             {"clickCount", std::max(1, click_count)},
             {"modifiers", cdp_modifiers(e->modifiers)}},
            tab->session_id);
  };
  cef.send_mouse_move_event = [](cef_browser_host_t* s, const cef_mouse_event_t* e, int) {
    auto c = from(s)->core.lock();
    if (!c || !e) return;
    auto& tab = from(s)->tab;
    double factor;
    {
      std::lock_guard lock(tab->mu);
      factor = std::pow(1.2, tab->zoom_level);
    }
    int buttons = cdp_buttons(e->modifiers);
    const char* button = buttons & 1 ? "left" : buttons & 2 ? "right" : buttons & 4 ? "middle" : "none";
    c->send("Input.dispatchMouseEvent",
            {{"type", "mouseMoved"},
             {"x", e->x / factor},
             {"y", e->y / factor},
             {"button", button},
             {"buttons", buttons},
             {"modifiers", cdp_modifiers(e->modifiers)}},
            tab->session_id);
  };
  cef.send_mouse_wheel_event = [](cef_browser_host_t* s, const cef_mouse_event_t* e, int dx, int dy) {
    auto c = from(s)->core.lock();
    if (!c || !e) return;
    auto& tab = from(s)->tab;
    double factor;
    {
      std::lock_guard lock(tab->mu);
      factor = std::pow(1.2, tab->zoom_level);
    }
    // CEF's positive delta scrolls up and left; the protocol's scrolls down and right.
    c->send("Input.dispatchMouseEvent",
            {{"type", "mouseWheel"},
             {"x", e->x / factor},
             {"y", e->y / factor},
             {"deltaX", -dx},
             {"deltaY", -dy},
             {"modifiers", cdp_modifiers(e->modifiers)}},
            tab->session_id);
  };
  // IME: the composition goes to the focused field as Chromium's own; the
  // text being composed is kept so that finishing can commit it.
  cef.ime_set_composition = [](cef_browser_host_t* s, const cef_string_t* text, size_t,
                               cef_composition_underline_t const*, const cef_range_t* replacement,
                               const cef_range_t* selection) {
    auto c = from(s)->core.lock();
    if (!c) return;
    auto& tab = from(s)->tab;
    std::string t = u8(text);
    int length = static_cast<int>(u16(t).size());
    Json p = {{"text", t}, {"selectionStart", length}, {"selectionEnd", length}};
    if (selection && selection->from != UINT32_MAX && selection->to != UINT32_MAX) {
      p["selectionStart"] = std::min<uint32_t>(selection->from, static_cast<uint32_t>(length));
      p["selectionEnd"] = std::min<uint32_t>(selection->to, static_cast<uint32_t>(length));
    }
    if (replacement && replacement->from != UINT32_MAX && replacement->to != UINT32_MAX) {
      p["replacementStart"] = replacement->from;
      p["replacementEnd"] = replacement->to;
    }
    tab->composition = t;
    c->send("Input.imeSetComposition", p, tab->session_id);
  };
  cef.ime_commit_text = [](cef_browser_host_t* s, const cef_string_t* text, const cef_range_t*, int) {
    auto c = from(s)->core.lock();
    if (!c) return;
    auto& tab = from(s)->tab;
    // No text completes the composition as it stands.
    std::string t = u8(text);
    if (t.empty()) t = tab->composition;
    tab->composition.clear();
    if (!t.empty()) c->send("Input.insertText", {{"text", t}}, tab->session_id);
  };
  cef.ime_finish_composing_text = [](cef_browser_host_t* s, int) {
    auto c = from(s)->core.lock();
    if (!c) return;
    auto& tab = from(s)->tab;
    if (tab->composition.empty()) return;
    c->send("Input.insertText", {{"text", tab->composition}}, tab->session_id);
    tab->composition.clear();
  };
  cef.ime_cancel_composition = [](cef_browser_host_t* s) {
    auto c = from(s)->core.lock();
    if (!c) return;
    auto& tab = from(s)->tab;
    tab->composition.clear();
    c->send("Input.imeSetComposition", {{"text", ""}, {"selectionStart", 0}, {"selectionEnd", 0}}, tab->session_id);
  };
  cef.get_visible_navigation_entry = [](cef_browser_host_t* s) -> cef_navigation_entry_t* {
    auto& tab = from(s)->tab;
    auto* entry = new CNavEntry();
    std::lock_guard lock(tab->mu);
    entry->url = tab->url;
    entry->title = tab->title;
    entry->status = tab->http_status;
    if (tab->url.rfind("https:", 0) == 0) {
      SecurityFacts f = tab->security.value_or(SecurityFacts{});
      // What the page shows (certificate errors let through, mixed content)
      // joins what its document's connection said.
      if (auto& v = tab->visible_security) {
        f.secure = f.secure || v->secure;
        f.cert_status |= v->cert_status;
        f.content_status |= v->content_status;
        if (f.version == SSL_CONNECTION_VERSION_UNKNOWN) f.version = v->version;
        if (f.chain.empty()) f.chain = v->chain;
      }
      entry->security = std::move(f);
    }
    return entry->get();
  };
}

// ------------------------------------------------------------- tab helpers

void Core::query_view(const std::shared_ptr<Tab>& tab) {
  cef_rect_t rect{0, 0, 0, 0};
  cef_screen_info_t screen{};
  screen.size = sizeof screen;
  screen.device_scale_factor = 1;
  bool have_screen = false;
  with_handler<&cef_client_t::get_render_handler>(tab, [&](cef_render_handler_t* h) {
    if (h->get_view_rect) h->get_view_rect(h, browser_arg(*tab), &rect);
    if (h->get_screen_info) have_screen = h->get_screen_info(h, browser_arg(*tab), &screen) != 0;
  });
  std::lock_guard lock(tab->mu);
  tab->view_w = std::max(1, rect.width);
  tab->view_h = std::max(1, rect.height);
  float scale = have_screen ? screen.device_scale_factor : 1.0f;
  tab->scale = std::isfinite(scale) && scale > 0.25f && scale <= 8.0f ? scale : 1.0f;
}

// Zoom has no protocol call of its own: it shrinks the CSS viewport and
// raises the device scale by the same factor, so the pixels stay put.
void Core::apply_metrics(const std::shared_ptr<Tab>& tab) {
  Json params;
  {
    std::lock_guard lock(tab->mu);
    double factor = std::pow(1.2, tab->zoom_level);
    int w = std::max(1, static_cast<int>(std::lround(tab->view_w / factor)));
    int h = std::max(1, static_cast<int>(std::lround(tab->view_h / factor)));
    params = {{"width", w},        {"height", h},        {"deviceScaleFactor", tab->scale * factor},
              {"mobile", false},   {"screenWidth", w},   {"screenHeight", h}};
  }
  post_metrics(tab, std::move(params));
}

// Any thread.
void Core::post_metrics(const std::shared_ptr<Tab>& tab, Json params) {
  {
    std::lock_guard lock(tab->mu);
    if (tab->shot_busy) {
      // Sent when the screenshot is back; a newer change replaces it.
      tab->metrics_waiting = std::move(params);
      return;
    }
  }
  send_metrics(tab, std::move(params));
}

// Any thread. The new layout comes some frames after the reply, and a page
// that does not change paints nothing new: screenshots are taken until one
// (or a screencast frame) shows the new size.
void Core::send_metrics(const std::shared_ptr<Tab>& tab, Json params) {
  {
    std::lock_guard lock(tab->mu);
    tab->css_w = static_cast<int>(jnum(params, "width"));
    tab->css_h = static_cast<int>(jnum(params, "height"));
    tab->css_dsf = jnum(params, "deviceScaleFactor");
    tab->layout_shots = 40;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  send("Emulation.setDeviceMetricsOverride", std::move(params), tab->session_id, [weak, tab](const Json&) {
    if (auto c = weak.lock()) c->capture(tab);
  });
}

// The screencast never scales frames up, so its limit is the largest view;
// it keeps running across resizes and stale frames are told by their layout.
void Core::start_screencast(const std::shared_ptr<Tab>& tab) {
  {
    std::lock_guard lock(tab->mu);
    if (tab->hidden || tab->closed) return;
    tab->screencast = true;
  }
  Json p = {{"format", frame_format}, {"maxWidth", 3840}, {"maxHeight", 2160}, {"everyNthFrame", 1}};
  if (frame_format == "jpeg") p["quality"] = frame_quality;
  // Asked while the page swaps documents, the cast is refused ("Not attached
  // to an active page"); it is asked again once the new document is in.
  std::weak_ptr<Core> weak = weak_from_this();
  send("Page.startScreencast", p, tab->session_id, [weak, tab](const Json& reply) {
    bool again;
    {
      std::lock_guard lock(tab->mu);
      tab->cast_retry = reply.contains("error") && tab->screencast;
      again = tab->cast_retry && ++tab->cast_attempts < 40;
      if (!reply.contains("error")) tab->cast_attempts = 0;
    }
    if (again)
      if (auto c = weak.lock()) c->post_ui([weak, tab] {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          if (auto c = weak.lock()) c->start_screencast(tab);
        });
  });
}

void Core::stop_screencast(const std::shared_ptr<Tab>& tab) {
  {
    std::lock_guard lock(tab->mu);
    tab->screencast = false;
  }
  send("Page.stopScreencast", Json::object(), tab->session_id);
}

// Any thread. One screenshot at a time: two in flight would each put back
// the metrics the other had changed. One asked for while the page swaps
// documents may never be answered: after a while it counts as lost.
void Core::capture(const std::shared_ptr<Tab>& tab) {
  uint64_t seq;
  {
    std::lock_guard lock(tab->mu);
    if (tab->hidden || tab->closed) return;
    if (tab->shot_busy) {
      tab->shot_again = true;
      return;
    }
    tab->shot_busy = true;
    seq = ++tab->shot_seq;
  }
  Json p = {{"format", frame_format}, {"optimizeForSpeed", true}};
  if (frame_format == "jpeg") p["quality"] = frame_quality;
  std::weak_ptr<Core> weak = weak_from_this();
  send("Page.captureScreenshot", p, tab->session_id, [weak, tab, seq](const Json& reply) {
    if (auto c = weak.lock()) c->shot_done(tab, reply, seq);
  });
  std::thread([weak, tab, seq] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (auto c = weak.lock()) c->shot_done(tab, Json(), seq);
  }).detach();
}

// Reader thread (or the lost-screenshot timer): what waited for the
// screenshot goes out.
void Core::shot_done(const std::shared_ptr<Tab>& tab, const Json& reply, uint64_t seq) {
  bool late;
  Json current;
  {
    std::lock_guard lock(tab->mu);
    late = !tab->shot_busy || seq != tab->shot_seq;
    if (late && !reply.is_null() && tab->css_w > 0)
      current = {{"width", tab->css_w},     {"height", tab->css_h},       {"deviceScaleFactor", tab->css_dsf},
                 {"mobile", false},         {"screenWidth", tab->css_w},  {"screenHeight", tab->css_h}};
  }
  if (late) {
    // Given up on, it still put back the metrics of its start.
    if (!current.is_null()) post_metrics(tab, std::move(current));
    return;
  }
  if (reply.contains("result")) deliver_frame(tab, jstr(jget(reply, "result"), "data"), nullptr);
  std::optional<Json> metrics;
  bool again, retry;
  {
    std::lock_guard lock(tab->mu);
    tab->shot_busy = false;
    metrics = std::move(tab->metrics_waiting);
    tab->metrics_waiting.reset();
    again = tab->shot_again;
    tab->shot_again = false;
    retry = !again && !tab->hidden && !tab->closed && tab->layout_shots > 0;
    if (retry) tab->layout_shots--;
  }
  if (metrics) {
    send_metrics(tab, std::move(*metrics));  // its reply asks for the next screenshot
  } else if (again) {
    capture(tab);
  } else if (retry) {
    std::weak_ptr<Core> weak = weak_from_this();
    std::thread([weak, tab] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (auto c = weak.lock()) c->capture(tab);
    }).detach();
  }
}

// Reader thread: decodes, keeps only the newest frame, lets the UI paint it.
// A screencast frame names the CSS viewport it shows; a screenshot has the
// device size of the layout it caught. Frames of any other layout are stale.
void Core::deliver_frame(const std::shared_ptr<Tab>& tab, const std::string& base64, const Json* metadata) {
  uint64_t hash = metadata ? std::hash<std::string>{}(base64) : 0;
  if (metadata) {
    // The same picture again (a screenshot makes the cast repeat itself).
    std::lock_guard lock(tab->mu);
    if (hash == tab->cast_hash) return;
  }
  auto bytes = decode_base64(base64);
  if (!bytes) return;
  auto image = decode_image(bytes->data(), bytes->size());
  if (!image) return;
  bool queued, sharpen = false;
  uint64_t count = 0;
  {
    std::lock_guard lock(tab->mu);
    if (tab->closed || tab->hidden) return;
    if (tab->css_w > 0) {
      bool current;
      if (metadata)
        current = std::abs(jnum(*metadata, "deviceWidth") - tab->css_w) <= 1 &&
                  std::abs(jnum(*metadata, "deviceHeight") - tab->css_h) <= 1;
      else
        current = std::abs(image->width - tab->css_w * tab->css_dsf) <= 2 &&
                  std::abs(image->height - tab->css_h * tab->css_dsf) <= 2;
      if (!current) return;
    }
    int device_w = static_cast<int>(std::lround(tab->view_w * tab->scale));
    // The cast sends CSS pixels: above scale 1 (or zoomed in) its pictures
    // are coarser than the view, and a screenshot follows once the page is
    // quiet.
    bool coarse = image->width + 2 < device_w;
    if (!fit_image(*image, device_w, static_cast<int>(std::lround(tab->view_h * tab->scale)))) return;
    if (metadata) {
      tab->cast_hash = hash;
      count = ++tab->cast_count;
      sharpen = coarse && !tab->sharp_timer;
      if (sharpen) tab->sharp_timer = true;
    } else if (tab->css_w + 2 >= device_w) {
      // Where the cast is as sharp as a screenshot, its next picture is
      // painted even when it repeats the last one.
      tab->cast_hash = 0;
    }
    tab->layout_shots = 0;
    queued = tab->pending_frame.has_value();
    tab->pending_frame = Frame{image->width, image->height, std::move(image->pixels)};
    tab->frames_since_commit++;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  if (sharpen)
    std::thread([weak, tab, count]() mutable {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto c = weak.lock();
        if (!c) return;
        {
          std::lock_guard lock(tab->mu);
          if (tab->cast_count != count && !tab->closed) {
            count = tab->cast_count;
            continue;
          }
          tab->sharp_timer = false;
        }
        c->capture(tab);
        return;
      }
    }).detach();
  if (queued) return;
  post_ui([weak, tab] {
    auto c = weak.lock();
    if (!c) return;
    std::optional<Frame> frame;
    {
      std::lock_guard lock(tab->mu);
      frame = std::move(tab->pending_frame);
      tab->pending_frame.reset();
    }
    if (!frame) return;
    c->with_handler<&cef_client_t::get_render_handler>(tab, [&](cef_render_handler_t* h) {
      cef_rect_t dirty{0, 0, frame->width, frame->height};
      if (h->on_paint)
        h->on_paint(h, c->browser_arg(*tab), PET_VIEW, 1, &dirty, frame->pixels.data(), frame->width,
                    frame->height);
    });
    c->paint_popup(tab, *frame);
  });
}

void Core::refresh_history(const std::shared_ptr<Tab>& tab) {
  std::weak_ptr<Core> weak = weak_from_this();
  send("Page.getNavigationHistory", Json::object(), tab->session_id, [weak, tab](const Json& reply) {
    if (!reply.contains("result")) {
      // Refused while the page swaps documents: asked again shortly.
      bool again;
      {
        std::lock_guard lock(tab->mu);
        again = !tab->closed && ++tab->history_attempts < 40;
      }
      if (again)
        if (auto c = weak.lock()) c->post_ui([weak, tab] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (auto c = weak.lock()) c->refresh_history(tab);
          });
      return;
    }
    auto& r = jget(reply, "result");
    std::lock_guard lock(tab->mu);
    tab->history_attempts = 0;
    tab->history_index = static_cast<int>(jnum(r, "currentIndex"));
    tab->history_ids.clear();
    if (r.contains("entries"))
      for (auto& e : jget(r, "entries")) tab->history_ids.push_back(static_cast<int>(jnum(e, "id")));
    // The blank page every target starts on is not part of the tab's history.
    if (tab->history_ids.size() > 1 && jget(r, "entries").is_array() && !jget(r, "entries").empty() &&
        jstr(jget(r, "entries")[0], "url") == "about:blank" && tab->history_index > 0) {
      tab->history_ids.erase(tab->history_ids.begin());
      tab->history_index--;
    }
    tab->history_count = static_cast<int>(tab->history_ids.size());
  });
}

void Core::navigate(const std::shared_ptr<Tab>& tab, const std::string& url, cef_transition_type_t transition,
                    const std::string& frame_id) {
  if (url.empty()) return;
  if (!frame_id.empty()) {
    // A sub-frame's own load: its request passes interception like any other.
    send("Page.navigate", {{"url", url}, {"frameId", frame_id}}, frame_world(tab, frame_id).session);
    return;
  }
  // Addresses the interception never sees (data:, about:...) are judged here.
  bool network = url.rfind("http:", 0) == 0 || url.rfind("https:", 0) == 0;
  if (!network) {
    if (refuse_local_navigation(tab, url, transition, false)) return;
  }
  {
    std::lock_guard lock(tab->mu);
    tab->next_transition = transition;
  }
  // A view leaves the page it inspected; a front-end address gets an endpoint.
  std::string address = open_relay(tab, url);
  send("Page.navigate", {{"url", address}}, tab->session_id);
}

// UI thread: a link in the page asked for an address interception never
// sees; the page script held it back, the browser decides here.
bool Core::ask_before_popup(const std::shared_ptr<Tab>& tab, cef_frame_t* frame, int popup_id,
                            const std::string& url, const std::string& name,
                            cef_window_open_disposition_t disposition, bool gesture,
                            const cef_popup_features_t& features, cef_client_t*& client) {
  bool cancel = true;
  bool asked = false;
  with_handler<&cef_client_t::get_life_span_handler>(tab, [&](cef_life_span_handler_t* h) {
    if (!h->on_before_popup) return;
    asked = true;
    auto u = u16(url), n = u16(name);
    cef_string_t us = borrow(u), ns = borrow(n);
    cef_window_info_t wi{};
    wi.size = sizeof wi;
    wi.windowless_rendering_enabled = 1;
    cef_browser_settings_t bs{};
    bs.size = sizeof bs;
    cef_dictionary_value_t* extra = nullptr;
    int no_js = 0;
    cef_popup_features_t f = features;
    client = add_ref(tab->client);
    cancel = h->on_before_popup(h, browser_arg(*tab), frame, popup_id, &us, &ns, disposition, gesture ? 1 : 0, &f,
                                &wi, &client, &bs, &extra, &no_js) != 0;
    release_ref(extra);
  });
  if (!asked) release_ref(frame);
  return cancel;
}

bool Core::refuse_local_navigation(const std::shared_ptr<Tab>& tab, const std::string& url,
                                   cef_transition_type_t transition, bool gesture) {
  bool cancel = false;
  with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
    if (!h->on_before_browse) return;
    auto* req = new CRequest();
    req->url = url;
    req->method = "GET";
    req->type = RT_MAIN_FRAME;
    req->transition = transition;
    req->read_only = true;
    req->id = next_request++;
    cancel = h->on_before_browse(h, browser_arg(*tab), frame_arg(tab), req->get(), gesture ? 1 : 0, 0) != 0;
  });
  return cancel;
}

void Core::page_navigation(const std::shared_ptr<Tab>& tab, const std::string& url, bool gesture) {
  bool cancel = refuse_local_navigation(tab, url, TT_LINK, gesture);
  // Chromium never lets a page open a data: document in its top frame;
  // an allowed one keeps that rule, so only about: addresses go ahead.
  if (cancel || url.rfind("about:", 0) != 0) return;
  {
    std::lock_guard lock(tab->mu);
    tab->next_transition = TT_LINK;
  }
  send("Page.navigate", {{"url", url}, {"transitionType", "link"}}, tab->session_id);
}

void Core::evaluate(const std::shared_ptr<Tab>& tab, const std::string& code) {
  send("Runtime.evaluate", {{"expression", code}, {"userGesture", true}}, tab->session_id);
}

// Runs in the frame's own main world; a frame whose world is not known yet
// gets a world of ours over the same document.
void Core::evaluate_in_frame(const std::shared_ptr<Tab>& tab, const std::string& frame_id, const std::string& code) {
  {
    std::lock_guard lock(tab->mu);
    if (!tab->frames.count(frame_id)) return;
  }
  auto [session, context] = frame_world(tab, frame_id);
  if (context) {
    send("Runtime.evaluate", {{"expression", code}, {"userGesture", true}, {"contextId", context}}, session);
    return;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  send("Page.createIsolatedWorld", {{"frameId", frame_id}, {"worldName", "kelvarin"}}, session,
       [weak, session, code](const Json& reply) {
         int id = static_cast<int>(jnum(jget(reply, "result"), "executionContextId"));
         if (auto c = weak.lock(); c && id)
           c->send("Runtime.evaluate", {{"expression", code}, {"userGesture", true}, {"contextId", id}}, session);
       });
}

// UI thread, waits for the page: the frame whose document has focus and
// whose focused element is not a frame of its own. Main frame otherwise.
std::string Core::focused_frame(const std::shared_ptr<Tab>& tab) {
  struct World {
    std::string frame;
    int context;
    std::string session;
  };
  std::vector<World> contexts;
  std::string main;
  {
    std::lock_guard lock(tab->mu);
    if (tab->closed) return {};
    main = tab->main_frame_id;
    for (auto& [frame, context] : tab->frame_contexts)
      if (frame != main && tab->frames.count(frame)) contexts.push_back({frame, context, tab->session_id});
  }
  // Frames of other sites have their worlds in sessions of their own.
  {
    std::lock_guard lock(frame_mu);
    for (auto& [frame, world] : frame_worlds) {
      auto owner = frame_sessions.find(world.session);
      if (!world.context || owner == frame_sessions.end() || owner->second.tab != tab) continue;
      std::erase_if(contexts, [&](auto& w) { return w.frame == frame; });
      contexts.push_back({frame, world.context, world.session});
    }
  }
  if (contexts.empty()) return {};
  static const char* probe =
      "document.hasFocus() && !(document.activeElement && /^(IFRAME|FRAME)$/.test(document.activeElement.tagName))";
  std::vector<std::shared_ptr<ReplyWaiter>> waiters;
  for (auto& [frame, context, session] : contexts) {
    auto waiter = std::make_shared<ReplyWaiter>();
    waiters.push_back(waiter);
    send("Runtime.evaluate", {{"expression", probe}, {"contextId", context}, {"returnByValue", true}},
         session, [waiter](const Json& reply) {
           std::lock_guard lock(waiter->mu);
           waiter->reply = reply;
           waiter->done = true;
           waiter->cv.notify_all();
         });
  }
  auto deadline = Clock::now() + std::chrono::seconds(2);
  for (size_t i = 0; i < waiters.size(); ++i) {
    std::unique_lock lock(waiters[i]->mu);
    waiters[i]->cv.wait_until(lock, deadline, [&] { return waiters[i]->done; });
    if (waiters[i]->done && jget(jget(jget(waiters[i]->reply, "result"), "result"), "value") == Json(true))
      return contexts[i].frame;
  }
  return {};
}

// Interception of every request at both stages, with the auth challenges;
// frames in renderers of their own get the same.
Json interception_params() {
  Json patterns = Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}},
                               {{"urlPattern", "*"}, {"requestStage", "Response"}}});
  return {{"patterns", patterns}, {"handleAuthRequests", true}};
}

// Frames of other sites and workers are attached paused, below the session
// of the frame (or worker) that embeds or starts them, so that they run
// nothing before they are set up.
Json frame_attach_params() {
  return {{"autoAttach", true},
          {"waitForDebuggerOnStart", true},
          {"flatten", true},
          {"filter", Json::array({{{"type", "iframe"}},
                                  {{"type", "worker"}},
                                  {{"type", "shared_worker"}},
                                  {{"type", "service_worker"}},
                                  {{"exclude", true}}})}};
}

// Everything a page target needs before it runs: the page scripts and their
// bindings, the domains whose events we read, interception and the cast.
// Each step waits for its answer: a page set up out of order can lose its
// renderer at the first commit.
void Core::prepare_target(const std::shared_ptr<Tab>& tab) {
  const std::string& s = tab->session_id;
  call("Runtime.addBinding", {{"name", kLayerBinding}}, s);
  call("Runtime.addBinding", {{"name", kNavigateBinding}}, s);
  call("Page.addScriptToEvaluateOnNewDocument", {{"source", page_shim_script()}}, s);
  call("Page.addScriptToEvaluateOnNewDocument", {{"source", navigation_guard_script()}}, s);
  for (const char* domain : {"Page.enable", "Network.enable", "Runtime.enable", "Inspector.enable", "Security.enable"})
    call(domain, Json::object(), s);
  call("Security.setOverrideCertificateErrors", {{"override", true}}, s);
  call("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, s);
  apply_metrics(tab);
  call("Fetch.enable", interception_params(), s);
  call("Target.setAutoAttach", frame_attach_params(), s);
  start_screencast(tab);
}

// ------------------------------------------------------------ pop-ups

cef_popup_features_t popup_features_of(const std::vector<std::string>& list, bool& popup) {
  cef_popup_features_t features{};
  features.size = sizeof features;
  std::set<std::string> present;
  bool explicit_popup = false, asked_popup = false;
  for (auto& f : list) {
    std::string item = lower(f);
    auto eq = item.find('=');
    std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    bool on = value.empty() || (value != "0" && value != "no" && value != "false");
    if (on) present.insert(key);
    int v = std::atoi(value.c_str());
    if (key == "width" || key == "innerwidth") features.width = v, features.widthSet = 1;
    if (key == "height" || key == "innerheight") features.height = v, features.heightSet = 1;
    if (key == "left" || key == "screenx") features.x = v, features.xSet = 1;
    if (key == "top" || key == "screeny") features.y = v, features.ySet = 1;
    if (key == "popup") explicit_popup = true, asked_popup = on;
  }
  // The page's features ask for a window of its own when they leave out
  // the parts of a full browser window (Chromium lists those it grants).
  if (explicit_popup)
    popup = asked_popup;
  else
    popup = !list.empty() && !(present.count("toolbar") && present.count("menubar") && present.count("status") &&
                               present.count("scrollbars"));
  features.isPopup = popup ? 1 : 0;
  return features;
}

// Reader thread: pairs what pages asked for with the paused targets, in
// order per opener; a side left alone for long is given up.
void Core::pair_popups(const std::string& opener) {
  std::vector<std::pair<OpenRequest, PausedPopup>> pairs;
  std::vector<PausedPopup> stale;
  auto now = Clock::now();
  {
    std::lock_guard lock(popup_mu);
    auto& requests = open_requests[opener];
    auto& popups = paused_popups[opener];
    while (!requests.empty() && now - requests.front().at > std::chrono::seconds(5) && popups.empty())
      requests.pop_front();
    while (!popups.empty() && now - popups.front().at > std::chrono::seconds(5) && requests.empty()) {
      stale.push_back(popups.front());
      popups.pop_front();
    }
    while (!requests.empty() && !popups.empty()) {
      pairs.emplace_back(std::move(requests.front()), std::move(popups.front()));
      requests.pop_front();
      popups.pop_front();
    }
    if (requests.empty()) open_requests.erase(opener);
    if (popups.empty()) paused_popups.erase(opener);
  }
  for (auto& p : stale) discard_popup(p, {});
  if (pairs.empty()) return;
  auto tab = tab_of_target(opener);
  std::weak_ptr<Core> weak = weak_from_this();
  for (auto& [request, popup] : pairs) {
    if (!tab) {
      discard_popup(popup, request.url);
      continue;
    }
    post_ui([weak, tab, request, popup] {
      if (auto c = weak.lock()) c->decide_popup(tab, request, popup);
    });
  }
}

// UI thread: the engine decides; a refused window is closed before it ever
// ran, an accepted one becomes a browser of ours that keeps its opener.
void Core::decide_popup(const std::shared_ptr<Tab>& tab, const OpenRequest& request, const PausedPopup& popup) {
  bool is_popup = false;
  cef_popup_features_t features = popup_features_of(request.features, is_popup);
  int popup_id = next_popup++;
  cef_client_t* popup_client = nullptr;
  bool cancel = ask_before_popup(tab, frame_of(tab, popup.opener_frame_id), popup_id, request.url,
                                 request.name == "_blank" ? std::string() : request.name,
                                 is_popup ? CEF_WOD_NEW_POPUP : CEF_WOD_NEW_FOREGROUND_TAB, request.gesture,
                                 features, popup_client);
  if (cancel || !popup_client) {
    release_ref(popup_client);
    discard_popup(popup, request.url);
    return;
  }
  if (!adopt_popup(popup, popup_client)) {
    discard_popup(popup, request.url);
    with_handler<&cef_client_t::get_life_span_handler>(tab, [&](cef_life_span_handler_t* h) {
      if (h->on_before_popup_aborted) h->on_before_popup_aborted(h, browser_arg(*tab), popup_id);
    });
  }
}

// Any thread. A paused window closed as it is keeps its opener's renderer
// waiting; it is let run with every request held, then closed, so nothing
// of it reaches the network.
void Core::discard_popup(const PausedPopup& popup, const std::string& url) {
  std::weak_ptr<Core> weak = weak_from_this();
  std::string session = popup.session_id, target = popup.target_id;
  // A network address: its first request is failed, then the window goes
  // (closed earlier, Chromium would let the held request through).
  bool network = url.rfind("http:", 0) == 0 || url.rfind("https:", 0) == 0;
  if (network) {
    std::lock_guard lock(popup_mu);
    discarding[session] = target;
  }
  send("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}, session,
       [weak, session, target, network](const Json&) {
         auto c = weak.lock();
         if (!c) return;
         c->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
         if (!network) c->send("Target.closeTarget", {{"targetId", target}}, {});
       });
}

// UI thread: Chromium's own new window, still paused, becomes a browser
// with the client the engine chose; takes over `client`.
bool Core::adopt_popup(const PausedPopup& popup, cef_client_t* client) {
  {
    std::lock_guard lock(mu);
    if (dead) {
      release_ref(client);
      return false;
    }
  }
  auto tab = std::make_shared<Tab>();
  tab->client = client;
  query_view(tab);
  tab->target_id = popup.target_id;
  tab->session_id = popup.session_id;
  tab->main_frame_id = popup.target_id;
  tab->devtools_id = devtools::random_token();
  tab->id = next_tab++;
  tab->browser = (new CBrowser(weak_from_this(), tab))->get();
  {
    std::lock_guard lock(mu);
    tabs[tab->id] = tab;
    by_session[tab->session_id] = tab;
  }
  tab->adopted_fresh = true;
  prepare_target(tab);
  with_handler<&cef_client_t::get_life_span_handler>(tab, [&](cef_life_span_handler_t* h) {
    if (h->on_after_created) h->on_after_created(h, browser_arg(*tab));
  });
  // Now it may load what its opener asked for.
  send("Runtime.runIfWaitingForDebugger", Json::object(), tab->session_id);
  return true;
}

// UI thread: the target is gone; the engine hears on_before_close once.
void Core::finish_close(const std::shared_ptr<Tab>& tab) {
  {
    std::lock_guard lock(tab->mu);
    if (tab->closed) return;
  }
  close_relay(tab);
  dismiss_prompts(tab, std::nullopt);
  with_handler<&cef_client_t::get_life_span_handler>(tab, [&](cef_life_span_handler_t* h) {
    if (h->on_before_close) h->on_before_close(h, browser_arg(*tab));
  });
  cef_client_t* client;
  cef_browser_t* browser;
  {
    std::lock_guard lock(tab->mu);
    tab->closed = true;
    tab->pending_frame.reset();
    client = tab->client;
    browser = tab->browser;
    tab->client = nullptr;
  }
  {
    std::lock_guard lock(mu);
    tabs.erase(tab->id);
    by_session.erase(tab->session_id);
  }
  {
    std::lock_guard lock(frame_mu);
    std::erase_if(frame_sessions, [&](auto& f) { return f.second.tab == tab; });
  }
  release_ref(client);
  // The browser object stays readable (is_valid 0) for whoever holds it; the
  // back end lets go of it at shutdown, when no thread reads it any more.
  (void)browser;
  std::lock_guard lock(mu);
  retired.push_back(tab);
}

// ----------------------------------------------------------- the reader

void Core::read_loop() {
  pthread_setname_np(pthread_self(), "cef-io");
  std::string buffer;
  std::vector<char> chunk(1 << 20);
  for (;;) {
    pollfd fds[2] = {{from_child, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] auto r = ::read(wake_fd, &v, sizeof v);
      for (;;) {
        std::function<void()> task;
        {
          std::lock_guard lock(mu);
          if (io_tasks.empty()) break;
          task = std::move(io_tasks.front());
          io_tasks.pop_front();
        }
        task();
      }
      std::lock_guard lock(mu);
      if (stopping && dead) return;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = ::read(from_child, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        std::unordered_map<int64_t, std::function<void(const Json&)>> left;
        {
          std::lock_guard lock(mu);
          dead = true;
          left.swap(replies);
        }
        Json failure = {{"error", {{"message", "Chromium has gone"}}}};
        for (auto& [id, f] : left) f(failure);
        std::vector<std::shared_ptr<Tab>> open;
        {
          std::lock_guard lock(mu);
          for (auto& [id, t] : tabs) open.push_back(t);
        }
        for (auto& t : open) {
          post_ui([this, t] {
            with_handler<&cef_client_t::get_request_handler>(t, [&](cef_request_handler_t* h) {
              if (!h->on_render_process_terminated) return;
              auto text = u16("Chromium has gone");
              cef_string_t s = borrow(text);
              h->on_render_process_terminated(h, browser_arg(*t), TS_PROCESS_CRASHED, -1, &s);
            });
          });
        }
        // Keep serving posted IO tasks until shutdown stops the thread.
        for (;;) {
          {
            std::lock_guard lock(mu);
            if (stopping) return;
          }
          pollfd w{wake_fd, POLLIN, 0};
          if (::poll(&w, 1, -1) < 0 && errno != EINTR) return;
          uint64_t v;
          [[maybe_unused]] auto r = ::read(wake_fd, &v, sizeof v);
          for (;;) {
            std::function<void()> task;
            {
              std::lock_guard lock(mu);
              if (stopping && io_tasks.empty()) return;
              if (io_tasks.empty()) break;
              task = std::move(io_tasks.front());
              io_tasks.pop_front();
            }
            task();
          }
        }
      }
      buffer.append(chunk.data(), static_cast<size_t>(got));
      size_t start = 0;
      for (;;) {
        size_t end = buffer.find('\0', start);
        if (end == std::string::npos) break;
        try {
          handle_message(Json::parse(std::string_view(buffer).substr(start, end - start)));
        } catch (const std::exception&) {
          // A message we cannot read is dropped; the next one stands alone.
        }
        start = end + 1;
      }
      buffer.erase(0, start);
    }
  }
}

// ------------------------------------------------------------ DevTools

// The endpoint's thread: the pages a DevTools view may inspect.
std::vector<devtools::PageTarget> Core::page_targets() {
  std::vector<std::shared_ptr<Tab>> open;
  {
    std::lock_guard lock(mu);
    for (auto& [id, t] : tabs) open.push_back(t);
  }
  std::vector<devtools::PageTarget> out;
  for (auto& t : open) {
    std::lock_guard lock(t->mu);
    // DevTools views themselves are not for inspecting.
    if (t->closed || t->closing || t->relay || t->url.rfind("devtools:", 0) == 0) continue;
    out.push_back({t->devtools_id, t->url.empty() ? "about:blank" : t->url, t->title});
  }
  return out;
}

// UI thread. A front-end address that names one of our pages on the list
// port gets a session on that page and an endpoint of its own; the address
// handed to Chromium then points there. Any other address stays as it is.
std::string Core::open_relay(const std::shared_ptr<Tab>& view, const std::string& url) {
  close_relay(view);
  if (!devtools) return url;
  auto address = devtools::parse_front_end_url(url);
  if (!address || (address->host != "127.0.0.1" && address->host != "localhost") ||
      address->port != devtools->list_port() || address->path.rfind("/devtools/page/", 0) != 0)
    return url;
  std::string id = address->path.substr(std::strlen("/devtools/page/"));
  std::shared_ptr<Tab> page;
  {
    std::lock_guard lock(mu);
    for (auto& [n, t] : tabs)
      if (t != view && !id.empty() && t->devtools_id == id) page = t;
  }
  if (!page) return url;
  Json attached = call("Target.attachToTarget", {{"targetId", page->target_id}, {"flatten", true}}, {});
  std::string session = jstr(jget(attached, "result"), "sessionId");
  if (session.empty()) return url;
  auto relay = std::make_shared<Relay>();
  relay->session = session;
  std::weak_ptr<Core> weak = weak_from_this();
  std::weak_ptr<Relay> weak_relay = relay;
  relay->endpoint = devtools->open_view(
      {[weak, weak_relay](std::string text) {
         auto c = weak.lock();
         auto r = weak_relay.lock();
         if (c && r) c->from_front_end(r, text);
       },
       [weak, weak_relay] {
         // One connection per view: once it ends, so does the session.
         auto c = weak.lock();
         auto r = weak_relay.lock();
         if (c && r) c->end_relay(r, true);
       }});
  if (!relay->endpoint) {
    send("Target.detachFromTarget", {{"sessionId", session}}, {});
    return url;
  }
  {
    std::lock_guard lock(relay_mu);
    relays[session] = relay;
  }
  {
    std::lock_guard lock(view->mu);
    view->relay = relay;
    view->network_quiet = true;
  }
  // The view's own Network events would repeat every relayed message.
  send("Network.disable", Json::object(), view->session_id);
  return devtools::with_ws_value(
      url, "127.0.0.1:" + std::to_string(relay->endpoint->port()) + relay->endpoint->path());
}

void Core::close_relay(const std::shared_ptr<Tab>& view) {
  std::shared_ptr<Relay> relay;
  bool quiet;
  {
    std::lock_guard lock(view->mu);
    relay = std::move(view->relay);
    view->relay.reset();
    quiet = view->network_quiet;
    view->network_quiet = false;
  }
  if (relay) end_relay(relay, true);
  if (quiet) send("Network.enable", Json::object(), view->session_id);
}

// Any thread: the endpoint closes and the session goes (Chromium already
// ended it when `detach` is false).
void Core::end_relay(const std::shared_ptr<Relay>& relay, bool detach) {
  std::set<std::string> children;
  {
    std::lock_guard lock(relay->mu);
    if (relay->done) return;
    relay->done = true;
    children.swap(relay->children);
  }
  {
    std::lock_guard lock(relay_mu);
    relays.erase(relay->session);
    for (auto& c : children) relays.erase(c);
  }
  relay->endpoint->close();
  if (detach) send("Target.detachFromTarget", {{"sessionId", relay->session}}, {});
}

// The endpoint's thread: one message of the front end, sent on the view's
// session (or a session attached below it) with an id of the pipe's own.
void Core::from_front_end(const std::shared_ptr<Relay>& relay, const std::string& text) {
  Json m;
  try {
    m = Json::parse(text);
  } catch (const std::exception&) {
    return;
  }
  if (!m.is_object() || !jget(m, "id").is_number_integer() || !jget(m, "method").is_string()) return;
  Json id = jget(m, "id");
  std::string method = jstr(m, "method");
  Json params = jget(m, "params").is_object() ? jget(m, "params") : Json::object();
  std::string session = relay->session;
  bool child = false;
  {
    std::lock_guard lock(relay->mu);
    if (relay->done) return;
    if (m.contains("sessionId")) {
      std::string wanted = jstr(m, "sessionId");
      if (!relay->children.contains(wanted)) {
        Json refused = {{"id", id},
                        {"error", {{"code", -32001}, {"message", "Session with given id not found."}}},
                        {"sessionId", jget(m, "sessionId")}};
        relay->endpoint->send(refused.dump(-1, ' ', false, Json::error_handler_t::replace));
        return;
      }
      session = wanted;
      child = true;
    }
  }
  std::weak_ptr<Relay> weak_relay = relay;
  send(method, std::move(params), session, [weak_relay, id, session, child](const Json& reply) {
    auto r = weak_relay.lock();
    if (!r) return;
    Json out = {{"id", id}};
    if (reply.contains("error"))
      out["error"] = jget(reply, "error");
    else
      out["result"] = jget(reply, "result").is_object() ? jget(reply, "result") : Json::object();
    if (child) out["sessionId"] = session;
    r->endpoint->send(out.dump(-1, ' ', false, Json::error_handler_t::replace));
  });
}

// Reader thread. A link the front end opens ("open in new tab") becomes a
// page of Chromium's own with no opener; while a view is open, such a page
// is taken as the view's and handed to its life-span handler instead.
bool Core::front_end_link(const Json& info) {
  std::string url = jstr(info, "url");
  if (jstr(info, "type") != "page" || !jstr(info, "openerId").empty() ||
      (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0))
    return false;
  std::vector<std::shared_ptr<Tab>> open;
  {
    std::lock_guard lock(mu);
    for (auto& [id, t] : tabs) open.push_back(t);
  }
  std::shared_ptr<Tab> view;
  for (auto& t : open) {
    if (t->target_id == jstr(info, "targetId")) return false;
    std::lock_guard lock(t->mu);
    if (!view && !t->closed && t->relay) view = t;
  }
  if (!view) return false;
  send("Target.closeTarget", {{"targetId", jstr(info, "targetId")}}, {});
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak, view, url] {
    auto c = weak.lock();
    if (!c) return;
    cef_client_t* popup_client = nullptr;
    cef_popup_features_t features{};
    features.size = sizeof features;
    bool handled = c->ask_before_popup(view, c->frame_arg(view), view->id, url, "", CEF_WOD_NEW_FOREGROUND_TAB,
                                       true, features, popup_client);
    if (!handled && popup_client) {
      auto u = u16(url);
      cef_string_t us = borrow(u);
      cef_window_info_t wi{};
      wi.size = sizeof wi;
      wi.windowless_rendering_enabled = 1;
      cef_browser_settings_t bs{};
      bs.size = sizeof bs;
      if (auto* b = active_backend())
        release_ref(b->create_browser_sync(&wi, popup_client, &us, &bs, nullptr, nullptr));
      else
        release_ref(popup_client);
    } else {
      release_ref(popup_client);
    }
  });
  return true;
}

// Reader thread: an event on a view's session goes to its front end alone.
bool Core::to_front_end(const Json& msg) {
  if (msg.contains("id")) return false;  // replies find their way by id
  std::string session = jstr(msg, "sessionId");
  if (session.empty()) return false;
  std::shared_ptr<Relay> relay;
  {
    std::lock_guard lock(relay_mu);
    if (auto it = relays.find(session); it != relays.end()) relay = it->second;
  }
  if (!relay) return false;
  std::string method = jstr(msg, "method");
  auto& params = jget(msg, "params");
  std::string child = jstr(params, "sessionId");
  if (method == "Target.attachedToTarget" && !child.empty()) {
    bool live;
    {
      std::lock_guard lock(relay->mu);
      live = !relay->done;
      if (live) relay->children.insert(child);
    }
    if (live) {
      std::lock_guard lock(relay_mu);
      relays[child] = relay;
    }
  } else if (method == "Target.detachedFromTarget" && !child.empty() && child != relay->session) {
    {
      std::lock_guard lock(relay->mu);
      relay->children.erase(child);
    }
    std::lock_guard lock(relay_mu);
    relays.erase(child);
  }
  if (session == relay->session) {
    Json out = msg;
    out.erase("sessionId");
    relay->endpoint->send(out.dump(-1, ' ', false, Json::error_handler_t::replace));
  } else {
    relay->endpoint->send(msg.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return true;
}

void Core::handle_message(const Json& msg) {
  static const bool debug = std::getenv("KELVARIN_CDP_DEBUG") != nullptr;
  if (debug) fprintf(stderr, "<< %.300s\n", msg.dump().c_str());
  if (to_front_end(msg)) return;
  if (msg.contains("id") && msg["id"].is_number_integer()) {
    std::function<void(const Json&)> f;
    {
      std::lock_guard lock(mu);
      auto it = replies.find(msg["id"].get<int64_t>());
      if (it == replies.end()) return;
      f = std::move(it->second);
      replies.erase(it);
    }
    f(msg);
    return;
  }
  std::string method = jstr(msg, "method");
  if (method.empty()) return;
  static const Json empty = Json::object();
  handle_event(method, msg.contains("params") ? msg["params"] : empty, jstr(msg, "sessionId"));
}

void Core::handle_event(const std::string& method, const Json& params, const std::string& session) {
  // Browser-wide events.
  if (method == "Target.targetCreated" && front_end_link(jget(params, "targetInfo"))) return;
  if (method == "Target.targetCreated") return;
  if (method == "Target.attachedToTarget") {
    // Every new page is attached paused. A window one of our pages opened
    // waits for the engine's word; any other page (our own targets, which
    // we attach to ourselves) runs at once.
    if (!session.empty()) {
      std::string type = jstr(jget(params, "targetInfo"), "type");
      if (type == "iframe") attach_frame(session, params);
      if (is_worker_type(type)) attach_worker(session, params);
      return;
    }
    if (!jbool(params, "waitingForDebugger")) return;
    auto& info = jget(params, "targetInfo");
    std::string sid = jstr(params, "sessionId");
    // Chromium attaches shared workers at the browser, not below a page.
    if (jstr(info, "type") == "shared_worker") {
      if (auto owner = tab_of_origin(jstr(info, "url"))) {
        attach_worker({}, params, owner);
        return;
      }
    }
    // A window opened by a frame of another site names that frame's target.
    std::string opener = owner_target(jstr(info, "openerId"));
    if (!opener.empty() && jstr(info, "type") == "page" && tab_of_target(opener)) {
      {
        std::lock_guard lock(popup_mu);
        paused_popups[opener].push_back({jstr(info, "targetId"), sid, jstr(info, "openerFrameId"), Clock::now()});
      }
      pair_popups(opener);
      return;
    }
    send("Runtime.runIfWaitingForDebugger", Json::object(), sid);
    send("Target.detachFromTarget", {{"sessionId", sid}}, {});
    return;
  }
  if (method == "Target.targetCrashed") {
    auto tab = tab_of_target(jstr(params, "targetId"));
    if (!tab) return;
    std::string status = lower(jstr(params, "status"));
    int code = static_cast<int>(jnum(params, "errorCode", -1));
    cef_termination_status_t ts = status.find("kill") != std::string::npos        ? TS_PROCESS_WAS_KILLED
                                  : status.find("oom") != std::string::npos       ? TS_PROCESS_OOM
                                  : status.find("launch") != std::string::npos    ? TS_LAUNCH_FAILED
                                  : status.find("integrity") != std::string::npos ? TS_INTEGRITY_FAILURE
                                  : status.find("abnormal") != std::string::npos  ? TS_ABNORMAL_TERMINATION
                                                                                  : TS_PROCESS_CRASHED;
    {
      std::lock_guard lock(tab->mu);
      tab->crashed = true;
      tab->loading = false;
    }
    std::weak_ptr<Core> weak = weak_from_this();
    std::string text = "Renderer process " + (status.empty() ? std::string("crashed") : status);
    post_ui([weak, tab, ts, code, text] {
      auto c = weak.lock();
      if (!c) return;
      {
        std::lock_guard lock(tab->mu);
        if (tab->crash_reported) return;
        tab->crash_reported = true;
      }
      c->with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
        if (!h->on_render_process_terminated) return;
        auto t = u16(text);
        cef_string_t ss = borrow(t);
        h->on_render_process_terminated(h, c->browser_arg(*tab), ts, code, &ss);
      });
    });
    return;
  }
  if (method == "Target.targetInfoChanged") {
    auto& info = jget(params, "targetInfo");
    if (auto tab = tab_of_target(jstr(info, "targetId"))) {
      std::weak_ptr<Core> weak = weak_from_this();
      std::string title = jstr(info, "title");
      post_ui([weak, tab, title] {
        if (auto c = weak.lock()) c->title_change(tab, title, false);
      });
    }
    return;
  }
  if (method == "Target.targetDestroyed" || method == "Target.detachedFromTarget") {
    std::shared_ptr<Tab> tab;
    if (method == "Target.targetDestroyed") {
      tab = tab_of_target(jstr(params, "targetId"));
    } else {
      // Only the tab's own session ends the tab; a DevTools view's session
      // on the same page ends that view's relay.
      std::string detached = jstr(params, "sessionId");
      std::shared_ptr<Relay> relay;
      {
        std::lock_guard lock(relay_mu);
        if (auto it = relays.find(detached); it != relays.end() && it->second->session == detached) relay = it->second;
      }
      if (relay) {
        end_relay(relay, false);
        return;
      }
      if (detach_frame(detached)) return;
      if (detach_worker(detached)) return;
      tab = tab_of_session(detached);
    }
    if (tab) {
      std::weak_ptr<Core> weak = weak_from_this();
      post_ui([weak, tab] {
        if (auto c = weak.lock()) c->finish_close(tab);
      });
    }
    return;
  }
  if (method == "Browser.downloadWillBegin") {
    downloads[jstr(params, "guid")] = {jstr(params, "url"), jstr(params, "suggestedFilename")};
    std::shared_ptr<Tab> tab = tab_of_target(owner_target(jstr(params, "frameId")));
    if (!tab) {
      // A download started by a sub-frame: its page's tab is not known by frame.
      std::lock_guard lock(mu);
      if (tabs.size() == 1) tab = tabs.begin()->second;
    }
    if (!tab) return;
    std::string url = jstr(params, "url"), name = jstr(params, "suggestedFilename"), mime;
    {
      std::lock_guard lock(tab->mu);
      if (auto it = tab->mime_by_url.find(url); it != tab->mime_by_url.end()) mime = it->second;
    }
    std::weak_ptr<Core> weak = weak_from_this();
    post_ui([weak, tab, url, name, mime] {
      auto c = weak.lock();
      if (!c) return;
      c->with_handler<&cef_client_t::get_download_handler>(tab, [&](cef_download_handler_t* h) {
        auto u = u16(url), m = u16("GET"), n = u16(name);
        cef_string_t us = borrow(u), ms = borrow(m), ns = borrow(n);
        if (h->can_download && !h->can_download(h, c->browser_arg(*tab), &us, &ms)) return;
        if (h->on_before_download)
          h->on_before_download(h, c->browser_arg(*tab), (new CDownloadItem(url, name, mime))->get(), &ns,
                                (new CBeforeDownloadCallback())->get());
        if (h->on_download_updated)
          h->on_download_updated(h, c->browser_arg(*tab), (new CDownloadItem(url, name, mime))->get(),
                                 (new CDownloadItemCallback())->get());
      });
    });
    return;
  }
  if (method == "Browser.downloadProgress") {
    if (jstr(params, "state") != "inProgress") downloads.erase(jstr(params, "guid"));
    return;
  }

  if (method == "Fetch.requestPaused") {
    std::string target;
    {
      std::lock_guard lock(popup_mu);
      if (auto it = discarding.find(session); it != discarding.end()) {
        target = it->second;
        discarding.erase(it);
      }
    }
    if (!target.empty()) {
      send("Fetch.failRequest", {{"requestId", jstr(params, "requestId")}, {"errorReason", "BlockedByClient"}}, session,
           [weak = weak_from_this(), target](const Json&) {
             if (auto c = weak.lock()) c->send("Target.closeTarget", {{"targetId", target}}, {});
           });
      return;
    }
  }

  auto tab = tab_of_session(session);
  // A frame's own session: what it shares with pages goes on below.
  if (!tab) tab = frame_event(method, params, session);
  if (!tab) {
    // A worker's session: its requests and auth challenges take the page's
    // paths, as from the frame that started it (or from no frame).
    auto worker = worker_session(session);
    if (!worker || (method != "Fetch.requestPaused" && method != "Fetch.authRequired")) return;
    tab = worker->tab;
    if (method == "Fetch.requestPaused") {
      Json p = params;
      p["frameId"] = worker->frame_id.empty() ? std::string(kNoFrame) : worker->frame_id;
      request_paused(tab, p, session);
      return;
    }
  }

  if (method == "Fetch.requestPaused") {
    request_paused(tab, params, session);
    return;
  }
  if (method == "Page.windowOpen") {
    OpenRequest request;
    request.url = jstr(params, "url");
    request.name = jstr(params, "windowName");
    for (auto& f : jget(params, "windowFeatures"))
      if (f.is_string()) request.features.push_back(f.get<std::string>());
    request.gesture = jbool(params, "userGesture");
    request.at = Clock::now();
    {
      std::lock_guard lock(popup_mu);
      open_requests[tab->target_id].push_back(std::move(request));
    }
    pair_popups(tab->target_id);
    return;
  }
  // The frame tree and each frame's main world, kept for frame objects.
  if (method == "Page.frameAttached") {
    std::lock_guard lock(tab->mu);
    tab->frames[jstr(params, "frameId")].parent = jstr(params, "parentFrameId");
    return;
  }
  if (method == "Page.frameDetached") {
    // A frame moved to a renderer of its own stays in the tree.
    if (jstr(params, "reason") == "swap") return;
    std::lock_guard lock(tab->mu);
    tab->frames.erase(jstr(params, "frameId"));
    tab->frame_contexts.erase(jstr(params, "frameId"));
    return;
  }
  if (method == "Page.frameNavigated") {
    auto& frame = jget(params, "frame");
    std::lock_guard lock(tab->mu);
    auto& f = tab->frames[jstr(frame, "id")];
    f.url = jstr(frame, "url") + jstr(frame, "urlFragment");
    f.name = jstr(frame, "name");
    f.parent = jstr(frame, "parentId");
  }
  if (method == "Runtime.executionContextCreated") {
    auto& context = jget(params, "context");
    auto& aux = jget(context, "auxData");
    if (jbool(aux, "isDefault") && !jstr(aux, "frameId").empty()) {
      std::lock_guard lock(tab->mu);
      tab->frame_contexts[jstr(aux, "frameId")] = static_cast<int>(jnum(context, "id"));
    }
  }
  if (method == "Runtime.executionContextDestroyed") {
    int id = static_cast<int>(jnum(params, "executionContextId"));
    std::lock_guard lock(tab->mu);
    for (auto it = tab->frame_contexts.begin(); it != tab->frame_contexts.end();)
      it = it->second == id ? tab->frame_contexts.erase(it) : std::next(it);
  }
  if (method == "Runtime.executionContextsCleared") {
    std::lock_guard lock(tab->mu);
    tab->frame_contexts.clear();
  }
  if (method == "Fetch.authRequired") {
    std::weak_ptr<Core> weak = weak_from_this();
    post_ui([weak, tab, params, session] {
      if (auto c = weak.lock()) c->auth_required(tab, params, session);
    });
    return;
  }
  if (method == "Page.screencastFrame") {
    send("Page.screencastFrameAck", {{"sessionId", jget(params, "sessionId")}}, session);
    deliver_frame(tab, jstr(params, "data"), &jget(params, "metadata"));
    return;
  }
  if (method == "Network.responseReceived") {
    auto& r = jget(params, "response");
    std::string certificate_url;
    {
      std::lock_guard lock(tab->mu);
      std::string url = jstr(r, "url");
      if (tab->mime_by_url.size() > 64) tab->mime_by_url.clear();
      tab->mime_by_url[url] = jstr(r, "mimeType");
      if (jstr(params, "type") == "Document")
        if (auto f = tab->frames.find(jstr(params, "frameId")); f != tab->frames.end())
          f->second.status = static_cast<int>(jnum(r, "status"));
      if (jstr(params, "type") == "Document" && jstr(params, "frameId") == tab->main_frame_id) {
        tab->http_status = static_cast<int>(jnum(r, "status"));
        tab->security_generation++;
        tab->visible_security.reset();
        auto& sd = jget(r, "securityDetails");
        if (sd.is_object()) {
          SecurityFacts f;
          f.secure = true;
          f.version = ssl_version_of(jstr(sd, "protocol"));
          if (jstr(sd, "certificateTransparencyCompliance") == "not-compliant")
            f.cert_status |= CERT_STATUS_CT_COMPLIANCE_FAILED;
          tab->security = f;
          certificate_url = url;
        } else {
          tab->security.reset();
        }
      }
    }
    if (!certificate_url.empty()) fetch_certificate(tab, certificate_url);
    return;
  }
  // On this thread, in order with the document's response that resets it.
  if (method == "Security.visibleSecurityStateChanged") {
    auto& state = jget(params, "visibleSecurityState");
    auto& cert = jget(state, "certificateSecurityState");
    SecurityFacts f;
    if (cert.is_object()) {
      f.secure = true;
      f.version = ssl_version_of(jstr(cert, "protocol"));
      f.cert_status = cert_status_of(jstr(cert, "certificateNetworkError"));
      if (jbool(cert, "certificateHasWeakSignature")) f.cert_status |= CERT_STATUS_WEAK_SIGNATURE_ALGORITHM;
      if (jbool(cert, "certificateHasSha1Signature")) f.cert_status |= CERT_STATUS_SHA1_SIGNATURE_PRESENT;
      f.chain = der_chain(jget(cert, "certificate"));
    }
    if (jget(state, "securityStateIssueIds").is_array())
      for (auto& id : jget(state, "securityStateIssueIds")) {
        if (!id.is_string()) continue;
        std::string issue = id.get<std::string>();
        if (issue == "displayed-mixed-content" || issue == "displayed-content-with-cert-errors")
          f.content_status |= SSL_CONTENT_DISPLAYED_INSECURE_CONTENT;
        if (issue == "ran-mixed-content" || issue == "ran-content-with-cert-errors")
          f.content_status |= SSL_CONTENT_RAN_INSECURE_CONTENT;
      }
    std::lock_guard lock(tab->mu);
    tab->visible_security = std::move(f);
    return;
  }
  if (method == "Network.dataReceived") {
    std::lock_guard lock(mu);
    if (auto it = fetches.find(jstr(params, "requestId")); it != fetches.end())
      it->second.received += static_cast<int64_t>(jnum(params, "dataLength"));
    return;
  }
  if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
    if (method == "Network.loadingFailed") document_failed(tab, params);
    {
      std::lock_guard lock(tab->mu);
      tab->documents.erase(jstr(params, "requestId"));
    }
    load_finished(tab, method, params);
    return;
  }
  if (method == "Network.requestWillBeSent") {
    if (jstr(params, "type") == "Document") {
      std::lock_guard lock(tab->mu);
      std::string url = jstr(jget(params, "request"), "url") + jstr(jget(params, "request"), "urlFragment");
      if (tab->documents.size() > 256) tab->documents.clear();
      tab->documents[jstr(params, "requestId")] = {jstr(params, "frameId"), url};
      if (jstr(params, "requestId") == jstr(params, "loaderId") && jstr(params, "frameId") == tab->main_frame_id)
        tab->requested_url = jstr(jget(params, "request"), "url");
    }
    if (jstr(params, "type") == "Document") protocol_execution(tab, params);
    return;
  }
  if (method == "Page.frameRequestedNavigation") {
    std::string url = jstr(params, "url"), reason = jstr(params, "reason");
    int back_to = -1;
    {
      std::lock_guard lock(tab->mu);
      tab->requested_reason = reason;
      // A script sending the top document to an about: address: nothing
      // can hold it back, so the browser is asked as it goes and a refusal
      // returns to the entry it left.
      if (url.rfind("about:", 0) == 0 && url != "about:srcdoc" && jstr(params, "frameId") == tab->main_frame_id &&
          jstr(params, "disposition") == "currentTab" && tab->history_index >= 0 &&
          tab->history_index < static_cast<int>(tab->history_ids.size()))
        back_to = tab->history_ids[static_cast<size_t>(tab->history_index)];
    }
    if (back_to >= 0) {
      bool gesture = reason == "anchorClick" || reason.rfind("formSubmission", 0) == 0;
      std::weak_ptr<Core> weak = weak_from_this();
      post_ui([weak, tab, url, gesture, back_to] {
        auto c = weak.lock();
        if (!c) return;
        if (!c->refuse_local_navigation(tab, url, TT_LINK, gesture)) return;
        bool committed;
        {
          std::lock_guard lock(tab->mu);
          committed = tab->url == url;
          if (!committed) tab->revert_entry = back_to;
        }
        if (committed) c->send_to_page("Page.navigateToHistoryEntry", {{"entryId", back_to}}, tab->session_id);
      });
    }
    return;
  }
  if (method == "Network.responseReceivedExtraInfo" || method == "Network.requestWillBeSentExtraInfo" ||
      method == "Network.resourceChangedPriority" || method == "Network.policyUpdated")
    return;
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak, tab, method, params] {
    if (auto c = weak.lock()) c->ui_event(tab, method, params);
  });
}

// UI thread. Chromium's own target title lags behind and names the address
// until the page has a title; the page script's report wins for a document.
void Core::title_change(const std::shared_ptr<Tab>& tab, const std::string& title, bool from_page) {
  {
    std::lock_guard lock(tab->mu);
    if (tab->closed || tab->title == title) return;
    if (!from_page && tab->title_from_page) return;
    if (from_page) tab->title_from_page = true;
    tab->title = title;
  }
  with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
    auto text = u16(title);
    cef_string_t s = borrow(text);
    if (h->on_title_change) h->on_title_change(h, browser_arg(*tab), &s);
  });
}

// UI thread: page, runtime and security events of one tab.
void Core::ui_event(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params) {
  {
    std::lock_guard lock(tab->mu);
    if (tab->closed) return;
  }
  shim_event(tab, method, params);
  auto is_main = [&](const std::string& frame_id) {
    std::lock_guard lock(tab->mu);
    return frame_id == tab->main_frame_id;
  };
  auto address_change = [&](const std::string& url) {
    {
      std::lock_guard lock(tab->mu);
      if (tab->url == url) return;
      tab->url = url;
    }
    with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
      auto text = u16(url);
      cef_string_t s = borrow(text);
      if (h->on_address_change) h->on_address_change(h, browser_arg(*tab), frame_arg(tab), &s);
    });
  };
  auto loading_state = [&](bool loading) {
    int back, fwd;
    {
      std::lock_guard lock(tab->mu);
      if (tab->loading == loading) return;
      tab->loading = loading;
      back = tab->history_index > 0;
      fwd = tab->history_index + 1 < tab->history_count;
    }
    with_handler<&cef_client_t::get_load_handler>(tab, [&](cef_load_handler_t* h) {
      if (h->on_loading_state_change) h->on_loading_state_change(h, browser_arg(*tab), loading ? 1 : 0, back, fwd);
    });
  };

  bool retry = false;
  if (method == "Page.domContentEventFired" || method == "Page.loadEventFired" || method == "Page.frameStoppedLoading") {
    std::lock_guard lock(tab->mu);
    retry = tab->cast_retry && !tab->hidden;
    tab->cast_retry = false;
  }
  if (retry) start_screencast(tab);

  if (method == "Page.frameStartedLoading") {
    if (is_main(jstr(params, "frameId"))) loading_state(true);
  } else if (method == "Page.frameStoppedLoading") {
    std::string id = jstr(params, "frameId");
    if (is_main(id)) {
      refresh_history(tab);
      loading_state(false);
    } else {
      // A sub-frame's document is in: its own load end.
      int status = 0;
      bool known;
      {
        std::lock_guard lock(tab->mu);
        auto it = tab->frames.find(id);
        known = it != tab->frames.end();
        if (known) status = it->second.status;
      }
      if (known)
        with_handler<&cef_client_t::get_load_handler>(tab, [&](cef_load_handler_t* h) {
          if (h->on_load_end) h->on_load_end(h, browser_arg(*tab), frame_of(tab, id), status ? status : 200);
        });
    }
  } else if (method == "Page.frameNavigated") {
    auto& frame = jget(params, "frame");
    std::string id = jstr(frame, "id");
    bool main = jstr(frame, "parentId").empty();
    std::string url = jstr(frame, "url") + jstr(frame, "urlFragment");
    if (frame.contains("unreachableUrl")) url = jstr(frame, "unreachableUrl");
    cef_transition_type_t transition;
    {
      std::lock_guard lock(tab->mu);
      if (main) {
        tab->main_frame_id = id;
        tab->frames_since_commit = 0;
        tab->title_from_page = false;
      }
      transition = tab->next_transition;
      if (main) {
        tab->next_transition = TT_LINK;
        tab->crash_reported = false;
        tab->crashed = false;
      }
    }
    int revert = -1;
    if (main && url.rfind("about:", 0) == 0) {
      std::lock_guard lock(tab->mu);
      std::swap(revert, tab->revert_entry);
    } else if (main) {
      std::lock_guard lock(tab->mu);
      tab->revert_entry = -1;
    }
    if (revert >= 0) send_to_page("Page.navigateToHistoryEntry", {{"entryId", revert}}, tab->session_id);
    bool fresh = false;
    if (main) {
      std::lock_guard lock(tab->mu);
      std::swap(fresh, tab->adopted_fresh);
    }
    // A window's first same-origin document keeps the blank window it was
    // opened with, and Chromium gives it neither our new-document scripts
    // nor our bindings: both are put in now unless they ran.
    if (fresh) {
      std::weak_ptr<Core> weak = weak_from_this();
      std::string session = tab->session_id;
      send("Runtime.evaluate",
           {{"expression", std::string("typeof window.") + kReplyFunction + " === 'function'"}, {"returnByValue", true}},
           session, [weak, session](const Json& reply) {
             auto c = weak.lock();
             if (!c || !reply.contains("result") ||
                 jget(jget(jget(reply, "result"), "result"), "value") != Json(false))
               return;
             for (const char* name : {kLayerBinding, kNavigateBinding}) {
               c->send("Runtime.removeBinding", {{"name", name}}, session);
               c->send("Runtime.addBinding", {{"name", name}}, session);
             }
             for (const auto& source : {page_shim_script(), navigation_guard_script()})
               c->send("Runtime.evaluate", {{"expression", source}}, session);
           });
    }
    if (main) {
      address_change(url);
      refresh_history(tab);
    } else {
      with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
        auto text = u16(url);
        cef_string_t s = borrow(text);
        if (h->on_address_change) h->on_address_change(h, browser_arg(*tab), frame_of(tab, id), &s);
      });
    }
    with_handler<&cef_client_t::get_load_handler>(tab, [&](cef_load_handler_t* h) {
      if (h->on_load_start)
        h->on_load_start(h, browser_arg(*tab), main ? frame_arg(tab) : frame_of(tab, id),
                         main ? transition : TT_AUTO_SUBFRAME);
    });
    if (main) {
      bool running;
      {
        std::lock_guard lock(tab->mu);
        running = tab->screencast;
      }
      // A new document: restart the cast so frames keep flowing.
      if (running) stop_screencast(tab);
      start_screencast(tab);
      with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
        if (h->on_document_available_in_main_frame) h->on_document_available_in_main_frame(h, browser_arg(*tab));
      });
    }
  } else if (method == "Page.navigatedWithinDocument") {
    if (is_main(jstr(params, "frameId"))) {
      address_change(jstr(params, "url"));
      refresh_history(tab);
    }
  } else if (method == "Page.loadEventFired") {
    int status;
    uint64_t frames;
    {
      std::lock_guard lock(tab->mu);
      status = tab->http_status ? tab->http_status : 200;
      frames = tab->frames_since_commit;
    }
    with_handler<&cef_client_t::get_load_handler>(tab, [&](cef_load_handler_t* h) {
      if (h->on_load_end) h->on_load_end(h, browser_arg(*tab), frame_arg(tab), status);
    });
    // A page that paints nothing new would leave the view stale.
    if (frames == 0) capture(tab);
  } else if (method == "Runtime.consoleAPICalled") {
    std::string type = jstr(params, "type"), text;
    if (params.contains("args"))
      for (auto& a : jget(params, "args")) {
        if (!text.empty()) text += ' ';
        if (a.contains("value"))
          text += jget(a, "value").is_string() ? jget(a, "value").get<std::string>() : jget(a, "value").dump();
        else
          text += jstr(a, "description");
      }
    cef_log_severity_t level = type == "error" || type == "assert" ? LOGSEVERITY_ERROR
                               : type == "warning"                  ? LOGSEVERITY_WARNING
                               : type == "debug"                    ? LOGSEVERITY_VERBOSE
                                                                    : LOGSEVERITY_INFO;
    std::string source;
    int line = 0;
    if (jget(jget(params, "stackTrace"), "callFrames").is_array() &&
        !jget(jget(params, "stackTrace"), "callFrames").empty()) {
      auto& f = jget(jget(params, "stackTrace"), "callFrames")[0];
      source = jstr(f, "url");
      line = static_cast<int>(jnum(f, "lineNumber")) + 1;
    }
    with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
      auto m = u16(text), s = u16(source);
      cef_string_t ms = borrow(m), ss = borrow(s);
      if (h->on_console_message) h->on_console_message(h, browser_arg(*tab), level, &ms, &ss, line);
    });
  } else if (method == "Runtime.exceptionThrown") {
    auto& d = jget(params, "exceptionDetails");
    std::string text = jstr(d, "text");
    if (d.contains("exception")) text += " " + jstr(jget(d, "exception"), "description");
    with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
      auto m = u16(text), s = u16(jstr(d, "url"));
      cef_string_t ms = borrow(m), ss = borrow(s);
      if (h->on_console_message)
        h->on_console_message(h, browser_arg(*tab), LOGSEVERITY_ERROR, &ms, &ss,
                              static_cast<int>(jnum(d, "lineNumber")) + 1);
    });
  } else if (method == "Runtime.bindingCalled" && jstr(params, "name") == kNavigateBinding) {
    Json report;
    try {
      report = Json::parse(jstr(params, "payload"));
    } catch (const std::exception&) {
      return;
    }
    std::string url = jstr(report, "url");
    if (url.rfind("about:", 0) == 0 || url.rfind("data:", 0) == 0) page_navigation(tab, url, jbool(report, "gesture"));
  } else if (method == "Runtime.bindingCalled") {
    binding_called(tab, params);
  } else if (method == "Inspector.targetCrashed") {
    // Target.targetCrashed follows with the status and exit code; the
    // handler hears of the crash from there.
    std::lock_guard lock(tab->mu);
    tab->crashed = true;
    tab->loading = false;
  } else if (method == "Security.certificateError") {
    int64_t event = static_cast<int64_t>(jnum(params, "eventId"));
    std::string url = jstr(params, "requestURL"), error = jstr(params, "errorType");
    cef_errorcode_t code = error_code_of(error);
    std::weak_ptr<Core> weak = weak_from_this();
    std::string session = tab->session_id;
    auto answer = [weak, event, session, tab, url, error](bool ok) {
      auto c = weak.lock();
      if (!c) return;
      // Chromium aborts a refused load; the load error names the certificate's fault.
      if (!ok) {
        std::lock_guard lock(tab->mu);
        if (tab->refused_certificates.size() > 64) tab->refused_certificates.clear();
        tab->refused_certificates[url] = error;
      }
      c->send("Security.handleCertificateError", {{"eventId", event}, {"action", ok ? "continue" : "cancel"}},
              session);
    };
    // Chromium gives out no certificate while the connection waits for the
    // answer: the facts carry the error's status bits only.
    std::vector<std::vector<uint8_t>> chain;
    auto* cb = new CCallback(answer);
    int handled = 0;
    with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
      if (!h->on_certificate_error) return;
      auto u = u16(url);
      cef_string_t us = borrow(u);
      cb->add_ref();
      handled = h->on_certificate_error(h, browser_arg(*tab), code, &us,
                                        (new CSslInfo(cert_status_of(error), std::move(chain)))->get(), cb->get());
    });
    // Not taken: refused now. Taken: the engine's answer, or a refusal once
    // it lets go of the callback unanswered.
    if (!handled) cb->finish(false);
    cb->release();
  }
}

// ------------------------------------------------------- page-script reports

// CSS cursor keywords as Chromium's cursor types.
cef_cursor_type_t cursor_type_of(const std::string& name) {
  static const std::map<std::string, cef_cursor_type_t> types = {
      {"default", CT_POINTER},     {"pointer", CT_HAND},          {"text", CT_IBEAM},
      {"vertical-text", CT_VERTICALTEXT}, {"crosshair", CT_CROSS}, {"wait", CT_WAIT},
      {"progress", CT_PROGRESS},   {"help", CT_HELP},             {"move", CT_MOVE},
      {"all-scroll", CT_MOVE},     {"cell", CT_CELL},             {"context-menu", CT_CONTEXTMENU},
      {"alias", CT_ALIAS},         {"copy", CT_COPY},             {"no-drop", CT_NODROP},
      {"not-allowed", CT_NOTALLOWED}, {"none", CT_NONE},          {"zoom-in", CT_ZOOMIN},
      {"zoom-out", CT_ZOOMOUT},    {"grab", CT_GRAB},             {"grabbing", CT_GRABBING},
      {"e-resize", CT_EASTRESIZE}, {"n-resize", CT_NORTHRESIZE},  {"ne-resize", CT_NORTHEASTRESIZE},
      {"nw-resize", CT_NORTHWESTRESIZE}, {"s-resize", CT_SOUTHRESIZE}, {"se-resize", CT_SOUTHEASTRESIZE},
      {"sw-resize", CT_SOUTHWESTRESIZE}, {"w-resize", CT_WESTRESIZE}, {"ns-resize", CT_NORTHSOUTHRESIZE},
      {"ew-resize", CT_EASTWESTRESIZE}, {"nesw-resize", CT_NORTHEASTSOUTHWESTRESIZE},
      {"nwse-resize", CT_NORTHWESTSOUTHEASTRESIZE}, {"col-resize", CT_COLUMNRESIZE},
      {"row-resize", CT_ROWRESIZE},
  };
  auto it = types.find(name);
  return it == types.end() ? CT_POINTER : it->second;
}

// What a page permission request asks of Chromium: the prompt's bits and
// the permissions (W3C descriptors) an answer sets.
struct PermissionKind {
  uint32_t bits;
  std::vector<const char*> names;
};

const PermissionKind* permission_kind_of(const std::string& type) {
  static const std::map<std::string, PermissionKind> kinds = {
      {"geolocation", {CEF_PERMISSION_TYPE_GEOLOCATION, {"geolocation"}}},
      {"notifications", {CEF_PERMISSION_TYPE_NOTIFICATIONS, {"notifications"}}},
      {"clipboard-read", {CEF_PERMISSION_TYPE_CLIPBOARD, {"clipboard-read"}}},
      {"midi", {CEF_PERMISSION_TYPE_MIDI_SYSEX, {"midi"}}},
      {"idle-detection", {CEF_PERMISSION_TYPE_IDLE_DETECTION, {"idle-detection"}}},
      {"local-fonts", {CEF_PERMISSION_TYPE_LOCAL_FONTS, {"local-fonts"}}},
      {"window-management", {CEF_PERMISSION_TYPE_WINDOW_MANAGEMENT, {"window-management"}}},
      {"storage-access", {CEF_PERMISSION_TYPE_STORAGE_ACCESS, {"storage-access"}}},
      {"top-level-storage-access", {CEF_PERMISSION_TYPE_TOP_LEVEL_STORAGE_ACCESS, {"top-level-storage-access"}}},
      {"keyboard-lock", {CEF_PERMISSION_TYPE_KEYBOARD_LOCK, {"keyboard-lock"}}},
      {"pointer-lock", {CEF_PERMISSION_TYPE_POINTER_LOCK, {"pointer-lock"}}},
      {"persistent-storage", {CEF_PERMISSION_TYPE_DISK_QUOTA, {"persistent-storage"}}},
      // Chromium takes no setting for these either; the page script refuses.
      {"ar", {CEF_PERMISSION_TYPE_AR_SESSION, {}}},
      {"vr", {CEF_PERMISSION_TYPE_VR_SESSION, {}}},
      {"captured-surface-control", {CEF_PERMISSION_TYPE_CAPTURED_SURFACE_CONTROL, {"captured-surface-control"}}},
      // Chromium keeps no permission for it: the page's call goes on only when granted.
      {"protocol-handler", {CEF_PERMISSION_TYPE_REGISTER_PROTOCOL_HANDLER, {}}},
  };
  auto it = kinds.find(type);
  return it == kinds.end() ? nullptr : &it->second;
}

// UI thread: what the protocol says about pages that page-script state hangs on.
void Core::shim_event(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params) {
  auto main = [&] {
    std::lock_guard lock(tab->mu);
    return jstr(params, "frameId") == tab->main_frame_id;
  };
  if (method == "Runtime.executionContextDestroyed") {
    dismiss_prompts(tab, static_cast<int>(jnum(params, "executionContextId")), tab->session_id);
  } else if (method == "Runtime.executionContextsCleared") {
    dismiss_prompts(tab, std::nullopt, tab->session_id);
  } else if (method == "Page.frameStartedLoading") {
    if (main()) {
      tab->progress = 0;
      set_progress(tab, 0.1);
    }
  } else if (method == "Page.frameNavigated") {
    if (jstr(jget(params, "frame"), "parentId").empty()) {
      set_progress(tab, 0.3);
      // A new document: what lay under the pointer and a shown list went with the old one.
      if (tab->popup_shown) popup_report(tab, {{"show", false}});
      if (!tab->tooltip.empty() || !tab->status.empty()) hover_report(tab, {{"cursor", tab->cursor}});
      if (tab->fullscreen) {
        tab->fullscreen = false;
        with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
          if (h->on_fullscreen_mode_change) h->on_fullscreen_mode_change(h, browser_arg(*tab), 0);
        });
      }
    }
  } else if (method == "Page.domContentEventFired") {
    set_progress(tab, 0.7);
  } else if (method == "Page.loadEventFired") {
    set_progress(tab, 0.9);
  } else if (method == "Page.frameStoppedLoading") {
    if (main()) set_progress(tab, 1.0);
  }
}

// Progress only grows while one load runs; a new load starts it again.
void Core::set_progress(const std::shared_ptr<Tab>& tab, double progress) {
  if (progress <= tab->progress) return;
  tab->progress = progress;
  with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
    if (h->on_loading_progress_change) h->on_loading_progress_change(h, browser_arg(*tab), progress);
  });
}

void Core::binding_called(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session) {
  if (jstr(params, "name") != kLayerBinding) return;
  Json report;
  try {
    report = Json::parse(jstr(params, "payload"));
  } catch (const std::exception&) {
    return;
  }
  if (!report.is_object()) return;
  std::string kind = jstr(report, "kind");
  if (kind == "menu") {
    menu_report(tab, report);
  } else if (kind == "hover") {
    hover_report(tab, report);
  } else if (kind == "popup") {
    popup_report(tab, report);
  } else if (kind == "fullscreen") {
    bool on = jbool(report, "on");
    if (on == tab->fullscreen) return;
    tab->fullscreen = on;
    with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
      if (h->on_fullscreen_mode_change) h->on_fullscreen_mode_change(h, browser_arg(*tab), on ? 1 : 0);
    });
  } else if (kind == "clipboard") {
    // Chromium let the page copy (a user's copy or cut, or a write it
    // allowed); the system clipboard gets the same text.
    std::string text = jstr(report, "text");
    if (!text.empty() && text.size() <= (16u << 20)) write_clipboard_text(text);
  } else if (kind == "title") {
    if (jstr(report, "title").size() <= 4096) title_change(tab, jstr(report, "title"), true);
  } else if (kind == "icons") {
    cef_string_list_t list = cef_string_list_alloc();
    if (report.contains("urls"))
      for (auto& u : jget(report, "urls"))
        if (u.is_string()) {
          auto text = u16(u.get<std::string>());
          cef_string_t s = borrow(text);
          cef_string_list_append(list, &s);
        }
    with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
      if (h->on_favicon_urlchange) h->on_favicon_urlchange(h, browser_arg(*tab), list);
    });
    cef_string_list_free(list);
  } else if (kind == "permission") {
    permission_report(tab, report, static_cast<int>(jnum(params, "executionContextId")),
                      session.empty() ? tab->session_id : session);
  }
}

// A page asked for a permission: the browser's answer is set in Chromium
// (for the embedding page's origin and the asking frame's), then the page's
// own call goes on and Chromium decides it by that answer. An answer given
// once stands for the rest of the session.
void Core::permission_report(const std::shared_ptr<Tab>& tab, const Json& report, int context,
                             const std::string& session) {
  std::string type = jstr(report, "type"), origin = jstr(report, "origin"), top = jstr(report, "top");
  if (top.empty()) top = origin;
  double request = jnum(report, "id");
  bool media = type == "media" || type == "display";
  const PermissionKind* kind = media ? nullptr : permission_kind_of(type);
  if (!media && !kind) return;

  Json descriptors = Json::array();
  uint32_t media_bits = 0;
  if (type == "media") {
    if (jbool(report, "audio")) {
      media_bits |= CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE;
      descriptors.push_back({{"name", "microphone"}});
    }
    if (jbool(report, "video")) {
      media_bits |= CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE;
      Json camera = {{"name", "camera"}};
      if (jbool(report, "ptz")) camera["panTiltZoom"] = true;
      descriptors.push_back(camera);
    }
  } else if (type == "display") {
    media_bits = CEF_MEDIA_PERMISSION_DESKTOP_VIDEO_CAPTURE;
    if (jbool(report, "audio")) media_bits |= CEF_MEDIA_PERMISSION_DESKTOP_AUDIO_CAPTURE;
    descriptors.push_back({{"name", "display-capture"}});
  } else {
    for (const char* n : kind->names) {
      Json d = {{"name", n}};
      if (type == "midi") d["sysex"] = jbool(report, "sysex");
      descriptors.push_back(d);
    }
  }
  // Storage access for another site is granted to that site inside this one.
  std::string embedded = type == "top-level-storage-access" ? jstr(report, "requested") : origin;
  std::string key = top + "|" + embedded + "|" + type + "|" + std::to_string(media_bits) + "|" +
                    (jbool(report, "sysex") ? "sysex" : "");

  std::weak_ptr<Core> weak = weak_from_this();
  auto live = std::make_shared<bool>(true);
  // Sets the answer, waits for Chromium to take it, then lets the page go on.
  auto reply = [weak, session, context, request, live, descriptors, top, embedded, key](bool granted,
                                                                                         bool remember) {
    auto c = weak.lock();
    if (!c || !*live) return;
    *live = false;
    if (remember) c->permission_answers[key] = granted;
    auto resume = [weak, session, context, request, granted] {
      auto c = weak.lock();
      if (!c) return;
      c->send("Runtime.evaluate",
              {{"expression", std::string(kReplyFunction) + "(" + Json(request).dump() + "," +
                                  (granted ? "true" : "false") + ")"},
               {"contextId", context},
               {"userGesture", true}},
              session);
    };
    // A refusal is set too, so that Chromium refuses the call this time;
    // only a decided answer spares the next request its prompt.
    if (descriptors.empty()) {
      resume();
      return;
    }
    auto left = std::make_shared<std::atomic<int>>(static_cast<int>(descriptors.size()));
    for (auto& d : descriptors) {
      Json p = {{"permission", d}, {"setting", granted ? "granted" : "denied"}, {"origin", top}};
      if (!embedded.empty() && embedded != top) p["embeddedOrigin"] = embedded;
      c->send("Browser.setPermission", p, {}, [left, resume](const Json&) {
        if (--*left == 0) resume();
      });
    }
  };
  if (auto it = permission_answers.find(key); it != permission_answers.end()) {
    reply(it->second, true);
    return;
  }

  bool handled = false;
  if (media) {
    tab->media_asks.push_back({context, live, session});
    with_handler<&cef_client_t::get_permission_handler>(tab, [&](cef_permission_handler_t* h) {
      if (!h->on_request_media_access_permission) return;
      auto o = u16(origin);
      cef_string_t os = borrow(o);
      auto* cb = new CMediaCallback([reply, media_bits](uint32_t allowed) {
        reply(allowed != 0 && (allowed & media_bits) == media_bits, allowed != 0);
      });
      handled = h->on_request_media_access_permission(h, browser_arg(*tab),
                                                      frame_arg(tab, jbool(report, "main"), jstr(report, "frame")),
                                                      &os, media_bits, cb->get()) != 0;
    });
  } else {
    uint64_t prompt = next_prompt++;
    tab->prompts[prompt] = {context, live, session};
    std::weak_ptr<Tab> weak_tab = tab;
    with_handler<&cef_client_t::get_permission_handler>(tab, [&](cef_permission_handler_t* h) {
      if (!h->on_show_permission_prompt) return;
      auto o = u16(origin);
      cef_string_t os = borrow(o);
      auto* cb = new CPromptCallback([reply, prompt, weak_tab](cef_permission_request_result_t r) {
        if (auto t = weak_tab.lock()) t->prompts.erase(prompt);
        // A dismissed or ignored prompt decides nothing: the page is refused this time only.
        bool decided = r == CEF_PERMISSION_RESULT_ACCEPT || r == CEF_PERMISSION_RESULT_DENY;
        reply(r == CEF_PERMISSION_RESULT_ACCEPT, decided);
      });
      handled = h->on_show_permission_prompt(h, browser_arg(*tab), prompt, &os, kind->bits, cb->get()) != 0;
    });
    if (!handled) tab->prompts.erase(prompt);
  }
  // Nobody to ask: refused, as Chromium refuses with no prompt to show.
  if (!handled) reply(false, false);
}

// Prompts of pages that went away (a context, or all of the tab's, or all
// of one session's) end unanswered; their callbacks no longer do anything.
void Core::dismiss_prompts(const std::shared_ptr<Tab>& tab, std::optional<int> context, const std::string& session) {
  // Context ids are per session: a frame of another site has its own.
  auto gone_with = [&](const Tab::Prompt& p) {
    return (!context || p.context == *context) && (session.empty() || p.session == session);
  };
  std::vector<uint64_t> gone;
  for (auto it = tab->prompts.begin(); it != tab->prompts.end();) {
    if (!gone_with(it->second)) {
      ++it;
      continue;
    }
    *it->second.live = false;
    gone.push_back(it->first);
    it = tab->prompts.erase(it);
  }
  std::erase_if(tab->media_asks, [&](auto& m) {
    if (!gone_with(m)) return false;
    *m.live = false;
    return true;
  });
  if (gone.empty()) return;
  with_handler<&cef_client_t::get_permission_handler>(tab, [&](cef_permission_handler_t* h) {
    if (!h->on_dismiss_permission_prompt) return;
    for (uint64_t id : gone) h->on_dismiss_permission_prompt(h, browser_arg(*tab), id, CEF_PERMISSION_RESULT_DISMISS);
  });
}

void Core::menu_report(const std::shared_ptr<Tab>& tab, const Json& report) {
  MenuFacts f;
  // A menu a right click opened is placed at the click (in view
  // coordinates, whatever frame it hit); one from the keyboard at the
  // point the page gives, scaled from CSS pixels to the view.
  std::optional<std::pair<int, int>> press;
  {
    std::lock_guard lock(tab->mu);
    if (tab->menu_press && Clock::now() - tab->menu_press_at < std::chrono::seconds(2)) press = tab->menu_press;
    tab->menu_press.reset();
    f.page = tab->url;
  }
  if (press) {
    f.x = press->first;
    f.y = press->second;
  } else {
    double factor = zoom_factor(tab);
    f.x = static_cast<int>(std::lround(jnum(report, "x") * factor));
    f.y = static_cast<int>(std::lround(jnum(report, "y") * factor));
  }
  f.link = jstr(report, "link");
  f.source = jstr(report, "source");
  f.frame = jstr(report, "frame");
  f.selection = jstr(report, "selection");
  f.editable = jbool(report, "editable");
  std::string media = jstr(report, "media");
  f.media = media == "image"    ? CM_MEDIATYPE_IMAGE
            : media == "video"  ? CM_MEDIATYPE_VIDEO
            : media == "audio"  ? CM_MEDIATYPE_AUDIO
            : media == "canvas" ? CM_MEDIATYPE_CANVAS
                                : CM_MEDIATYPE_NONE;
  bool top = jbool(report, "top");
  std::vector<int> ids;
  if (f.editable)
    ids = {MENU_ID_UNDO, MENU_ID_REDO, MENU_ID_CUT, MENU_ID_COPY, MENU_ID_PASTE, MENU_ID_DELETE, MENU_ID_SELECT_ALL};
  else if (!f.selection.empty())
    ids = {MENU_ID_COPY};
  else
    ids = {MENU_ID_BACK, MENU_ID_FORWARD, MENU_ID_PRINT, MENU_ID_VIEW_SOURCE};
  auto* params = new ContextMenuParams(f);
  auto* model = new CMenuModel(std::move(ids));
  std::weak_ptr<Core> weak = weak_from_this();
  with_handler<&cef_client_t::get_context_menu_handler>(tab, [&](cef_context_menu_handler_t* h) {
    if (h->on_before_context_menu)
      h->on_before_context_menu(h, browser_arg(*tab), frame_arg(tab, top, f.frame), params->share(),
                                model->share());
    // An emptied model shows nothing at all.
    if (model->ids.empty()) return;
    auto dismissed = [weak, tab, top, frame = f.frame] {
      auto c = weak.lock();
      if (!c) return;
      c->with_handler<&cef_client_t::get_context_menu_handler>(tab, [&](cef_context_menu_handler_t* h) {
        if (h->on_context_menu_dismissed) h->on_context_menu_dismissed(h, c->browser_arg(*tab), c->frame_arg(tab, top, frame));
      });
    };
    // Headless Chromium has no menu of its own to show: a menu the browser
    // does not run itself is dismissed at once.
    if (!h->run_context_menu) {
      dismissed();
      return;
    }
    params->add_ref();
    auto* cb = new CRunMenuCallback([weak, tab, top, params, dismissed](std::optional<int> id, cef_event_flags_t flags) {
      auto c = weak.lock();
      if (c && id) {
        int done = 0;
        c->with_handler<&cef_client_t::get_context_menu_handler>(tab, [&](cef_context_menu_handler_t* h) {
          if (h->on_context_menu_command)
            done = h->on_context_menu_command(h, c->browser_arg(*tab), c->frame_arg(tab, top, params->f.frame),
                                              params->share(), *id, flags);
        });
        if (!done) c->run_menu_command(tab, *id);
      }
      params->release();
      dismissed();
    });
    if (!h->run_context_menu(h, browser_arg(*tab), frame_arg(tab, top, f.frame), params->share(), model->share(),
                             cb->get()))
      cb->finish(std::nullopt, EVENTFLAG_NONE);
  });
  params->release();
  model->release();
}

// The default action of a menu entry the browser left to us.
void Core::run_menu_command(const std::shared_ptr<Tab>& tab, int id) {
  switch (id) {
    case MENU_ID_BACK:
      if (tab->browser) tab->browser->go_back(tab->browser);
      break;
    case MENU_ID_FORWARD:
      if (tab->browser) tab->browser->go_forward(tab->browser);
      break;
    case MENU_ID_RELOAD:
      if (tab->browser) tab->browser->reload(tab->browser);
      break;
    case MENU_ID_RELOAD_NOCACHE:
      send("Page.reload", {{"ignoreCache", true}}, tab->session_id);
      break;
    case MENU_ID_STOPLOAD:
      send("Page.stopLoading", Json::object(), tab->session_id);
      break;
    case MENU_ID_UNDO: edit_command(tab, "undo"); break;
    case MENU_ID_REDO: edit_command(tab, "redo"); break;
    case MENU_ID_CUT: edit_command(tab, "cut"); break;
    case MENU_ID_COPY: edit_command(tab, "copy"); break;
    case MENU_ID_PASTE: edit_command(tab, "paste"); break;
    case MENU_ID_DELETE: edit_command(tab, "delete"); break;
    case MENU_ID_SELECT_ALL: edit_command(tab, "selectAll"); break;
    // Find, print and view-source have no window of Chromium's own here.
    default: break;
  }
}

// Editing commands run in the focused frame as Chromium's own (a key event
// carrying the command). A paste first puts the system clipboard's text on
// Chromium's clipboard, so the page gets a real paste of it.
void Core::edit_command(const std::shared_ptr<Tab>& tab, const std::string& command) {
  std::weak_ptr<Core> weak = weak_from_this();
  std::string session = tab->session_id;
  // A paste waits for the commands before it (a copy's text must be on the
  // clipboard first): for their key events to be handled, then for one
  // round trip to the page, after which their reports are in.
  if (command == "paste" && tab->edits_in_flight > 0) {
    std::weak_ptr<Tab> weak_tab = tab;
    tab->after_edits.push_back([weak, weak_tab] {
      auto c = weak.lock();
      auto t = weak_tab.lock();
      if (c && t) c->edit_command(t, "paste");
    });
    return;
  }
  auto run = [weak, session, command, tab] {
    auto c = weak.lock();
    if (!c) return;
    tab->edits_in_flight++;
    c->send("Input.dispatchKeyEvent", {{"type", "rawKeyDown"}, {"commands", Json::array({command})}}, session);
    c->send("Input.dispatchKeyEvent", {{"type", "keyUp"}}, session, [weak, session, tab](const Json&) {
      auto c = weak.lock();
      if (!c) return;
      c->send("Runtime.evaluate", {{"expression", "0"}}, session, [weak, tab](const Json&) {
        auto c = weak.lock();
        if (!c) return;
        c->post_ui([tab] {
          if (--tab->edits_in_flight > 0) return;
          auto waiting = std::move(tab->after_edits);
          tab->after_edits.clear();
          for (auto& f : waiting) f();
        });
      });
    });
  };
  if (command != "paste") {
    run();
    return;
  }
  tab->edits_in_flight++;  // until the seed is in
  send("Runtime.evaluate",
       {{"expression", clipboard_seed_script(Json(read_clipboard_text()).dump(-1, ' ', false,
                                                                            Json::error_handler_t::replace))},
        {"userGesture", true}},
       session, [weak, run, tab](const Json&) {
         if (auto c = weak.lock())
           c->post_ui([run, tab] {
             tab->edits_in_flight--;
             run();
           });
       });
}

void Core::hover_report(const std::shared_ptr<Tab>& tab, const Json& report) {
  std::string cursor = jstr(report, "cursor"), tip = jstr(report, "tip"), status = jstr(report, "status");
  if (cursor.empty()) cursor = tab->cursor;
  if (tip.size() > 4096) tip.resize(4096);
  bool new_cursor = cursor != tab->cursor, new_tip = tip != tab->tooltip, new_status = status != tab->status;
  tab->cursor = cursor;
  tab->tooltip = tip;
  tab->status = status;
  if (!new_cursor && !new_tip && !new_status) return;
  with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
    if (new_cursor && h->on_cursor_change) h->on_cursor_change(h, browser_arg(*tab), nullptr, cursor_type_of(cursor), nullptr);
    if (new_tip && h->on_tooltip) {
      // The handler may change the text it is given.
      cef_string_t text{};
      auto t = u16(tip);
      cef_string_utf16_set(t.data(), t.size(), &text, 1);
      h->on_tooltip(h, browser_arg(*tab), &text);
      cef_string_utf16_clear(&text);
    }
    if (new_status && h->on_status_message) {
      auto t = u16(status);
      cef_string_t text = borrow(t);
      h->on_status_message(h, browser_arg(*tab), &text);
    }
  });
}

// The page's stand-in for a drop-down list: shown where it lies in the view.
// The page draws it, so its pop-up pictures are cut from the view's frames.
void Core::popup_report(const std::shared_ptr<Tab>& tab, const Json& report) {
  bool show = jbool(report, "show");
  if (!show && !tab->popup_shown) return;
  tab->popup_shown = show;
  double factor = zoom_factor(tab);
  cef_rect_t rect{static_cast<int>(std::lround(jnum(report, "x") * factor)),
                  static_cast<int>(std::lround(jnum(report, "y") * factor)),
                  static_cast<int>(std::lround(jnum(report, "w") * factor)),
                  static_cast<int>(std::lround(jnum(report, "h") * factor))};
  if (show) tab->popup_rect = rect;
  with_handler<&cef_client_t::get_render_handler>(tab, [&](cef_render_handler_t* h) {
    if (h->on_popup_show) h->on_popup_show(h, browser_arg(*tab), show ? 1 : 0);
    if (show && h->on_popup_size) h->on_popup_size(h, browser_arg(*tab), &rect);
  });
}

void Core::paint_popup(const std::shared_ptr<Tab>& tab, const Frame& frame) {
  if (!tab->popup_shown) return;
  float scale;
  {
    std::lock_guard lock(tab->mu);
    scale = tab->scale;
  }
  const cef_rect_t& r = tab->popup_rect;
  int x0 = std::clamp(static_cast<int>(std::lround(r.x * scale)), 0, frame.width);
  int y0 = std::clamp(static_cast<int>(std::lround(r.y * scale)), 0, frame.height);
  int x1 = std::clamp(static_cast<int>(std::lround((r.x + r.width) * scale)), 0, frame.width);
  int y1 = std::clamp(static_cast<int>(std::lround((r.y + r.height) * scale)), 0, frame.height);
  if (x1 <= x0 || y1 <= y0) return;
  int w = x1 - x0, h = y1 - y0;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(pixels.data() + static_cast<size_t>(y) * w * 4,
                frame.pixels.data() + (static_cast<size_t>(y0 + y) * frame.width + x0) * 4, static_cast<size_t>(w) * 4);
  with_handler<&cef_client_t::get_render_handler>(tab, [&](cef_render_handler_t* handler) {
    cef_rect_t dirty{0, 0, w, h};
    if (handler->on_paint) handler->on_paint(handler, browser_arg(*tab), PET_POPUP, 1, &dirty, pixels.data(), w, h);
  });
}

// ------------------------------------------- frames in renderers of their own

std::optional<FrameSession> Core::frame_session(const std::string& session) {
  std::lock_guard lock(frame_mu);
  auto it = frame_sessions.find(session);
  if (it == frame_sessions.end()) return std::nullopt;
  return it->second;
}

// The tab a page's or a frame's session belongs to.
std::shared_ptr<Tab> Core::owner_of_session(const std::string& session) {
  if (auto tab = tab_of_session(session)) return tab;
  if (auto frame = frame_session(session)) return frame->tab;
  auto worker = worker_session(session);
  return worker ? worker->tab : nullptr;
}

// The page target of a frame's target; any other target as it is.
std::string Core::owner_target(const std::string& target) {
  if (target.empty() || tab_of_target(target)) return target;
  std::lock_guard lock(frame_mu);
  for (auto& [session, frame] : frame_sessions)
    if (frame.frame_id == target) return frame.tab->target_id;
  return target;
}

// Reader thread: a frame of another site was attached (paused) below
// `parent`. It gets what a page gets that applies to a frame: the page
// script and its binding, interception with the same patterns, its own
// frames attached the same way; then it may run.
void Core::attach_frame(const std::string& parent, const Json& params) {
  std::string sid = jstr(params, "sessionId");
  if (sid.empty()) return;
  auto tab = owner_of_session(parent);
  if (!tab) {
    send("Runtime.runIfWaitingForDebugger", Json::object(), sid);
    send("Target.detachFromTarget", {{"sessionId", sid}}, parent);
    return;
  }
  auto& info = jget(params, "targetInfo");
  std::string frame_id = jstr(info, "targetId");
  {
    std::lock_guard lock(frame_mu);
    frame_sessions[sid] = {tab, frame_id, parent, jstr(info, "parentFrameId")};
    frame_worlds[frame_id] = {sid, 0};
  }
  {
    std::lock_guard lock(tab->mu);
    auto& f = tab->frames[frame_id];
    if (f.url.empty()) f.url = jstr(info, "url");
  }
  bool paused = jbool(params, "waitingForDebugger");
  std::vector<std::pair<const char*, Json>> steps = {
      {"Runtime.addBinding", {{"name", kLayerBinding}}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", page_shim_script()}}},
      {"Page.enable", Json::object()},
      {"Runtime.enable", Json::object()},
      {"Network.enable", Json::object()},
      {"Fetch.enable", interception_params()},
      {"Target.setAutoAttach", frame_attach_params()},
  };
  // A frame that already runs has its document: the script goes in now.
  if (!paused) steps.push_back({"Runtime.evaluate", {{"expression", page_shim_script()}}});
  run_after(sid, steps);
}

// Reader thread: a paused target may run once every setup step has answered.
void Core::run_after(const std::string& sid, const std::vector<std::pair<const char*, Json>>& steps) {
  std::weak_ptr<Core> weak = weak_from_this();
  auto left = std::make_shared<std::atomic<int>>(static_cast<int>(steps.size()));
  for (auto& [method, p] : steps)
    send(method, p, sid, [weak, sid, left](const Json&) {
      if (--*left > 0) return;
      if (auto c = weak.lock()) c->send("Runtime.runIfWaitingForDebugger", Json::object(), sid);
    });
}

std::optional<WorkerSession> Core::worker_session(const std::string& session) {
  std::lock_guard lock(frame_mu);
  auto it = worker_sessions.find(session);
  if (it == worker_sessions.end()) return std::nullopt;
  return it->second;
}

// Reader thread: a worker was attached (paused) below `parent`, the session
// of a page, a frame or a worker. It gets the page's interception with the
// same patterns and auth handling, and its own workers attached the same
// way; then it may run. A dedicated worker's requests are its starting
// frame's: the session's root frame (a worker started by a worker, that
// worker's frame); shared and service workers have none.
void Core::attach_worker(const std::string& parent, const Json& params, std::shared_ptr<Tab> owner) {
  std::string sid = jstr(params, "sessionId");
  if (sid.empty()) return;
  auto tab = owner ? owner : owner_of_session(parent);
  if (!tab) {
    send("Runtime.runIfWaitingForDebugger", Json::object(), sid);
    send("Target.detachFromTarget", {{"sessionId", sid}}, parent);
    return;
  }
  std::string frame_id;
  if (jstr(jget(params, "targetInfo"), "type") == "worker") {
    if (auto frame = frame_session(parent))
      frame_id = frame->frame_id;
    else if (auto worker = worker_session(parent))
      frame_id = worker->frame_id;
    if (frame_id.empty()) frame_id = tab->main_frame_id;
  }
  {
    std::lock_guard lock(frame_mu);
    worker_sessions[sid] = {tab, parent, frame_id};
  }
  std::vector<std::pair<const char*, Json>> steps = {
      {"Fetch.enable", interception_params()},
      {"Target.setAutoAttach", frame_attach_params()},
  };
  run_after(sid, steps);
}

// The tab a shared worker (attached at the browser, which names no page)
// belongs to: the first tab showing a page of the worker's origin, else the
// first tab.
std::shared_ptr<Tab> Core::tab_of_origin(const std::string& url) {
  auto origin = [](const std::string& u) {
    auto parsed = kelvarin::base::parse_url(u);
    return parsed && parsed->origin() != "null" ? parsed->origin() : std::string();
  };
  std::string want = origin(url);
  std::lock_guard lock(mu);
  std::shared_ptr<Tab> first;
  for (auto& [id, t] : tabs) {
    std::string shown;
    {
      std::lock_guard tl(t->mu);
      shown = t->url;
    }
    if (!want.empty() && origin(shown) == want) return t;
    if (!first) first = t;
  }
  return first;
}

// Reader thread: a worker's session ended (with the workers below it).
bool Core::detach_worker(const std::string& session) {
  std::lock_guard lock(frame_mu);
  if (!worker_sessions.count(session)) return false;
  std::vector<std::string> gone{session};
  for (size_t i = 0; i < gone.size(); ++i)
    for (auto& [sid, worker] : worker_sessions)
      if (worker.parent == gone[i] && std::find(gone.begin(), gone.end(), sid) == gone.end()) gone.push_back(sid);
  for (auto& sid : gone) worker_sessions.erase(sid);
  return true;
}

// The session a frame lives in and its main world there: a frame session
// of the tab's, else the page's own.
Core::FrameWorld Core::frame_world(const std::shared_ptr<Tab>& tab, const std::string& frame_id) {
  {
    std::lock_guard lock(frame_mu);
    auto it = frame_worlds.find(frame_id);
    if (it != frame_worlds.end()) {
      auto owner = frame_sessions.find(it->second.session);
      if (owner != frame_sessions.end() && owner->second.tab == tab) return it->second;
    }
  }
  FrameWorld page{tab->session_id, 0};
  std::lock_guard lock(tab->mu);
  if (auto it = tab->frame_contexts.find(frame_id); it != tab->frame_contexts.end()) page.context = it->second;
  return page;
}

// Reader thread: a frame's session ended (with the frames below it).
bool Core::detach_frame(const std::string& session) {
  std::shared_ptr<Tab> tab;
  std::vector<std::string> gone;
  {
    std::lock_guard lock(frame_mu);
    auto it = frame_sessions.find(session);
    if (it == frame_sessions.end()) return false;
    tab = it->second.tab;
    gone.push_back(session);
    for (size_t i = 0; i < gone.size(); ++i)
      for (auto& [sid, frame] : frame_sessions)
        if (frame.parent == gone[i]) gone.push_back(sid);
    for (auto& sid : gone) frame_sessions.erase(sid);
    std::erase_if(frame_worlds, [&](auto& w) { return std::find(gone.begin(), gone.end(), w.second.session) != gone.end(); });
  }
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak, tab, gone] {
    if (auto c = weak.lock())
      for (auto& sid : gone) c->dismiss_prompts(tab, std::nullopt, sid);
  });
  return true;
}

// Reader thread: an event on a frame's session. Interception, auth
// challenges, the loads' network events and new windows take the page's
// own paths (the tab is returned for them); the rest is handled here.
std::shared_ptr<Tab> Core::frame_event(const std::string& method, const Json& params, const std::string& session) {
  auto frame = frame_session(session);
  if (!frame) return nullptr;
  auto tab = frame->tab;
  static const std::set<std::string> shared = {
      "Fetch.requestPaused",     "Fetch.authRequired",        "Page.windowOpen",
      "Network.requestWillBeSent", "Network.responseReceived", "Network.dataReceived",
      "Network.loadingFinished", "Network.loadingFailed"};
  if (shared.count(method)) return tab;
  std::weak_ptr<Core> weak = weak_from_this();
  if (method == "Page.frameAttached") {
    {
      std::lock_guard lock(frame_mu);
      auto& w = frame_worlds[jstr(params, "frameId")];
      if (w.session != session) w = {session, 0};
    }
    std::lock_guard lock(tab->mu);
    tab->frames[jstr(params, "frameId")].parent = jstr(params, "parentFrameId");
  } else if (method == "Page.frameNavigated") {
    auto& fr = jget(params, "frame");
    {
      std::lock_guard lock(frame_mu);
      auto& w = frame_worlds[jstr(fr, "id")];
      if (w.session != session) w = {session, 0};
    }
    // The session's root frame is a sub-frame of the page all the same.
    Json navigated = params;
    if (jstr(fr, "parentId").empty()) navigated["frame"]["parentId"] = frame->parent_frame;
    {
      std::lock_guard lock(tab->mu);
      auto& f = tab->frames[jstr(fr, "id")];
      f.url = jstr(fr, "url") + jstr(fr, "urlFragment");
      f.name = jstr(fr, "name");
      f.parent = jstr(navigated["frame"], "parentId");
    }
    // Its address change and load start, as for any sub-frame.
    if (!frame->parent_frame.empty())
      post_ui([weak, tab, navigated] {
        if (auto c = weak.lock()) c->ui_event(tab, "Page.frameNavigated", navigated);
      });
  } else if (method == "Page.frameStoppedLoading") {
    if (!frame->parent_frame.empty())
      post_ui([weak, tab, params] {
        if (auto c = weak.lock()) c->ui_event(tab, "Page.frameStoppedLoading", params);
      });
  } else if (method == "Page.frameDetached") {
    std::string id = jstr(params, "frameId");
    {
      // Moved elsewhere or gone: no longer this session's.
      std::lock_guard lock(frame_mu);
      if (auto it = frame_worlds.find(id); it != frame_worlds.end() && it->second.session == session)
        frame_worlds.erase(it);
    }
    if (jstr(params, "reason") == "swap") return nullptr;
    std::lock_guard lock(tab->mu);
    tab->frames.erase(id);
  } else if (method == "Runtime.executionContextCreated") {
    auto& context = jget(params, "context");
    auto& aux = jget(context, "auxData");
    if (jbool(aux, "isDefault") && !jstr(aux, "frameId").empty()) {
      std::lock_guard lock(frame_mu);
      frame_worlds[jstr(aux, "frameId")] = {session, static_cast<int>(jnum(context, "id"))};
    }
  } else if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown") {
    post_ui([weak, tab, method, params] {
      if (auto c = weak.lock()) c->ui_event(tab, method, params);
    });
  } else if (method == "Runtime.executionContextDestroyed" || method == "Runtime.executionContextsCleared") {
    std::optional<int> context;
    if (method == "Runtime.executionContextDestroyed") context = static_cast<int>(jnum(params, "executionContextId"));
    {
      std::lock_guard lock(frame_mu);
      for (auto& [id, w] : frame_worlds)
        if (w.session == session && (!context || w.context == *context)) w.context = 0;
    }
    post_ui([weak, tab, context, session] {
      if (auto c = weak.lock()) c->dismiss_prompts(tab, context, session);
    });
  } else if (method == "Runtime.bindingCalled" && jstr(params, "name") == kLayerBinding) {
    Json report;
    try {
      report = Json::parse(jstr(params, "payload"));
    } catch (const std::exception&) {
      return nullptr;
    }
    auto deliver = [weak, tab, session](Json params) {
      if (auto c = weak.lock()) c->post_ui([weak, tab, session, params] {
          if (auto c = weak.lock()) c->binding_called(tab, params, session);
        });
    };
    std::string kind = jstr(report, "kind");
    // A place the frame could only give in its own viewport (its parent is
    // of another site) is moved by where that viewport lies in the view.
    if (report.is_object() && (kind == "menu" || kind == "popup") && !jbool(report, "whole")) {
      frame_offset(session, [deliver, params, report](double x, double y) mutable {
        report["x"] = jnum(report, "x") + x;
        report["y"] = jnum(report, "y") + y;
        report["whole"] = true;
        Json moved = params;
        moved["payload"] = report.dump(-1, ' ', false, Json::error_handler_t::replace);
        deliver(std::move(moved));
      });
    } else {
      deliver(params);
    }
  }
  return nullptr;
}

// Reader thread: where the viewport of a frame session's root frame lies in
// the view (CSS pixels): the content box of its frame element in the
// embedding session, plus that session's own place when it is a frame too.
void Core::frame_offset(const std::string& session, std::function<void(double, double)> done) {
  auto frame = frame_session(session);
  if (!frame) {
    done(0, 0);
    return;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  std::string parent = frame->parent;
  auto up = [weak, parent, done](double x, double y) {
    if (auto c = weak.lock()) c->frame_offset(parent, [done, x, y](double px, double py) { done(x + px, y + py); });
  };
  send("DOM.getFrameOwner", {{"frameId", frame->frame_id}}, parent, [weak, parent, up](const Json& reply) {
    auto c = weak.lock();
    if (!c) return;
    int node = static_cast<int>(jnum(jget(reply, "result"), "backendNodeId"));
    if (!node) {
      up(0, 0);
      return;
    }
    c->send("DOM.getBoxModel", {{"backendNodeId", node}}, parent, [up](const Json& reply) {
      auto& content = jget(jget(jget(reply, "result"), "model"), "content");
      double x = 0, y = 0;
      if (content.is_array() && content.size() >= 2 && content[0].is_number() && content[1].is_number()) {
        x = content[0].get<double>();
        y = content[1].get<double>();
      }
      up(x, y);
    });
  });
}

// ------------------------------------------------------------- requests

void Core::continue_request(const std::string& session, const std::string& request_id, CRequest* request) {
  Json p = {{"requestId", request_id}};
  if (request) {
    std::lock_guard lock(request->mu);
    if (request->changed) {
      Json list = Json::array();
      for (auto& [k, v] : request->headers) list.push_back({{"name", k}, {"value", v}});
      p["headers"] = list;
    }
  }
  send("Fetch.continueRequest", p, session);
}

// Reader thread.
void Core::request_paused(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session) {
  if (params.contains("responseStatusCode") || params.contains("responseErrorReason")) {
    response_stage(tab, params, session);
    return;
  }
  std::string request_id = jstr(params, "requestId");
  auto& r = jget(params, "request");
  std::string type = jstr(params, "resourceType"), frame_id = jstr(params, "frameId");
  bool main_frame;
  cef_transition_type_t transition;
  std::string reason;
  {
    std::lock_guard lock(tab->mu);
    main_frame = frame_id == tab->main_frame_id || frame_id == tab->target_id;
    transition = tab->next_transition;
    reason = tab->requested_reason;
  }
  // The same load again after a redirect or a restart keeps its handler.
  PendingFetch carried;
  {
    std::lock_guard lock(mu);
    if (auto it = fetches.find(load_key(params)); it != fetches.end()) {
      carried = it->second;
      fetches.erase(it);
    }
  }
  bool navigation = type == "Document";
  auto* request = new CRequest();
  request->url = jstr(r, "url") + jstr(r, "urlFragment");
  request->method = jstr(r, "method");
  request->type = resource_type_of(type, main_frame);
  request->id = carried.request ? carried.request->id : next_request++;
  if (r.contains("headers") && jget(r, "headers").is_object())
    for (auto& [k, v] : jget(r, "headers").items())
      if (v.is_string()) request->headers.emplace_back(k, v.get<std::string>());
  // A restart sends what the handler left in the request.
  if (carried.restarted && carried.request && carried.request->changed) {
    std::lock_guard lock(carried.request->mu);
    request->headers = carried.request->headers;
    request->changed = true;
  }
  request->referrer = request->header("Referer");
  if (navigation) {
    if (transition == TT_LINK && reason.rfind("formSubmission", 0) == 0) transition = TT_FORM_SUBMIT;
    request->transition = transition;
  }
  bool redirect = carried.redirected;
  bool restart = carried.restarted;
  if (carried.request) {
    carried.request->release();
    carried.request = nullptr;
  }
  if (carried.response) {
    carried.response->release();
    carried.response = nullptr;
  }
  auto held = std::make_shared<PendingFetch>(carried);
  if (navigation && main_frame && !restart) {
    bool gesture = reason == "anchorClick" || reason.rfind("formSubmission", 0) == 0;
    std::weak_ptr<Core> weak = weak_from_this();
    post_ui([weak, tab, params, request, redirect, gesture, request_id, held, session] {
      auto c = weak.lock();
      if (!c) {
        request->release();
        held->drop();
        return;
      }
      bool cancel = false;
      c->with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
        if (!h->on_before_browse) return;
        request->read_only = true;
        request->add_ref();
        cancel = h->on_before_browse(h, c->browser_arg(*tab), c->frame_arg(tab), request->get(), gesture ? 1 : 0,
                                     redirect ? 1 : 0) != 0;
        request->read_only = false;
      });
      {
        std::lock_guard lock(tab->mu);
        tab->requested_reason.clear();
      }
      if (cancel) {
        c->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}}, session);
        request->release();
        held->drop();
        return;
      }
      c->post_io([weak, tab, params, request, held, session] {
        if (auto c = weak.lock())
          c->resource_stage(tab, params, request, true, true, *held, session);
        else {
          request->release();
          held->drop();
        }
      });
    });
    return;
  }
  resource_stage(tab, params, request, main_frame, navigation, *held, session);
}

// Reader thread: takes over `request` and what `carried` holds.
void Core::resource_stage(const std::shared_ptr<Tab>& tab, const Json& params, CRequest* request, bool main_frame,
                          bool is_navigation, PendingFetch carried, const std::string& session) {
  std::string request_id = jstr(params, "requestId"), frame_id = jstr(params, "frameId");
  std::string frame_url;
  {
    std::lock_guard lock(tab->mu);
    if (auto it = tab->documents.find(jstr(params, "networkId")); it != tab->documents.end() && !main_frame)
      frame_url = it->second.second;
  }
  auto frame = [&] { return request_frame(tab, main_frame, frame_id, frame_url); };
  cef_resource_request_handler_t* rrh = carried.handler;
  cef_cookie_access_filter_t* filter = carried.filter;
  if (!rrh) {
    release_ref(filter);
    filter = nullptr;
    with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
      if (!h->get_resource_request_handler) return;
      std::string initiator;
      if (auto ref = request->referrer; !ref.empty()) {
        auto p = ref.find("://");
        auto end = p == std::string::npos ? std::string::npos : ref.find('/', p + 3);
        initiator = ref.substr(0, end);
      }
      auto init = u16(initiator);
      cef_string_t is = borrow(init);
      int disable = 0;
      request->add_ref();
      rrh = h->get_resource_request_handler(h, browser_arg(*tab), frame(),
                                            request->get(), is_navigation ? 1 : 0, 0, &is, &disable);
    });
    if (rrh && rrh->get_cookie_access_filter) {
      request->add_ref();
      filter = rrh->get_cookie_access_filter(rrh, browser_arg(*tab), frame(),
                                             request->get());
    }
  }
  if (!rrh) {
    continue_request(session, request_id, request);
    request->release();
    return;
  }
  {
    std::lock_guard lock(mu);
    auto& pending = fetches[load_key(params)];
    pending.drop();
    pending.request = request;
    pending.handler = rrh;
    pending.filter = filter;
    pending.main_frame = main_frame;
    pending.frame_id = frame_id;
    pending.frame_url = frame_url;
    pending.fetch_id = request_id;
    request->add_ref();
    add_ref(rrh);
    add_ref(filter);
  }
  std::weak_ptr<Core> weak = weak_from_this();
  auto proceed = [weak, session, request_id, request, filter, rrh, tab, main_frame, frame_id, frame_url](bool ok) {
    auto c = weak.lock();
    if (!c) {
      request->release();
      return;
    }
    auto frame = [&] { return c->request_frame(tab, main_frame, frame_id, frame_url); };
    if (!ok) {
      c->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "BlockedByClient"}}, session);
      request->release();
      return;
    }
    // The layer serves no content of its own: a handler given here is let
    // go and the network answers.
    if (rrh->get_resource_handler) {
      request->add_ref();
      release_ref(rrh->get_resource_handler(rrh, c->browser_arg(*tab), frame(),
                                            request->get()));
    }
    // Cookies the filter refuses leave the request's Cookie header.
    if (filter && filter->can_send_cookie) {
      std::string header = request->header("Cookie");
      if (!header.empty()) {
        std::string kept;
        size_t start = 0;
        while (start < header.size()) {
          size_t end = header.find(';', start);
          if (end == std::string::npos) end = header.size();
          std::string pair = header.substr(start, end - start);
          while (!pair.empty() && pair.front() == ' ') pair.erase(pair.begin());
          start = end + 1;
          if (pair.empty()) continue;
          auto eq = pair.find('=');
          cef_cookie_t cookie{};
          cookie.size = sizeof cookie;
          auto n = u16(pair.substr(0, eq)), v = u16(eq == std::string::npos ? "" : pair.substr(eq + 1));
          cookie.name = borrow(n);
          cookie.value = borrow(v);
          request->add_ref();
          if (filter->can_send_cookie(filter, c->browser_arg(*tab), frame(),
                                      request->get(), &cookie)) {
            if (!kept.empty()) kept += "; ";
            kept += pair;
          }
        }
        if (kept != header) {
          bool ro = request->read_only;
          request->read_only = false;
          request->set_header("Cookie", kept, true);
          request->read_only = ro;
        }
      }
    }
    c->continue_request(session, request_id, request);
    request->release();
  };
  cef_return_value_t rv = RV_CONTINUE;
  if (rrh->on_before_resource_load) {
    request->add_ref();  // the proceed function's own
    auto* cb = new CCallback(proceed);
    cb->add_ref();  // the slot's
    request->add_ref();
    rv = rrh->on_before_resource_load(rrh, browser_arg(*tab), frame(), request->get(),
                                      cb->get());
    if (rv != RV_CONTINUE_ASYNC) cb->finish(rv == RV_CONTINUE);
    cb->release();
    request->release();
    release_ref(rrh);
    release_ref(filter);
    return;
  }
  request->add_ref();
  proceed(true);
  request->release();
  release_ref(rrh);
  release_ref(filter);
}

// Reader thread: the response's headers are in; the handler may read them,
// follow a redirect elsewhere or ask for the request again.
void Core::response_stage(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session) {
  std::string request_id = jstr(params, "requestId"), key = load_key(params);
  PendingFetch pending;
  bool found = false;
  {
    std::lock_guard lock(mu);
    auto it = fetches.find(key);
    if (it != fetches.end()) {
      pending = it->second;
      fetches.erase(it);
      found = true;
    }
  }
  int status = static_cast<int>(jnum(params, "responseStatusCode"));
  auto* response = new CResponse();
  response->status = status;
  response->url = jstr(jget(params, "request"), "url");
  std::string location;
  if (params.contains("responseHeaders"))
    for (auto& h : jget(params, "responseHeaders")) {
      std::string name = jstr(h, "name"), value = jstr(h, "value");
      response->headers.emplace_back(name, value);
      if (lower(name) == "content-type") response->mime = mime_of(value);
      if (lower(name) == "location") location = value;
    }
  {
    std::lock_guard lock(tab->mu);
    if (tab->mime_by_url.size() > 64) tab->mime_by_url.clear();
    tab->mime_by_url[response->url] = response->mime;
  }
  if (params.contains("responseErrorReason") || !found) {
    if (found) {
      std::lock_guard lock(mu);
      pending.response = response;
      fetches[key] = pending;
    } else {
      response->release();
    }
    if (params.contains("responseErrorReason"))
      send("Fetch.continueRequest", {{"requestId", request_id}}, session);
    else
      send("Fetch.continueResponse", {{"requestId", request_id}}, session);
    return;
  }
  auto* rrh = pending.handler;
  auto frame = [&] { return request_frame(tab, pending.main_frame, pending.frame_id, pending.frame_url); };
  // A refused login leaves the challenge's answer; the load fails instead.
  if (pending.auth_cancelled && (status == 401 || status == 407)) {
    pending.response = response;
    {
      std::lock_guard lock(mu);
      fetches[key] = pending;
    }
    send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "AccessDenied"}}, session);
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers = response->headers;
  bool headers_changed = false;
  bool redirect = status >= 300 && status < 400 && !location.empty();
  if (redirect) {
    std::string target = location;
    if (auto u = base::parse_url(location, response->url)) target = u->href();
    if (rrh->on_resource_redirect) {
      cef_string_t new_url{};
      auto text = u16(target);
      cef_string_utf16_set(text.data(), text.size(), &new_url, 1);
      response->add_ref();
      pending.request->add_ref();
      rrh->on_resource_redirect(rrh, browser_arg(*tab), frame(), pending.request->get(), response->get(), &new_url);
      std::string chosen = u8(&new_url);
      cef_string_utf16_clear(&new_url);
      if (!chosen.empty() && chosen != target) {
        for (auto& [name, value] : headers)
          if (lower(name) == "location") value = chosen;
        headers_changed = true;
      }
    }
    pending.redirected = true;
  } else {
    int restart = 0;
    if (rrh->on_resource_response) {
      response->add_ref();
      pending.request->add_ref();
      restart = rrh->on_resource_response(rrh, browser_arg(*tab), frame(), pending.request->get(), response->get());
    }
    if (restart) {
      // The protocol cannot send a request again from here: a redirect to
      // the same address makes Chromium ask anew, through the same handler.
      pending.restarted = true;
      response->release();
      {
        std::lock_guard lock(mu);
        fetches[key] = pending;
      }
      send("Fetch.fulfillRequest",
           {{"requestId", request_id},
            {"responseCode", 307},
            {"responseHeaders", Json::array({{{"name", "Location"}, {"value", jstr(jget(params, "request"), "url")}}})},
            {"body", ""}},
           session);
      return;
    }
    // The layer has no body filters: one given here is let go unused.
    if (rrh->get_resource_response_filter) {
      response->add_ref();
      pending.request->add_ref();
      release_ref(
          rrh->get_resource_response_filter(rrh, browser_arg(*tab), frame(), pending.request->get(), response->get()));
    }
  }
  if (pending.filter && pending.filter->can_save_cookie) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& [name, value] : headers) {
      if (lower(name) != "set-cookie") {
        kept.emplace_back(name, value);
        continue;
      }
      // One header may carry several cookies, one per line.
      std::string keep;
      size_t start = 0;
      while (start <= value.size()) {
        size_t end = value.find('\n', start);
        if (end == std::string::npos) end = value.size();
        std::string line = value.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        std::string pair = line.substr(0, line.find(';'));
        auto eq = pair.find('=');
        cef_cookie_t cookie{};
        cookie.size = sizeof cookie;
        auto n = u16(pair.substr(0, eq)), v = u16(eq == std::string::npos ? "" : pair.substr(eq + 1));
        cookie.name = borrow(n);
        cookie.value = borrow(v);
        response->add_ref();
        pending.request->add_ref();
        if (pending.filter->can_save_cookie(pending.filter, browser_arg(*tab), frame(), pending.request->get(),
                                            response->get(), &cookie)) {
          if (!keep.empty()) keep += '\n';
          keep += line;
        } else {
          headers_changed = true;
        }
      }
      if (!keep.empty()) kept.emplace_back(name, keep);
    }
    headers = std::move(kept);
  }
  // The load stays known until it ends, or until its redirect comes back.
  pending.response = response;
  {
    std::lock_guard lock(mu);
    fetches[key] = pending;
  }
  if (headers_changed) {
    Json list = Json::array();
    for (auto& [name, value] : headers) list.push_back({{"name", name}, {"value", value}});
    // Chromium follows a redirect by the headers it received: another
    // target needs an answer of our own.
    if (redirect)
      send("Fetch.fulfillRequest",
           {{"requestId", request_id}, {"responseCode", status}, {"responseHeaders", list}, {"body", ""}},
           session);
    else
      send("Fetch.continueResponse", {{"requestId", request_id}, {"responseCode", status}, {"responseHeaders", list}},
           session);
  } else {
    send("Fetch.continueResponse", {{"requestId", request_id}}, session);
  }
}

// Reader thread: the end of a load the handler saw begin.
void Core::load_finished(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params) {
  PendingFetch pending;
  {
    std::lock_guard lock(mu);
    auto it = fetches.find(jstr(params, "requestId"));
    if (it == fetches.end()) return;
    pending = it->second;
    fetches.erase(it);
  }
  cef_urlrequest_status_t status = UR_SUCCESS;
  if (method == "Network.loadingFailed") {
    std::string error = jstr(params, "errorText");
    bool cancelled = jbool(params, "canceled") || error == "net::ERR_ABORTED" ||
                     error == "net::ERR_BLOCKED_BY_CLIENT" || !jstr(params, "blockedReason").empty();
    status = cancelled ? UR_CANCELED : UR_FAILED;
  }
  auto* rrh = pending.handler;
  if (rrh && rrh->on_resource_load_complete && pending.request) {
    CResponse* response = pending.response ? pending.response : new CResponse();
    if (pending.response) response->add_ref();
    pending.request->add_ref();
    cef_frame_t* frame = request_frame(tab, pending.main_frame, pending.frame_id, pending.frame_url);
    rrh->on_resource_load_complete(rrh, browser_arg(*tab), frame,
                                   pending.request->get(), response->get(), status, pending.received);
  }
  pending.drop();
}

// Reader thread: a document that did not load, in whichever frame it was.
void Core::document_failed(const std::shared_ptr<Tab>& tab, const Json& params) {
  if (jstr(params, "type") != "Document") return;
  std::string error = jstr(params, "errorText");
  std::string frame_id, url;
  bool main;
  {
    std::lock_guard lock(tab->mu);
    auto it = tab->documents.find(jstr(params, "requestId"));
    if (it != tab->documents.end()) {
      frame_id = it->second.first;
      url = it->second.second;
    }
    main = frame_id.empty() || frame_id == tab->main_frame_id || frame_id == tab->target_id;
    if (main && url.empty()) url = tab->requested_url;
    if (auto it = tab->refused_certificates.find(url); it != tab->refused_certificates.end()) {
      if (error == "net::ERR_ABORTED") error = it->second;
      tab->refused_certificates.erase(it);
    }
  }
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak, tab, error, url, main, frame_id] {
    auto c = weak.lock();
    if (!c) return;
    c->with_handler<&cef_client_t::get_load_handler>(tab, [&](cef_load_handler_t* h) {
      if (!h->on_load_error) return;
      std::string name = error.rfind("net::", 0) == 0 ? error.substr(5) : error;
      auto t = u16(name), u = u16(url);
      cef_string_t ts = borrow(t), us = borrow(u);
      h->on_load_error(h, c->browser_arg(*tab), c->request_frame(tab, main, frame_id, url), error_code_of(name), &ts,
                       &us);
    });
  });
}

// Reader thread: a document address of a scheme Chromium does not load
// itself goes to the system's handlers, which headless Chromium never runs;
// the handler hears of it, and nothing is started whatever it answers.
void Core::protocol_execution(const std::shared_ptr<Tab>& tab, const Json& params) {
  std::string url = jstr(jget(params, "request"), "url");
  std::string scheme = lower(url.substr(0, url.find(':')));
  static const std::set<std::string> loaded = {"http", "https", "data", "about", "blob", "file", "javascript",
                                               "filesystem", "ws", "wss", "chrome", "chrome-error",
                                               "chrome-extension", "chrome-untrusted", "devtools", "view-source"};
  if (url.find(':') == std::string::npos || loaded.count(scheme)) return;
  bool main_frame;
  {
    std::lock_guard lock(tab->mu);
    main_frame = jstr(params, "frameId") == tab->main_frame_id || jstr(params, "frameId") == tab->target_id;
  }
  auto* request = new CRequest();
  request->url = url;
  request->method = jstr(jget(params, "request"), "method");
  request->type = main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME;
  request->id = next_request++;
  request->read_only = true;
  auto frame = [&] { return request_frame(tab, main_frame, jstr(params, "frameId"), url); };
  cef_resource_request_handler_t* rrh = nullptr;
  with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
    if (!h->get_resource_request_handler) return;
    int disable = 0;
    request->add_ref();
    rrh = h->get_resource_request_handler(h, browser_arg(*tab), frame(),
                                          request->get(), 1, 0, nullptr, &disable);
  });
  if (rrh && rrh->on_protocol_execution) {
    int allow = 0;
    request->add_ref();
    rrh->on_protocol_execution(rrh, browser_arg(*tab), frame(),
                               request->get(), &allow);
  }
  release_ref(rrh);
  request->release();
}

// UI thread: a server or proxy asks for a login.
void Core::auth_required(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session) {
  std::string request_id = jstr(params, "requestId"), key = load_key(params);
  auto& challenge = jget(params, "authChallenge");
  std::string url = jstr(jget(params, "request"), "url");
  bool proxy = jstr(challenge, "source") == "Proxy";
  std::string origin_url, host;
  int port = 0;
  if (auto u = base::parse_url(url); u && u->has_host()) origin_url = u->origin() + "/";
  // The challenger: the proxy for a proxy's challenge, else the server.
  std::string challenger = jstr(challenge, "origin");
  if (auto u = base::parse_url(challenger.find("://") == std::string::npos ? "http://" + challenger : challenger);
      u && u->has_host()) {
    host = std::string(u->hostname());
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    port = u->port_or_default().value_or(0);
  }
  std::weak_ptr<Core> weak = weak_from_this();
  auto answer = [weak, session, request_id, key](std::optional<std::pair<std::string, std::string>> login) {
    auto c = weak.lock();
    if (!c) return;
    if (login) {
      c->send("Fetch.continueWithAuth",
              {{"requestId", request_id},
               {"authChallengeResponse",
                {{"response", "ProvideCredentials"}, {"username", login->first}, {"password", login->second}}}},
              session);
      return;
    }
    // Refused: the load fails rather than showing the challenge's own page.
    {
      std::lock_guard lock(c->mu);
      for (auto& [k, f] : c->fetches)
        if (k == key || f.fetch_id == request_id) f.auth_cancelled = true;
    }
    c->send("Fetch.continueWithAuth",
            {{"requestId", request_id}, {"authChallengeResponse", {{"response", "CancelAuth"}}}}, session);
  };
  auto* cb = new CAuthCallback(answer);
  int handled = 0;
  with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
    if (!h->get_auth_credentials) return;
    auto o = u16(origin_url), hs = u16(host), r = u16(jstr(challenge, "realm"));
    auto sc = u16(lower(jstr(challenge, "scheme")));
    cef_string_t os = borrow(o), hss = borrow(hs), rs = borrow(r), scs = borrow(sc);
    cb->add_ref();
    handled = h->get_auth_credentials(h, browser_arg(*tab), &os, proxy ? 1 : 0, &hss, port, &rs, &scs, cb->get());
  });
  if (!handled) cb->finish(std::nullopt);
  cb->release();
}

// Reader thread: the chain of the main document's server, for the navigation entry.
void Core::fetch_certificate(const std::shared_ptr<Tab>& tab, const std::string& url) {
  auto u = base::parse_url(url);
  if (!u || !u->has_host()) return;
  uint64_t generation;
  {
    std::lock_guard lock(tab->mu);
    generation = tab->security_generation;
  }
  send("Network.getCertificate", {{"origin", u->origin()}}, tab->session_id, [tab, generation](const Json& reply) {
    auto chain = der_chain(jget(jget(reply, "result"), "tableNames"));
    std::lock_guard lock(tab->mu);
    if (tab->security_generation == generation && tab->security && !chain.empty())
      tab->security->chain = std::move(chain);
  });
}

// The bytes of a data: address (base64 or percent-encoded).
std::optional<std::vector<uint8_t>> data_url_bytes(const std::string& url) {
  auto comma = url.find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::string meta = lower(url.substr(5, comma - 5)), body = url.substr(comma + 1);
  std::string decoded;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '%' && i + 2 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(body[i + 2]))) {
      decoded.push_back(static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(body[i]);
    }
  }
  if (meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0) {
    std::string clean;
    for (char ch : decoded)
      if (!std::isspace(static_cast<unsigned char>(ch))) clean.push_back(ch);
    return decode_base64(clean);
  }
  return std::vector<uint8_t>(decoded.begin(), decoded.end());
}

// Fetched by the browser outside the page, so the page's own rules (its
// content security policy) cannot stop it; a favicon goes without cookies.
void Core::download_image([[maybe_unused]] const std::shared_ptr<Tab>& tab, const std::string& url, bool is_favicon,
                          uint32_t max_size, bool bypass_cache, cef_download_image_callback_t* callback) {
  std::weak_ptr<Core> weak = weak_from_this();
  auto finish = [weak, url, callback, max_size](int status, std::optional<std::vector<uint8_t>> bytes) {
    std::optional<BgraImage> image;
    if (bytes) image = choose_picture(decode_pictures(bytes->data(), bytes->size()), max_size);
    auto c = weak.lock();
    if (!c) {
      release_ref(callback);
      return;
    }
    c->post_ui([url, status, callback, image = std::move(image)]() mutable {
      auto text = u16(url);
      cef_string_t s = borrow(text);
      cef_image_t* img = image ? (new CImage(std::move(*image)))->get() : nullptr;
      if (callback->on_download_image_finished)
        callback->on_download_image_finished(callback, &s, status, img);
      else
        release_ref(img);
      release_ref(callback);
    });
  };
  if (lower(url.substr(0, 5)) == "data:") {
    auto bytes = data_url_bytes(url);
    finish(bytes ? 200 : 0, std::move(bytes));
    return;
  }
  // Inside the page its content security policy would apply (Chromium
  // refuses the fetch there): a blank page of the browser's own fetches.
  std::string frame_id = image_frame, session = image_session;
  if (session.empty()) {
    Json created = call("Target.createTarget", {{"url", "about:blank"}}, {});
    std::string target = jstr(jget(created, "result"), "targetId");
    Json attached =
        target.empty() ? Json() : call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {});
    session = jstr(jget(attached, "result"), "sessionId");
    if (!session.empty()) {
      Json tree = call("Page.getFrameTree", Json::object(), session);
      frame_id = jstr(jget(jget(jget(tree, "result"), "frameTree"), "frame"), "id");
      if (frame_id.empty()) frame_id = target;
      image_session = session;
      image_frame = frame_id;
      call("Network.enable", Json::object(), session);
    }
  }
  if (session.empty()) {
    finish(0, std::nullopt);
    return;
  }
  Json options = {{"disableCache", bypass_cache}, {"includeCredentials", !is_favicon}};
  send("Network.loadNetworkResource", {{"frameId", frame_id}, {"url", url}, {"options", options}}, session,
       [weak, session, finish](const Json& reply) {
         auto& resource = jget(jget(reply, "result"), "resource");
         int status = static_cast<int>(jnum(resource, "httpStatusCode"));
         std::string stream = jstr(resource, "stream");
         auto c = weak.lock();
         if (!c || !jbool(resource, "success") || stream.empty()) {
           finish(status, std::nullopt);
           return;
         }
         // The body comes in pieces from the stream, which is closed at the end.
         auto body = std::make_shared<std::vector<uint8_t>>();
         auto step = std::make_shared<std::function<void(const Json&)>>();
         *step = [weak, session, stream, status, finish, body, step](const Json& piece) {
           auto c = weak.lock();
           auto& r = jget(piece, "result");
           bool failed = !c || !r.is_object();
           if (!failed) {
             std::string data = jstr(r, "data");
             if (jbool(r, "base64Encoded")) {
               auto bytes = decode_base64(data);
               failed = !bytes;
               if (bytes) body->insert(body->end(), bytes->begin(), bytes->end());
             } else {
               body->insert(body->end(), data.begin(), data.end());
             }
             failed = failed || body->size() > (32u << 20);
           }
           if (failed || jbool(r, "eof")) {
             if (c) c->send("IO.close", {{"handle", stream}}, session);
             finish(status, failed ? std::nullopt : std::optional(std::move(*body)));
             *step = nullptr;  // ends the cycle of references
             return;
           }
           c->send("IO.read", {{"handle", stream}, {"size", 1 << 20}}, session, *step);
         };
         c->send("IO.read", {{"handle", stream}, {"size", 1 << 20}}, session, *step);
       });
}

// ---------------------------------------------------------- cookie manager

int64_t to_cef_time(double unix_seconds) {
  // Microseconds since 1601.
  return static_cast<int64_t>(unix_seconds * 1e6) + 11644473600LL * 1000000LL;
}

bool cookie_matches(const Json& cookie, const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return false;
  std::string scheme = lower(url.substr(0, scheme_end));
  std::string rest = url.substr(scheme_end + 3);
  auto path_start = rest.find_first_of("/?#");
  std::string host = lower(rest.substr(0, path_start));
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (host.size() && host[0] == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  std::string path = path_start == std::string::npos ? "/" : rest.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path[0] != '/') path = "/" + path;
  std::string domain = lower(jstr(cookie, "domain"));
  bool host_only = domain.empty() || domain[0] != '.';
  if (!host_only) domain = domain.substr(1);
  if (host_only ? host != domain
                : !(host == domain || (host.size() > domain.size() &&
                                       host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                                       host[host.size() - domain.size() - 1] == '.')))
    return false;
  std::string cpath = jstr(cookie, "path");
  if (cpath.empty()) cpath = "/";
  if (path.rfind(cpath, 0) != 0) return false;
  if (path.size() > cpath.size() && cpath.back() != '/' && path[cpath.size()] != '/') return false;
  if (jbool(cookie, "secure") && scheme != "https" && host != "localhost" && host != "127.0.0.1") return false;
  return true;
}

struct CCookieManager : LayerObject<cef_cookie_manager_t, CCookieManager> {
  std::weak_ptr<Core> core;
  explicit CCookieManager(std::weak_ptr<Core> c) : core(std::move(c)) {
    cef.visit_url_cookies = [](cef_cookie_manager_t* s, const cef_string_t* url, int include_http_only,
                               cef_cookie_visitor_t* visitor) {
      auto c = from(s)->core.lock();
      std::string address = u8(url);
      if (!c || !visitor || address.empty()) {
        release_ref(visitor);
        return 0;
      }
      std::weak_ptr<Core> weak = c;
      c->send("Storage.getCookies", Json::object(), {}, [weak, address, include_http_only, visitor](const Json& reply) {
        auto c = weak.lock();
        if (!c) {
          release_ref(visitor);
          return;
        }
        std::vector<Json> matched;
        if (reply.contains("result") && jget(reply, "result").contains("cookies"))
          for (auto& k : jget(jget(reply, "result"), "cookies"))
            if (cookie_matches(k, address) && (include_http_only || !jbool(k, "httpOnly"))) matched.push_back(k);
        // Longer paths first, as a Cookie header lists them.
        std::stable_sort(matched.begin(), matched.end(), [](const Json& a, const Json& b) {
          return jstr(a, "path").size() > jstr(b, "path").size();
        });
        c->post_ui([weak, matched, visitor] {
          auto c = weak.lock();
          int total = static_cast<int>(matched.size());
          for (int i = 0; i < total && visitor->visit; ++i) {
            auto& k = matched[static_cast<size_t>(i)];
            auto n = u16(jstr(k, "name")), v = u16(jstr(k, "value")), d = u16(jstr(k, "domain")),
                 p = u16(jstr(k, "path"));
            cef_cookie_t cookie{};
            cookie.size = sizeof cookie;
            cookie.name = borrow(n);
            cookie.value = borrow(v);
            cookie.domain = borrow(d);
            cookie.path = borrow(p);
            cookie.secure = jbool(k, "secure");
            cookie.httponly = jbool(k, "httpOnly");
            double expires = jnum(k, "expires", -1);
            cookie.has_expires = !jbool(k, "session") && expires > 0;
            if (cookie.has_expires) cookie.expires.val = to_cef_time(expires);
            std::string same = jstr(k, "sameSite");
            cookie.same_site = same == "Strict" ? CEF_COOKIE_SAME_SITE_STRICT_MODE
                               : same == "Lax"  ? CEF_COOKIE_SAME_SITE_LAX_MODE
                               : same == "None" ? CEF_COOKIE_SAME_SITE_NO_RESTRICTION
                                                : CEF_COOKIE_SAME_SITE_UNSPECIFIED;
            int remove = 0;
            int more = visitor->visit(visitor, &cookie, i, total, &remove);
            if (remove && c)
              c->send("Storage.setCookies",
                      {{"cookies",
                        {{{"name", jstr(k, "name")}, {"value", ""}, {"domain", jstr(k, "domain")},
                          {"path", jstr(k, "path")}, {"expires", 1}}}}},
                      {});
            if (!more) break;
          }
          release_ref(visitor);
        });
      });
      return 1;
    };
    cef.delete_cookies = [](cef_cookie_manager_t* s, const cef_string_t* url, const cef_string_t* name,
                            cef_delete_cookies_callback_t* callback) {
      auto c = from(s)->core.lock();
      if (!c) {
        release_ref(callback);
        return 0;
      }
      std::string address = u8(url), cookie_name = u8(name);
      std::weak_ptr<Core> weak = c;
      auto done = [weak, callback](int count) {
        auto c = weak.lock();
        if (!c) {
          release_ref(callback);
          return;
        }
        c->post_ui([callback, count] {
          if (callback && callback->on_complete) callback->on_complete(callback, count);
          release_ref(callback);
        });
      };
      c->send("Storage.getCookies", Json::object(), {}, [weak, address, cookie_name, done](const Json& reply) {
        auto c = weak.lock();
        std::vector<Json> doomed;
        if (reply.contains("result") && jget(reply, "result").contains("cookies"))
          for (auto& k : jget(jget(reply, "result"), "cookies"))
            if ((address.empty() || cookie_matches(k, address)) &&
                (cookie_name.empty() || jstr(k, "name") == cookie_name))
              doomed.push_back(k);
        if (!c) {
          done(0);
          return;
        }
        if (address.empty() && cookie_name.empty()) {
          c->send("Storage.clearCookies", Json::object(), {},
                  [done, n = static_cast<int>(doomed.size())](const Json&) { done(n); });
          return;
        }
        Json list = Json::array();
        for (auto& k : doomed)
          list.push_back({{"name", jstr(k, "name")}, {"value", ""}, {"domain", jstr(k, "domain")},
                          {"path", jstr(k, "path")}, {"expires", 1}});
        if (list.empty()) {
          done(0);
          return;
        }
        c->send("Storage.setCookies", {{"cookies", list}}, {},
                [done, n = static_cast<int>(doomed.size())](const Json&) { done(n); });
      });
      return 1;
    };
    cef.flush_store = [](cef_cookie_manager_t* s, cef_completion_callback_t* callback) {
      auto c = from(s)->core.lock();
      if (!c) {
        release_ref(callback);
        return 0;
      }
      // Chromium writes its cookie store itself; the answer only comes later.
      c->post_ui([callback] {
        if (callback && callback->on_complete) callback->on_complete(callback);
        release_ref(callback);
      });
      return 1;
    };
  }
};

// ------------------------------------------------------------- back end

std::string chromium_program() {
  const char* p = std::getenv("KELVARIN_CHROMIUM");
  return p && *p ? p : "/usr/bin/chromium";
}

class ChromiumBackend final : public Backend {
 public:
  ChromiumBackend() : core_(std::make_shared<Core>()) {}
  ~ChromiumBackend() override { stop_child(); }

  bool initialize(const cef_main_args_t*, const cef_settings_t& settings, cef_app_t* app) override {
    core_->app = app;
    cef_command_line_t* line = new_command_line();
    if (app && app->on_before_command_line_processing) {
      cef_string_t type{};
      app->on_before_command_line_processing(app, &type, add_ref(line));
    }
    auto switches = command_line_switches(line);
    release_ref(line);
    if (app && app->get_browser_process_handler) {
      std::lock_guard lock(core_->handler_mu);
      core_->process_handler = app->get_browser_process_handler(app);
    }
    if (const char* f = std::getenv("KELVARIN_CEF_FRAME_FORMAT"); f && std::string_view(f) == "png")
      core_->frame_format = "png";
    if (const char* q = std::getenv("KELVARIN_CEF_FRAME_QUALITY"))
      core_->frame_quality = std::clamp(std::atoi(q), 1, 100);

    std::string data_dir = u8(&settings.cache_path);
    if (data_dir.empty()) data_dir = u8(&settings.root_cache_path);
    if (data_dir.empty()) {
      char tmpl[] = "/tmp/kelvarin-engine-XXXXXX";
      if (!::mkdtemp(tmpl)) return fail();
      core_->private_dir = tmpl;
      data_dir = tmpl;
    } else {
      std::error_code ec;
      std::filesystem::create_directories(data_dir, ec);
    }

    std::vector<std::string> args = {chromium_program(),
                                      "--headless",
                                      "--remote-debugging-pipe",
                                      "--user-data-dir=" + data_dir,
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-gpu",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--disable-quic",
                                      "--disable-default-apps",
                                      "--disable-client-side-phishing-detection",
                                      "--metrics-recording-only",
                                      "--password-store=basic",
                                      "--use-mock-keychain",
                                      "--hide-scrollbars",
                                      "--mute-audio",
                                      // The browser judges every new window itself (on_before_popup).
                                      "--disable-popup-blocking"};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    if (auto ua = u8(&settings.user_agent); !ua.empty()) args.push_back("--user-agent=" + ua);
    if (auto langs = u8(&settings.accept_language_list); !langs.empty()) args.push_back("--accept-lang=" + langs);
    if (auto locale = u8(&settings.locale); !locale.empty()) args.push_back("--lang=" + locale);
    for (auto& [name, value] : switches) {
      // Control goes over the pipe only: no listening DevTools socket.
      if (name == "remote-debugging-port" || name == "remote-debugging-address" || name == "remote-allow-origins" ||
          name == "remote-debugging-pipe" || name == "user-data-dir" || name.empty())
        continue;
      args.push_back("--" + name + (value.empty() ? "" : "=" + value));
    }
    args.push_back("about:blank");
    if (!spawn(args)) return fail();

    core_->reader = std::thread([core = core_] { core->read_loop(); });
    core_->writer = std::thread([core = core_] { core->write_loop(); });
    // The browser's DevTools port is ours, not Chromium's: it lists pages to
    // our own user, and views get endpoints of their own while they are open.
    if (settings.remote_debugging_port > 0 && settings.remote_debugging_port <= 65535) {
      std::weak_ptr<Core> weak = core_;
      core_->devtools = devtools::Server::start(static_cast<uint16_t>(settings.remote_debugging_port), [weak] {
        auto c = weak.lock();
        return c ? c->page_targets() : std::vector<devtools::PageTarget>{};
      });
    }
    core_->send("Browser.setDownloadBehavior", {{"behavior", "deny"}, {"eventsEnabled", true}}, {});
    core_->send("Target.setDiscoverTargets", {{"discover", true}}, {});
    // New pages start paused, so a window a page opens loads nothing before
    // the browser has decided on it.
    core_->send("Target.setAutoAttach",
                {{"autoAttach", true},
                 {"waitForDebuggerOnStart", true},
                 {"flatten", true},
                 {"filter", Json::array({{{"type", "page"}}, {{"type", "shared_worker"}}, {{"exclude", true}}})}},
                {});
    std::weak_ptr<Core> weak = core_;
    core_->send("Browser.getVersion", Json::object(), {}, [weak](const Json& reply) {
      auto c = weak.lock();
      if (!c || !reply.contains("result")) return;
      c->post_ui([weak] {
        auto c = weak.lock();
        if (!c) return;
        cef_browser_process_handler_t* h;
        {
          std::lock_guard lock(c->handler_mu);
          h = add_ref(c->process_handler);
        }
        if (h && h->on_context_initialized) h->on_context_initialized(h);
        release_ref(h);
      });
    });
    return true;
  }

  void do_message_loop_work() override {
    for (int guard = 0; guard < 10000; ++guard) {
      std::function<void()> task;
      {
        std::lock_guard lock(core_->mu);
        if (core_->ui_tasks.empty()) return;
        task = std::move(core_->ui_tasks.front());
        core_->ui_tasks.pop_front();
      }
      task();
    }
  }

  void shutdown() override {
    std::vector<std::shared_ptr<Tab>> open;
    {
      std::lock_guard lock(core_->mu);
      for (auto& [id, t] : core_->tabs) open.push_back(t);
    }
    for (auto& t : open) core_->finish_close(t);
    stop_child();
    {
      std::lock_guard lock(core_->mu);
      core_->ui_tasks.clear();
    }
    cef_browser_process_handler_t* h;
    {
      std::lock_guard lock(core_->handler_mu);
      h = core_->process_handler;
      core_->process_handler = nullptr;
    }
    release_ref(h);
    release_ref(core_->app);
    core_->app = nullptr;
    std::vector<std::shared_ptr<Tab>> retired;
    {
      std::lock_guard lock(core_->mu);
      retired.swap(core_->retired);
    }
    for (auto& t : retired) {
      cef_browser_t* b = t->browser;
      t->browser = nullptr;
      release_ref(b);
    }
  }

  cef_browser_t* create_browser_sync(const cef_window_info_t*, cef_client_t* client, const cef_string_t* url,
                                     const cef_browser_settings_t*, cef_dictionary_value_t* extra_info,
                                     cef_request_context_t* request_context) override {
    release_ref(extra_info);
    release_ref(request_context);
    auto tab = std::make_shared<Tab>();
    tab->client = client;
    core_->query_view(tab);
    Json created = core_->call("Target.createTarget",
                               {{"url", "about:blank"}}, {});
    tab->target_id = created.contains("result") ? jstr(jget(created, "result"), "targetId") : "";
    if (tab->target_id.empty()) {
      release_ref(client);
      return nullptr;
    }
    Json attached = core_->call("Target.attachToTarget", {{"targetId", tab->target_id}, {"flatten", true}}, {});
    tab->session_id = attached.contains("result") ? jstr(jget(attached, "result"), "sessionId") : "";
    if (tab->session_id.empty()) {
      core_->send("Target.closeTarget", {{"targetId", tab->target_id}}, {});
      release_ref(client);
      return nullptr;
    }
    tab->main_frame_id = tab->target_id;
    tab->devtools_id = devtools::random_token();
    tab->id = core_->next_tab++;
    tab->browser = (new CBrowser(core_, tab))->get();
    {
      std::lock_guard lock(core_->mu);
      core_->tabs[tab->id] = tab;
      core_->by_session[tab->session_id] = tab;
    }
    core_->prepare_target(tab);

    core_->with_handler<&cef_client_t::get_life_span_handler>(tab, [&](cef_life_span_handler_t* h) {
      if (h->on_after_created) h->on_after_created(h, core_->browser_arg(*tab));
    });
    std::string address = u8(url);
    if (!address.empty() && address != "about:blank") core_->navigate(tab, address, TT_EXPLICIT);
    return add_ref(tab->browser);
  }

  cef_cookie_manager_t* global_cookie_manager() override { return (new CCookieManager(core_))->get(); }

 private:
  bool fail() {
    std::lock_guard lock(core_->handler_mu);
    release_ref(core_->process_handler);
    core_->process_handler = nullptr;
    release_ref(core_->app);
    core_->app = nullptr;
    return false;
  }

  bool spawn(const std::vector<std::string>& args) {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0) return false;
    if (::pipe2(up, O_CLOEXEC) != 0) {
      ::close(down[0]);
      ::close(down[1]);
      return false;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    bool quiet = !std::getenv("KELVARIN_CHROMIUM_LOG");
    pid_t pid = ::fork();
    if (pid < 0) {
      for (int fd : {down[0], down[1], up[0], up[1]}) ::close(fd);
      return false;
    }
    if (pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int in = ::fcntl(down[0], F_DUPFD, 10), out = ::fcntl(up[1], F_DUPFD, 10);
      if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        if (quiet) {
          ::dup2(null, 1);
          ::dup2(null, 2);
        }
      }
      // Nothing else of ours leaks into Chromium (sockets, files, other pipes).
      ::close_range(5, ~0U, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(down[0]);
    ::close(up[1]);
    core_->child = pid;
    core_->to_child = down[1];
    core_->from_child = up[0];
    core_->wake_fd = ::eventfd(0, EFD_CLOEXEC);
    return core_->wake_fd >= 0;
  }

  void stop_child() {
    core_->devtools.reset();
    if (core_->child <= 0) return;
    bool alive;
    {
      std::lock_guard lock(core_->mu);
      alive = !core_->dead;
    }
    if (alive) core_->send("Browser.close", Json::object(), {});
    {
      std::lock_guard lock(core_->out_mu);
      core_->out_stop = true;
    }
    core_->out_cv.notify_one();
    int status = 0;
    bool reaped = false;
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < deadline) {
      if (::waitpid(core_->child, &status, WNOHANG) == core_->child) {
        reaped = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Helpers of a wedged Chromium share its process group.
    ::kill(-core_->child, SIGKILL);
    if (!reaped) ::waitpid(core_->child, &status, 0);
    core_->child = -1;
    {
      std::lock_guard lock(core_->mu);
      core_->stopping = true;
    }
    if (core_->writer.joinable()) core_->writer.join();
    ::close(core_->to_child);
    core_->to_child = -1;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(core_->wake_fd, &one, sizeof one);
    if (core_->reader.joinable()) core_->reader.join();
    ::close(core_->from_child);
    ::close(core_->wake_fd);
    {
      std::lock_guard lock(core_->mu);
      for (auto& [id, p] : core_->fetches) p.drop();
      core_->fetches.clear();
      core_->io_tasks.clear();
    }
    if (!core_->private_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(core_->private_dir, ec);
      core_->private_dir.clear();
    }
  }

  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<Backend> make_chromium_backend() { return std::make_unique<ChromiumBackend>(); }

}  // namespace kelvarin::cef
