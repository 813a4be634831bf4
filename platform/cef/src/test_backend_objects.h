// The objects the scripted back end hands out: certificates, callbacks,
// requests, frames, browsers and their hosts, the cookie manager. Those
// made with the back end's state log the methods the browser calls on them
// and the answers it gives.
#pragma once

#include <atomic>
#include <cstdint>

#include "menu_params.h"
#include "test_backend_state.h"

namespace kelvarin::cef::testing {

// Adds nothing to LayerObject, for places where a pointer of type S is needed but none of its
// methods matter.
template <class S>
struct TOpaque : LayerObject<S, TOpaque<S>> {};

// An image that may be absent. Without a value it reports itself empty, with size 0 by 0 and no
// bitmap.
struct TImage : LayerObject<cef_image_t, TImage> {
  std::optional<ImageSpec> image;
  explicit TImage(std::optional<ImageSpec> i) : image(std::move(i)) {
    cef.is_empty = [](cef_image_t* s) { return from(s)->image ? 0 : 1; };
    cef.get_width = [](cef_image_t* s) { return from(s)->image ? static_cast<size_t>(from(s)->image->width) : 0; };
    cef.get_height = [](cef_image_t* s) { return from(s)->image ? static_cast<size_t>(from(s)->image->height) : 0; };
    // The scale factor and alpha type are ignored: there is one set of pixels, handed out at its
    // own size.
    cef.get_as_bitmap = [](cef_image_t* s, float, cef_color_type_t color, cef_alpha_type_t, int* w,
                           int* h) -> cef_binary_value_t* {
      auto& img = from(s)->image;
      if (!img) return nullptr;
      if (w) *w = img->width;
      if (h) *h = img->height;
      // Works on a copy, so the stored pixels stay RGBA and a later call starts from the same
      // bytes.
      std::vector<uint8_t> px = img->rgba;
      // BGRA differs from RGBA only in bytes 0 and 2 of each pixel, so 10,20,30,255 becomes
      // 30,20,10,255. The test i + 3 < size keeps the swap inside the buffer: with 10 bytes, two
      // pixels are swapped and the last two bytes are left alone. Any other colour type gets the
      // RGBA bytes as they are.
      if (color == CEF_COLOR_TYPE_BGRA_8888)
        for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
      return (new BinaryValue(std::move(px)))->get();
    };
  }
};

// The subject or issuer of a certificate. One name serves as both display name and common name, so
// the two can't differ here.
struct TPrincipal : LayerObject<cef_x509cert_principal_t, TPrincipal> {
  std::string name;
  std::vector<std::string> orgs;
  TPrincipal(std::string n, std::vector<std::string> o) : name(std::move(n)), orgs(std::move(o)) {
    cef.get_display_name = [](cef_x509cert_principal_t* s) { return make_userfree(from(s)->name); };
    cef.get_common_name = [](cef_x509cert_principal_t* s) { return make_userfree(from(s)->name); };
    cef.get_organization_names = [](cef_x509cert_principal_t* s, cef_string_list_t list) {
      // The text lives for one pass of the loop, so the list has to keep its own copy of each
      // entry.
      for (auto& o : from(s)->orgs) {
        auto text = u16(o);
        cef_string_t v = kelvarin::cef::borrow(text);
        cef_string_list_append(list, &v);
      }
    };
  }
};

// Holds its own copy of the spec, so it stays usable after the TSslStatus that made it is gone.
// The getters for subject, issuer, serial number and DER bytes build a new object on each call,
// and the caller owns the reference it gets.
struct TCertificate : LayerObject<cef_x509certificate_t, TCertificate> {
  SecuritySpec spec;
  explicit TCertificate(SecuritySpec s) : spec(std::move(s)) {
    cef.get_subject = [](cef_x509certificate_t* s) {
      return (new TPrincipal(from(s)->spec.subject_name, from(s)->spec.subject_organizations))->get();
    };
    cef.get_issuer = [](cef_x509certificate_t* s) {
      return (new TPrincipal(from(s)->spec.issuer_name, from(s)->spec.issuer_organizations))->get();
    };
    cef.get_serial_number = [](cef_x509certificate_t* s) {
      return (new BinaryValue(from(s)->spec.serial_number))->get();
    };
    // The times are passed on without conversion, so the spec must give them in cef_basetime_t's
    // own unit.
    cef.get_valid_start = [](cef_x509certificate_t* s) { return cef_basetime_t{from(s)->spec.valid_start}; };
    cef.get_valid_expiry = [](cef_x509certificate_t* s) { return cef_basetime_t{from(s)->spec.valid_expiry}; };
    cef.get_derencoded = [](cef_x509certificate_t* s) { return (new BinaryValue(from(s)->spec.der))->get(); };
    cef.get_issuer_chain_size = [](cef_x509certificate_t* s) { return from(s)->spec.issuer_chain_size; };
  }
};

// The connection state behind a navigation entry. The numbers from the spec are cast to CEF's
// enums without a check, so a spec can also carry values that CEF doesn't name.
struct TSslStatus : LayerObject<cef_sslstatus_t, TSslStatus> {
  SecuritySpec spec;
  explicit TSslStatus(SecuritySpec s) : spec(std::move(s)) {
    cef.is_secure_connection = [](cef_sslstatus_t* s) { return from(s)->spec.secure_connection; };
    cef.get_cert_status = [](cef_sslstatus_t* s) { return static_cast<cef_cert_status_t>(from(s)->spec.cert_status); };
    cef.get_sslversion = [](cef_sslstatus_t* s) { return static_cast<cef_ssl_version_t>(from(s)->spec.ssl_version); };
    cef.get_content_status = [](cef_sslstatus_t* s) {
      return static_cast<cef_ssl_content_status_t>(from(s)->spec.content_status);
    };
    cef.get_x509_certificate = [](cef_sslstatus_t* s) -> cef_x509certificate_t* {
      // A status without a certificate is a case of its own: the caller gets a status object, but
      // a null certificate.
      if (!from(s)->spec.has_certificate) return nullptr;
      return (new TCertificate(from(s)->spec))->get();
    };
  }
};

// Carries a certificate status alone; its certificate is null whatever the status says.
struct TSslInfo : LayerObject<cef_sslinfo_t, TSslInfo> {
  uint32_t status;
  explicit TSslInfo(uint32_t s) : status(s) {
    cef.get_cert_status = [](cef_sslinfo_t* s) { return static_cast<cef_cert_status_t>(from(s)->status); };
    cef.get_x509_certificate = [](cef_sslinfo_t*) -> cef_x509certificate_t* { return nullptr; };
  }
};

// A page as the navigation history sees it. It is valid with HTTP status 200 whatever the URL, so
// only the URL and the security details vary.
struct TNavigationEntry : LayerObject<cef_navigation_entry_t, TNavigationEntry> {
  std::string url;
  std::optional<SecuritySpec> security;
  TNavigationEntry(std::string u, std::optional<SecuritySpec> s) : url(std::move(u)), security(std::move(s)) {
    cef.is_valid = [](cef_navigation_entry_t*) { return 1; };
    cef.get_url = [](cef_navigation_entry_t* s) { return make_userfree(from(s)->url); };
    cef.get_title = [](cef_navigation_entry_t*) { return make_userfree(""); };
    cef.get_http_status_code = [](cef_navigation_entry_t*) { return 200; };
    cef.get_sslstatus = [](cef_navigation_entry_t* s) -> cef_sslstatus_t* {
      auto& sec = from(s)->security;
      // Null both when no security details were given and when they say there is no SSL status.
      // Together with TSslStatus this gives three cases to handle: no status, a status without a
      // certificate, and a status with one.
      if (!sec || !sec->has_ssl_status) return nullptr;
      return (new TSslStatus(*sec))->get();
    };
  }
};

// Objects that report what the browser did with them.
template <class S, class Derived>
struct Logged : LayerObject<S, Derived> {
  // Shared ownership keeps the back end's state alive for as long as the browser holds on to one
  // of these objects. It may be null, in which case log and answer do nothing.
  std::shared_ptr<Impl> impl;
  explicit Logged(std::shared_ptr<Impl> i) : impl(std::move(i)) {}
  void log(std::string line) {
    if (impl) impl->log(std::move(line));
  }
  // Answers go through log_answer rather than log, so a callback's outcome is recorded apart from
  // ordinary method calls.
  void answer(std::string line) {
    if (impl) impl->log_answer(std::move(line));
  }
};

// Nothing remembers that an answer was given: each call to cont or cancel records its own line, so
// a callback answered twice leaves two. The callbacks below work the same way.
struct TCallback : Logged<cef_callback_t, TCallback> {
  explicit TCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    cef.cont = [](cef_callback_t* s) { from(s)->answer("callback cont"); };
    cef.cancel = [](cef_callback_t* s) { from(s)->answer("callback cancel"); };
  }
};

