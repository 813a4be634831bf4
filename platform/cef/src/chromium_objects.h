// The small layer objects the Chromium back end hands to the engine:
// requests and responses, the callbacks that carry the engine's answers,
// download items, images, menu models and the TLS facts of a page. Each
// is built by one thread and, unless it says otherwise, read by the thread
// that got it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "chromium_certificate.h"
#include "chromium_image.h"
#include "chromium_protocol.h"
#include "kelvarin/base/spin_lock.h"
#include "kelvarin/base/text.h"
#include "object.h"
#include "text.h"

namespace kelvarin::cef::chromium {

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

// Whether every unit of `text` is below 0x80. Header names and values are
// a few units: a plain loop that stops at the first other unit costs less
// than setting up one over many units at a time.
inline bool ascii_only(std::u16string_view text) {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

// Equal in ASCII letter case, a byte against a unit of either width.
template <class C>
bool ascii_iequals_units(std::string_view a, std::basic_string_view<C> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned x = static_cast<unsigned char>(a[i]), y = static_cast<std::make_unsigned_t<C>>(b[i]);
    if (x == y) continue;
    if ((x | 0x20) != (y | 0x20) || (x | 0x20) - 'a' >= 26) return false;
  }
  return true;
}

// `units` (ASCII, or bytes) into `out` unit by unit: written in place, as
// the engine's two privacy headers are on nearly every request.
template <class C>
void assign_units(std::string& out, std::basic_string_view<C> units) {
  out.resize_and_overwrite(units.size(), [&](char* to, size_t) {
    for (size_t i = 0; i < units.size(); ++i) to[i] = static_cast<char>(units[i]);
    return units.size();
  });
}

// The address is fixed when the request is made and kept in both forms,
// so that `get_url` (asked for every request by several handlers) only
// copies it out.
struct CRequest : LayerObject<cef_request_t, CRequest> {
  // Guards headers and changed: the engine sets its privacy headers on
  // every request, and a handler that keeps the request may set more while
  // the back end sends it on.
  mutable base::SpinLock mu;
  const std::string url;
  const std::u16string url16;  // `url` as the engine reads it
  std::string method, referrer;
  std::vector<std::pair<std::string, std::string>> headers;
  bool changed = false;
  bool read_only = false;
  cef_resource_type_t type = RT_SUB_RESOURCE;
  cef_transition_type_t transition = TT_LINK;
  // The origin of the document that asked for it, as the request handler
  // is told: empty for the browser's own navigation of a tab.
  std::string initiator;
  uint64_t id = 0;
  // `sent`: the headers Chromium will send, with room kept for the privacy
  // headers the engine adds to nearly every request.
  explicit CRequest(std::string address, std::vector<std::pair<std::string, std::string>> sent = {})
      : url(std::move(address)), url16(u16(url)), headers(std::move(sent)) {
    headers.reserve(headers.size() + 2);
    cef.is_read_only = [](cef_request_t* s) { return from(s)->read_only ? 1 : 0; };
    cef.get_url = [](cef_request_t* s) { return make_userfree(std::u16string_view(from(s)->url16)); };
    cef.get_method = [](cef_request_t* s) { return make_userfree(from(s)->method); };
    cef.get_referrer_url = [](cef_request_t* s) { return make_userfree(from(s)->referrer); };
    cef.get_header_by_name = [](cef_request_t* s, const cef_string_t* name) {
      return make_userfree(from(s)->header(u8(name)));
    };
    cef.set_header_by_name = [](cef_request_t* s, const cef_string_t* name, const cef_string_t* value, int overwrite) {
      // Header names and values are nearly always ASCII: they are compared
      // and copied unit by unit then, without converting them first.
      const std::u16string_view n = view(name), v = view(value);
      if (ascii_only(n) && ascii_only(v))
        from(s)->set_header(n, v, overwrite != 0);
      else
        from(s)->set_header(std::string_view(u8(n)), std::string_view(u8(v)), overwrite != 0);
    };
    cef.get_resource_type = [](cef_request_t* s) { return from(s)->type; };
    cef.get_transition_type = [](cef_request_t* s) { return from(s)->transition; };
    cef.get_identifier = [](cef_request_t* s) { return from(s)->id; };
  }
  // Header names compare in ASCII case, without copies: the engine sets
  // its privacy headers on every request.
  std::string header(std::string_view name) const {
    std::lock_guard lock(mu);
    for (auto& [k, v] : headers)
      if (base::ascii_iequals(k, name)) return v;
    return {};
  }
  // An existing header keeps its place; an empty value removes it. Texts
  // of char16_t are ASCII (the caller checked), so each unit is a byte.
  template <class C>
  void set_header(std::basic_string_view<C> name, std::basic_string_view<C> value, bool overwrite) {
    if (read_only || name.empty()) return;
    std::lock_guard lock(mu);
    auto it = headers.begin();
    while (it != headers.end() && !ascii_iequals_units(it->first, name)) ++it;
    if (it != headers.end()) {
      if (!overwrite) return;
      if (value.empty()) {
        headers.erase(it);
      } else {
        assign_units(it->first, name);
        assign_units(it->second, value);
      }
    } else if (!value.empty()) {
      auto& [k, v] = headers.emplace_back();
      assign_units(k, name);
      assign_units(v, value);
    }
    changed = true;
  }
  void set_header(std::string_view name, std::string_view value, bool overwrite) {
    set_header<char>(name, value, overwrite);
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

struct CDownloadItem : LayerObject<cef_download_item_t, CDownloadItem> {
  std::string url, name, mime;
  CDownloadItem(std::string u, std::string n, std::string m)
      : url(std::move(u)), name(std::move(n)), mime(std::move(m)) {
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

// A page's dialog waiting for the user: answered once (OK or Cancel, with
// the prompt's text); dropped unanswered, `answer` hears so (`dropped`).
struct CJsDialogCallback : LayerObject<cef_jsdialog_callback_t, CJsDialogCallback> {
  std::function<void(bool ok, std::string text, bool dropped)> answer;  // UI thread
  explicit CJsDialogCallback(std::function<void(bool, std::string, bool)> a) : answer(std::move(a)) {
    cef.cont = [](cef_jsdialog_callback_t* s, int success, const cef_string_t* input) {
      from(s)->finish(success != 0, u8(input), false);
    };
  }
  ~CJsDialogCallback() { finish(false, {}, true); }
  void finish(bool ok, std::string text, bool dropped) {
    auto f = std::move(answer);
    answer = nullptr;
    if (f) f(ok, std::move(text), dropped);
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

inline cef_ssl_version_t ssl_version_of(const std::string& protocol) {
  return protocol == "TLS 1.3"   ? SSL_CONNECTION_VERSION_TLS1_3
         : protocol == "TLS 1.2" ? SSL_CONNECTION_VERSION_TLS1_2
         : protocol == "TLS 1.1" ? SSL_CONNECTION_VERSION_TLS1_1
         : protocol == "TLS 1"   ? SSL_CONNECTION_VERSION_TLS1
         : protocol == "QUIC"    ? SSL_CONNECTION_VERSION_QUIC
                                 : SSL_CONNECTION_VERSION_UNKNOWN;
}

// Base64 DER texts as the protocol lists them.
inline std::vector<std::vector<uint8_t>> der_chain(const Json& list) {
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
  using Answer = std::function<void(const std::optional<std::pair<std::string, std::string>>&)>;
  Answer answer;  // the login is the caller's, wiped once the answer returns
  explicit CAuthCallback(Answer a) : answer(std::move(a)) {
    cef.cont = [](cef_auth_callback_t* s, const cef_string_t* user, const cef_string_t* password) {
      std::optional<std::pair<std::string, std::string>> login{std::pair{u8(user), u8(password)}};
      from(s)->finish(login);
      wipe(login->first);
      wipe(login->second);
    };
    cef.cancel = [](cef_auth_callback_t* s) { from(s)->finish(std::nullopt); };
  }
  ~CAuthCallback() { finish(std::nullopt); }
  void finish(const std::optional<std::pair<std::string, std::string>>& login) {
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
    }
    if (answer) answer(login);
  }
};

}  // namespace kelvarin::cef::chromium