// The user name and password are not recorded; the line says only that credentials were supplied.
struct TAuthCallback : Logged<cef_auth_callback_t, TAuthCallback> {
  explicit TAuthCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    cef.cont = [](cef_auth_callback_t* s, const cef_string_t*, const cef_string_t*) { from(s)->answer("auth cont"); };
    cef.cancel = [](cef_auth_callback_t* s) { from(s)->answer("auth cancel"); };
  }
};

struct TMediaCallback : Logged<cef_media_access_callback_t, TMediaCallback> {
  explicit TMediaCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    // The granted permission bits are written in decimal, so a grant of bits 1 and 2 reads "media
    // cont 3".
    cef.cont = [](cef_media_access_callback_t* s, uint32_t bits) {
      from(s)->answer("media cont " + std::to_string(bits));
    };
    cef.cancel = [](cef_media_access_callback_t* s) { from(s)->answer("media cancel"); };
  }
};

struct TPromptCallback : Logged<cef_permission_prompt_callback_t, TPromptCallback> {
  // Ties the answer to its prompt when several are open: result 2 for prompt 7 is recorded as
  // "prompt 7 cont 2".
  uint64_t prompt_id;
  TPromptCallback(std::shared_ptr<Impl> i, uint64_t id) : Logged(std::move(i)), prompt_id(id) {
    cef.cont = [](cef_permission_prompt_callback_t* s, cef_permission_request_result_t r) {
      from(s)->answer("prompt " + std::to_string(from(s)->prompt_id) + " cont " + std::to_string(r));
    };
  }
};

struct TJsDialogCallback : Logged<cef_jsdialog_callback_t, TJsDialogCallback> {
  explicit TJsDialogCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    // Records the button and the typed text together: ok = 1 with "abc" gives "dialog 1 abc".
    cef.cont = [](cef_jsdialog_callback_t* s, int ok, const cef_string_t* text) {
      from(s)->answer("dialog " + std::to_string(ok) + " " + u8(text));
    };
  }
};

struct TBeforeDownloadCallback : Logged<cef_before_download_callback_t, TBeforeDownloadCallback> {
  explicit TBeforeDownloadCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    // Only the chosen path is recorded; the flag for showing a save dialog is ignored.
    cef.cont = [](cef_before_download_callback_t* s, const cef_string_t* path, int) {
      from(s)->answer("download cont " + u8(path));
    };
  }
};

struct TDownloadItemCallback : Logged<cef_download_item_callback_t, TDownloadItemCallback> {
  explicit TDownloadItemCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    cef.cancel = [](cef_download_item_callback_t* s) { from(s)->answer("download cancel"); };
    cef.pause = [](cef_download_item_callback_t* s) { from(s)->answer("download pause"); };
    cef.resume = [](cef_download_item_callback_t* s) { from(s)->answer("download resume"); };
  }
};

struct TSelectCertCallback : Logged<cef_select_client_certificate_callback_t, TSelectCertCallback> {
  explicit TSelectCertCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    cef.select = [](cef_select_client_certificate_callback_t* s, cef_x509certificate_t* cert) {
      from(s)->answer("client certificate select");
      // An object passed as an argument in CEF's C API comes with a reference that the receiver
      // owns. Without this release the certificate would leak.
      release_ref(cert);
    };
  }
};

struct TUnresponsiveCallback : Logged<cef_unresponsive_process_callback_t, TUnresponsiveCallback> {
  explicit TUnresponsiveCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    cef.wait = [](cef_unresponsive_process_callback_t* s) { from(s)->answer("unresponsive wait"); };
    cef.terminate = [](cef_unresponsive_process_callback_t* s) { from(s)->answer("unresponsive terminate"); };
  }
};

// The chosen command and the event flags are not recorded, only that the menu was continued or
// cancelled.
struct TRunContextMenuCallback : Logged<cef_run_context_menu_callback_t, TRunContextMenuCallback> {
  explicit TRunContextMenuCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    cef.cont = [](cef_run_context_menu_callback_t* s, int, cef_event_flags_t) { from(s)->answer("menu cont"); };
    cef.cancel = [](cef_run_context_menu_callback_t* s) { from(s)->answer("menu cancel"); };
  }
};

struct TRunQuickMenuCallback : Logged<cef_run_quick_menu_callback_t, TRunQuickMenuCallback> {
  explicit TRunQuickMenuCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    cef.cont = [](cef_run_quick_menu_callback_t* s, int, cef_event_flags_t) { from(s)->answer("quick menu cont"); };
    cef.cancel = [](cef_run_quick_menu_callback_t* s) { from(s)->answer("quick menu cancel"); };
  }
};

// What a download handler is told about a file. The URL and the original URL are the same string,
// so a redirected download can't be told from a direct one.
struct TDownloadItem : Logged<cef_download_item_t, TDownloadItem> {
  std::string url, suggested, mime;
  TDownloadItem(std::shared_ptr<Impl> i, std::string u, std::string s, std::string m)
      : Logged(std::move(i)), url(std::move(u)), suggested(std::move(s)), mime(std::move(m)) {
    cef.is_valid = [](cef_download_item_t*) { return 1; };
    cef.get_url = [](cef_download_item_t* s) { return make_userfree(from(s)->url); };
    cef.get_original_url = [](cef_download_item_t* s) { return make_userfree(from(s)->url); };
    cef.get_suggested_file_name = [](cef_download_item_t* s) { return make_userfree(from(s)->suggested); };
    cef.get_mime_type = [](cef_download_item_t* s) { return make_userfree(from(s)->mime); };
  }
};

// Models a menu by its number of entries alone; there are no entries to look at.
struct TMenuModel : Logged<cef_menu_model_t, TMenuModel> {
  // Atomic, so it can be read and cleared from different threads without a lock. The starting
  // number must not be negative, as the cast to size_t would turn it into a huge count.
  std::atomic<size_t> count;
  TMenuModel(std::shared_ptr<Impl> i, int n) : Logged(std::move(i)), count(static_cast<size_t>(n)) {
    cef.clear = [](cef_menu_model_t* s) {
      from(s)->log("menu_model.clear");
      // TestBackend::context_menu reads this count after the handler returns, which is how a
      // cleared menu becomes visible in its answer.
      from(s)->count = 0;
      return 1;
    };
    cef.get_count = [](cef_menu_model_t* s) { return from(s)->count.load(); };
  }
};

// The menu is taken to be opened in the main frame, so page_url serves as both page and frame
// address. C++20 requires the designated initializers to follow the order of MenuFacts' members.
inline MenuFacts menu_facts(const ContextMenuSpec& spec) {
  return MenuFacts{.x = spec.x,
                   .y = spec.y,
                   .link = spec.link_url,
                   .source = spec.source_url,
                   .page = spec.page_url,
                   .frame = spec.page_url,
                   .selection = spec.selection,
                   .media = spec.media_type,
                   .editable = spec.editable};
}

struct TRequest : Logged<cef_request_t, TRequest> {
  std::mutex mu;  // guards headers (the IO thread writes them)
  // Only the headers change after construction, so the getters for URL, method and type read
  // without taking mu.
  RequestSpec spec;
  uint64_t identifier;
  TRequest(std::shared_ptr<Impl> i, RequestSpec s) : Logged(std::move(i)), spec(std::move(s)) {
    // One counter is shared by all requests. Being atomic, it gives requests made on different
    // threads different numbers, starting at 1.
    static std::atomic<uint64_t> next{1};
    identifier = next++;
    cef.is_read_only = [](cef_request_t*) { return 0; };
    cef.get_url = [](cef_request_t* s) { return make_userfree(from(s)->spec.url); };
    cef.get_method = [](cef_request_t* s) { return make_userfree(from(s)->spec.method); };
    // The Referer the request goes with, as a browser sets it.
    cef.get_referrer_url = [](cef_request_t* s) {
      auto* r = from(s);
      // The lock is held until the string has been copied out, since set_header_by_name could
      // otherwise change the value while it is read.
      std::lock_guard lock(r->mu);
      auto it = r->spec.headers.find("Referer");
      return make_userfree(it == r->spec.headers.end() ? std::string() : it->second);
    };
    cef.get_header_by_name = [](cef_request_t* s, const cef_string_t* name) -> cef_string_userfree_t {
      auto* r = from(s);
      std::lock_guard lock(r->mu);
      auto it = r->spec.headers.find(u8(name));
      // A missing header gives null here, while get_referrer_url gives an empty string.
      return it == r->spec.headers.end() ? nullptr : make_userfree(it->second);
    };
    cef.set_header_by_name = [](cef_request_t* s, const cef_string_t* name, const cef_string_t* value, int overwrite) {
      auto* r = from(s);
      // Logged before the decision below, so the log shows the attempt even when the old value
      // stays. It also happens before the lock is taken, so mu is not held while logging.
      r->log("request.set_header_by_name(" + u8(name) + "=" + u8(value) + ")");
      std::lock_guard lock(r->mu);
      auto key = u8(name);
      // Without overwrite an existing header wins: if X is "1", setting it to "2" with overwrite 0
      // leaves "1". An absent header is added either way.
      if (overwrite || !r->spec.headers.contains(key)) r->spec.headers[key] = u8(value);
    };
    cef.get_resource_type = [](cef_request_t* s) { return from(s)->spec.type; };
    cef.get_transition_type = [](cef_request_t*) { return TT_LINK; };
    cef.get_identifier = [](cef_request_t* s) { return from(s)->identifier; };
  }
};

// A response reduced to status and MIME type. Any header lookup gives null, as if the server had
// sent none.
struct TResponse : LayerObject<cef_response_t, TResponse> {
  std::string mime;
  int status;
  TResponse(std::string m, int st) : mime(std::move(m)), status(st) {
    cef.get_status = [](cef_response_t* s) { return from(s)->status; };
    cef.get_mime_type = [](cef_response_t* s) { return make_userfree(from(s)->mime); };
    cef.get_header_by_name = [](cef_response_t*, const cef_string_t*) -> cef_string_userfree_t { return nullptr; };
    cef.get_url = [](cef_response_t*) { return make_userfree(""); };
  }
};

struct TBrowser : Logged<cef_browser_t, TBrowser> {
  // THost reads this for its log name and to find the browser's record.
  int id;
  TBrowser(std::shared_ptr<Impl> i, int bid);
};

// Stands for a frame without being the only object for it: the back end makes a new one for each
// call it passes a frame to. Compare frames by browser_id and main, not by address.
struct TFrame : Logged<cef_frame_t, TFrame> {
  int browser_id;
  bool main;
  std::string url;
  TFrame(std::shared_ptr<Impl> i, int bid, bool m, std::string u)
      : Logged(std::move(i)), browser_id(bid), main(m), url(std::move(u)) {
    cef.is_valid = [](cef_frame_t*) { return 1; };
    cef.undo = [](cef_frame_t* s) { from(s)->log(from(s)->name() + ".undo"); };
    cef.redo = [](cef_frame_t* s) { from(s)->log(from(s)->name() + ".redo"); };
    cef.cut = [](cef_frame_t* s) { from(s)->log(from(s)->name() + ".cut"); };
    cef.copy = [](cef_frame_t* s) { from(s)->log(from(s)->name() + ".copy"); };
    cef.paste = [](cef_frame_t* s) { from(s)->log(from(s)->name() + ".paste"); };
    cef.del = [](cef_frame_t* s) { from(s)->log(from(s)->name() + ".del"); };
    cef.select_all = [](cef_frame_t* s) { from(s)->log(from(s)->name() + ".select_all"); };
    // Nothing is loaded. The request is logged and the address added to the browser's loaded_urls,
    // while the frame's own url stays as it was.
    cef.load_url = [](cef_frame_t* s, const cef_string_t* url) {
      auto* f = from(s);
      std::string text = u8(url);
      f->log(f->name() + ".load_url(" + text + ")");
      if (f->impl) f->impl->with_record(f->browser_id, [&](BrowserRecord& r) { r.loaded_urls.push_back(text); });
    };
    cef.execute_java_script = [](cef_frame_t* s, const cef_string_t* code, const cef_string_t* script_url, int line) {
      auto* f = from(s);
      std::string text = code ? u8(code) : std::string();
      f->log(f->name() + ".execute_java_script(" + (code ? "code" : "null") + "," +
             (script_url ? u8(script_url) : "null") + "," + std::to_string(line) + ")");
      if (f->impl) f->impl->with_record(f->browser_id, [&](BrowserRecord& r) { r.scripts.push_back(text); });
    };
    cef.is_main = [](cef_frame_t* s) { return from(s)->main ? 1 : 0; };
    cef.get_url = [](cef_frame_t* s) { return make_userfree(from(s)->url); };
    // Asks the shared state for the browser on each call instead of storing it, so frame and
    // browser don't keep each other alive.
    cef.get_browser = [](cef_frame_t* s) -> cef_browser_t* {
      auto* f = from(s);
      return f->impl ? f->impl->browser_arg(f->browser_id) : nullptr;
    };
  }
  // Gives "frame[3]" for the main frame of browser 3 and "frame[3,sub]" for a subframe. Subframes
  // of one browser share a name, so the log can't tell them apart.
  std::string name() const { return "frame[" + std::to_string(browser_id) + (main ? "]" : ",sub]"); }
};

struct THost : Logged<cef_browser_host_t, THost> {
  TBrowser* browser;  // one reference
  THost(std::shared_ptr<Impl> i, TBrowser* b);
  // id(), name() and record() all read through browser, so the reference must be held until the
  // host itself goes.
  ~THost() { browser->release(); }
  int id() const { return browser->id; }
  std::string name() const { return "host[" + std::to_string(id()) + "]"; }
  // Runs f on the record of this host's browser; without back end state f is not called.
  void record(const std::function<void(BrowserRecord&)>& f) {
    if (impl) impl->with_record(id(), f);
  }
};

// Works on the cookies in the shared state. Unlike the frame methods it uses impl without checking
// it, so it must be made with a non-null state.
struct TCookieManager : Logged<cef_cookie_manager_t, TCookieManager> {
  explicit TCookieManager(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    cef.visit_url_cookies = [](cef_cookie_manager_t* s, const cef_string_t* url, int http_only,
                               cef_cookie_visitor_t* visitor) {
      auto* m = from(s);
      std::string text = u8(url);
      m->log("cookie_manager.visit_url_cookies(" + text + "," + std::to_string(http_only) + ")");
      // Returns 0 to say the cookies can't be visited; nothing is posted and no visit follows.
      if (!visitor) return 0;
      // Matches are copied under the lock and visited later without it. The visitor sees the
      // cookies as they were at the time of the call, and may call back into the manager without
      // waiting on mu.
      std::vector<Cookie> found;
      {
        std::lock_guard lock(m->impl->mu);
        // Cookies match by host alone, so one stored under another page of the same host is found
        // too. http_only means "include HttpOnly cookies": with 0 they are left out, and with 1
        // both kinds are returned.
        for (auto& [u, list] : m->impl->cookies)
          if (host_of(u) == host_of(text))
            for (auto& c : list)
              if (http_only || !c.httponly) found.push_back(c);
      }
      // Chromium answers later, on the UI thread.
      m->impl->post([visitor, found] {
        int total = static_cast<int>(found.size());
        for (int i = 0; i < total; ++i) {
          // These strings back the borrowed fields of c and last for one pass, so a visitor must
          // copy whatever it wants to keep.
          auto name = u16(found[i].name), value = u16(found[i].value), domain = u16(found[i].domain),
               path = u16(found[i].path);
          cef_cookie_t c{};
          c.size = sizeof(c);
          c.name = kelvarin::cef::borrow(name);
          c.value = kelvarin::cef::borrow(value);
          c.domain = kelvarin::cef::borrow(domain);
          c.path = kelvarin::cef::borrow(path);
          c.secure = found[i].secure;
          c.httponly = found[i].httponly;
          int del = 0;
          // A visitor that returns 0 ends the visit early; the release below still happens.
          if (!visitor->visit(visitor, &c, i, total, &del)) break;
        }
        // The reference that came with the argument is held until the posted task is done. If
        // nothing matched, visit is never called and this release is the visitor's only sign that
        // the search has ended.
        release_ref(visitor);
      });
      return 1;
    };
    cef.delete_cookies = [](cef_cookie_manager_t* s, const cef_string_t* url, const cef_string_t* name,
                            cef_delete_cookies_callback_t* callback) {
      auto* m = from(s);
      m->log("cookie_manager.delete_cookies(" + (url ? u8(url) : std::string("null")) + "," +
             (name ? u8(name) : std::string("null")) + ")");
      int deleted = 0;
      {
        std::lock_guard lock(m->impl->mu);
        if (!url) {
          // Counted before the clear, while the lists still exist: two addresses with 2 and 3
          // cookies give 5.
          for (auto& [u, list] : m->impl->cookies) deleted += static_cast<int>(list.size());
          m->impl->cookies.clear();
        }
      }
      // The callback is optional. It is called from a posted task, after mu has been released, and
      // its reference is kept until on_complete returns.
      if (callback) {
        m->impl->post([callback, deleted] {
          callback->on_complete(callback, deleted);
          release_ref(callback);
        });
      }
      return 1;
    };
    cef.flush_store = [](cef_cookie_manager_t* s, cef_completion_callback_t* callback) {
      from(s)->log("cookie_manager.flush_store");
      release_ref(callback);
      return 1;
    };
  }
};

}  // namespace kelvarin::cef::testing
