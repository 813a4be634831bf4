// The scripted in-process back end. The objects it hands out log each method
// the browser calls; handler slots are called the way Chromium calls them:
// UI-thread slots from inside cef_do_message_loop_work, request and cookie
// slots from the "cef-io" thread.
#include "kelvarin/cef/test_backend.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "backend.h"
#include "command_line.h"
#include "menu_params.h"
#include "object.h"
#include "text.h"

namespace kelvarin::cef::testing {

using kelvarin::cef::add_ref;
using kelvarin::cef::LayerObject;
using kelvarin::cef::make_userfree;
using kelvarin::cef::release_ref;
using kelvarin::cef::u16;
using kelvarin::cef::u8;

namespace {

std::string host_of(std::string_view url) {
  auto p = url.find("://");
  if (p == std::string_view::npos) return std::string(url);
  url.remove_prefix(p + 3);
  auto end = url.find_first_of("/?#");
  return std::string(url.substr(0, end));
}

// Runs tasks on one named thread; callers wait for their task.
class IoThread {
 public:
  ~IoThread() { stop(); }
  void run_and_wait(std::function<void()> task) {
    start();
    std::promise<void> done;
    auto future = done.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back([&] {
        task();
        done.set_value();
      });
    }
    cv_.notify_one();
    future.wait();
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      if (!thread_.joinable()) return;
      stopping_ = true;
    }
    cv_.notify_one();
    thread_.join();
    stopping_ = false;
  }
  bool on_io_thread() const { return std::this_thread::get_id() == id_; }

 private:
  void start() {
    std::lock_guard lock(mu_);
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "cef-io");
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
          if (queue_.empty()) return;
          task = std::move(queue_.front());
          queue_.pop_front();
        }
        task();
      }
    });
    id_ = thread_.get_id();
  }
  std::mutex mu_;  // guards queue_, stopping_, thread_
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace

struct TBrowser;

struct TestBackend::Impl : std::enable_shared_from_this<TestBackend::Impl> {
  struct BrowserState {
    BrowserRecord record;
    cef_client_t* client = nullptr;  // the reference CEF keeps until close
    TBrowser* browser = nullptr;     // the back end's own reference
    std::optional<SecuritySpec> security;
  };
  struct PendingImage {
    cef_download_image_callback_t* callback;
    std::string url;
  };
  struct PendingPdf {
    cef_pdf_print_callback_t* callback;
    std::string path;
  };

  mutable std::mutex mu;  // guards every field below but io
  std::vector<std::string> call_log;
  std::vector<std::string> callback_log;
  std::map<Ticket, int> answers;
  Ticket next_ticket = 1;
  InitRecord init;
  std::vector<std::string> switches;
  bool running = false;
  bool shut_down = false;
  bool defer_context = false;
  bool fail_init = false;
  bool fail_create = false;
  bool no_cookie_manager = false;
  std::string gone;  // why the engine's process went; "" while it runs
  std::map<int, BrowserState> browsers;
  int next_browser = 1;
  std::vector<std::pair<std::string, std::vector<Cookie>>> cookies;
  std::deque<std::function<void()>> ui_tasks;
  cef_app_t* app = nullptr;
  cef_browser_process_handler_t* process_handler = nullptr;
  std::vector<PendingImage> images;
  std::vector<PendingPdf> pdfs;
  IoThread io;

  void log(std::string line) {
    std::lock_guard lock(mu);
    call_log.push_back(std::move(line));
  }
  void log_answer(std::string line) {
    std::lock_guard lock(mu);
    callback_log.push_back(std::move(line));
  }
  void post(std::function<void()> task) {
    std::lock_guard lock(mu);
    ui_tasks.push_back(std::move(task));
  }
  Ticket new_ticket() {
    std::lock_guard lock(mu);
    return next_ticket++;
  }
  void set_answer(Ticket t, int value) {
    std::lock_guard lock(mu);
    answers[t] = value;
  }
  void with_record(int id, const std::function<void(BrowserRecord&)>& f) {
    std::lock_guard lock(mu);
    auto it = browsers.find(id);
    if (it != browsers.end()) f(it->second.record);
  }

  void run_ui() {
    for (int guard = 0; guard < 100000; ++guard) {
      std::function<void()> task;
      {
        std::lock_guard lock(mu);
        if (ui_tasks.empty()) return;
        task = std::move(ui_tasks.front());
        ui_tasks.pop_front();
      }
      task();
    }
  }

  cef_browser_t* browser_arg(int id);
  cef_client_t* client_of(int id) {
    std::lock_guard lock(mu);
    auto it = browsers.find(id);
    if (it == browsers.end() || it->second.record.closed) return nullptr;
    return add_ref(it->second.client);
  }

  // Calls `f` with the handler a client getter gives, then releases both.
  template <auto Getter, class F>
  void with_handler(int id, F&& f) {
    call_client_handler<Getter>(client_of(id), std::forward<F>(f));
  }

  void finish_close(int id);
  void query_view(int id);
};

// ------------------------------------------------------------------ objects

using Impl = TestBackend::Impl;

template <class S>
struct TOpaque : LayerObject<S, TOpaque<S>> {};

struct TImage : LayerObject<cef_image_t, TImage> {
  std::optional<ImageSpec> image;
  explicit TImage(std::optional<ImageSpec> i) : image(std::move(i)) {
    cef.is_empty = [](cef_image_t* s) { return from(s)->image ? 0 : 1; };
    cef.get_width = [](cef_image_t* s) { return from(s)->image ? static_cast<size_t>(from(s)->image->width) : 0; };
    cef.get_height = [](cef_image_t* s) { return from(s)->image ? static_cast<size_t>(from(s)->image->height) : 0; };
    cef.get_as_bitmap = [](cef_image_t* s, float, cef_color_type_t color, cef_alpha_type_t, int* w,
                           int* h) -> cef_binary_value_t* {
      auto& img = from(s)->image;
      if (!img) return nullptr;
      if (w) *w = img->width;
      if (h) *h = img->height;
      std::vector<uint8_t> px = img->rgba;
      if (color == CEF_COLOR_TYPE_BGRA_8888)
        for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
      return (new BinaryValue(std::move(px)))->get();
    };
  }
};

struct TPrincipal : LayerObject<cef_x509cert_principal_t, TPrincipal> {
  std::string name;
  std::vector<std::string> orgs;
  TPrincipal(std::string n, std::vector<std::string> o) : name(std::move(n)), orgs(std::move(o)) {
    cef.get_display_name = [](cef_x509cert_principal_t* s) { return make_userfree(from(s)->name); };
    cef.get_common_name = [](cef_x509cert_principal_t* s) { return make_userfree(from(s)->name); };
    cef.get_organization_names = [](cef_x509cert_principal_t* s, cef_string_list_t list) {
      for (auto& o : from(s)->orgs) {
        auto text = u16(o);
        cef_string_t v = kelvarin::cef::borrow(text);
        cef_string_list_append(list, &v);
      }
    };
  }
};

struct TCertificate : LayerObject<cef_x509certificate_t, TCertificate> {
  SecuritySpec spec;
  explicit TCertificate(SecuritySpec s) : spec(std::move(s)) {
    cef.get_subject = [](cef_x509certificate_t* s) {
      return (new TPrincipal(from(s)->spec.subject_name, from(s)->spec.subject_organizations))->get();
    };
    cef.get_issuer = [](cef_x509certificate_t* s) {
      return (new TPrincipal(from(s)->spec.issuer_name, from(s)->spec.issuer_organizations))->get();
    };
    cef.get_serial_number = [](cef_x509certificate_t* s) { return (new BinaryValue(from(s)->spec.serial_number))->get(); };
    cef.get_valid_start = [](cef_x509certificate_t* s) { return cef_basetime_t{from(s)->spec.valid_start}; };
    cef.get_valid_expiry = [](cef_x509certificate_t* s) { return cef_basetime_t{from(s)->spec.valid_expiry}; };
    cef.get_derencoded = [](cef_x509certificate_t* s) { return (new BinaryValue(from(s)->spec.der))->get(); };
    cef.get_issuer_chain_size = [](cef_x509certificate_t* s) { return from(s)->spec.issuer_chain_size; };
  }
};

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
      if (!from(s)->spec.has_certificate) return nullptr;
      return (new TCertificate(from(s)->spec))->get();
    };
  }
};

struct TSslInfo : LayerObject<cef_sslinfo_t, TSslInfo> {
  uint32_t status;
  explicit TSslInfo(uint32_t s) : status(s) {
    cef.get_cert_status = [](cef_sslinfo_t* s) { return static_cast<cef_cert_status_t>(from(s)->status); };
    cef.get_x509_certificate = [](cef_sslinfo_t*) -> cef_x509certificate_t* { return nullptr; };
  }
};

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
      if (!sec || !sec->has_ssl_status) return nullptr;
      return (new TSslStatus(*sec))->get();
    };
  }
};

// Objects that report what the browser did with them.
template <class S, class Derived>
struct Logged : LayerObject<S, Derived> {
  std::shared_ptr<Impl> impl;
  explicit Logged(std::shared_ptr<Impl> i) : impl(std::move(i)) {}
  void log(std::string line) {
    if (impl) impl->log(std::move(line));
  }
  void answer(std::string line) {
    if (impl) impl->log_answer(std::move(line));
  }
};

struct TCallback : Logged<cef_callback_t, TCallback> {
  explicit TCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    cef.cont = [](cef_callback_t* s) { from(s)->answer("callback cont"); };
    cef.cancel = [](cef_callback_t* s) { from(s)->answer("callback cancel"); };
  }
};

struct TAuthCallback : Logged<cef_auth_callback_t, TAuthCallback> {
  explicit TAuthCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    cef.cont = [](cef_auth_callback_t* s, const cef_string_t*, const cef_string_t*) { from(s)->answer("auth cont"); };
    cef.cancel = [](cef_auth_callback_t* s) { from(s)->answer("auth cancel"); };
  }
};

struct TMediaCallback : Logged<cef_media_access_callback_t, TMediaCallback> {
  explicit TMediaCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    cef.cont = [](cef_media_access_callback_t* s, uint32_t bits) {
      from(s)->answer("media cont " + std::to_string(bits));
    };
    cef.cancel = [](cef_media_access_callback_t* s) { from(s)->answer("media cancel"); };
  }
};

struct TPromptCallback : Logged<cef_permission_prompt_callback_t, TPromptCallback> {
  uint64_t prompt_id;
  TPromptCallback(std::shared_ptr<Impl> i, uint64_t id) : Logged(std::move(i)), prompt_id(id) {
    cef.cont = [](cef_permission_prompt_callback_t* s, cef_permission_request_result_t r) {
      from(s)->answer("prompt " + std::to_string(from(s)->prompt_id) + " cont " + std::to_string(r));
    };
  }
};

struct TBeforeDownloadCallback : Logged<cef_before_download_callback_t, TBeforeDownloadCallback> {
  explicit TBeforeDownloadCallback(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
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

struct TMenuModel : Logged<cef_menu_model_t, TMenuModel> {
  std::atomic<size_t> count;
  TMenuModel(std::shared_ptr<Impl> i, int n) : Logged(std::move(i)), count(static_cast<size_t>(n)) {
    cef.clear = [](cef_menu_model_t* s) {
      from(s)->log("menu_model.clear");
      from(s)->count = 0;
      return 1;
    };
    cef.get_count = [](cef_menu_model_t* s) { return from(s)->count.load(); };
  }
};

MenuFacts menu_facts(const ContextMenuSpec& spec) {
  return MenuFacts{.x = spec.x, .y = spec.y, .link = spec.link_url, .source = spec.source_url, .page = spec.page_url,
                   .frame = spec.page_url, .selection = spec.selection, .media = spec.media_type,
                   .editable = spec.editable};
}

struct TRequest : Logged<cef_request_t, TRequest> {
  std::mutex mu;  // guards headers (the IO thread writes them)
  RequestSpec spec;
  uint64_t identifier;
  TRequest(std::shared_ptr<Impl> i, RequestSpec s) : Logged(std::move(i)), spec(std::move(s)) {
    static std::atomic<uint64_t> next{1};
    identifier = next++;
    cef.is_read_only = [](cef_request_t*) { return 0; };
    cef.get_url = [](cef_request_t* s) { return make_userfree(from(s)->spec.url); };
    cef.get_method = [](cef_request_t* s) { return make_userfree(from(s)->spec.method); };
    cef.get_referrer_url = [](cef_request_t*) { return make_userfree(""); };
    cef.get_header_by_name = [](cef_request_t* s, const cef_string_t* name) -> cef_string_userfree_t {
      auto* r = from(s);
      std::lock_guard lock(r->mu);
      auto it = r->spec.headers.find(u8(name));
      return it == r->spec.headers.end() ? nullptr : make_userfree(it->second);
    };
    cef.set_header_by_name = [](cef_request_t* s, const cef_string_t* name, const cef_string_t* value, int overwrite) {
      auto* r = from(s);
      r->log("request.set_header_by_name(" + u8(name) + "=" + u8(value) + ")");
      std::lock_guard lock(r->mu);
      auto key = u8(name);
      if (overwrite || !r->spec.headers.contains(key)) r->spec.headers[key] = u8(value);
    };
    cef.get_resource_type = [](cef_request_t* s) { return from(s)->spec.type; };
    cef.get_transition_type = [](cef_request_t*) { return TT_LINK; };
    cef.get_identifier = [](cef_request_t* s) { return from(s)->identifier; };
  }
};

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
  int id;
  TBrowser(std::shared_ptr<Impl> i, int bid);
};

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
    cef.load_url = [](cef_frame_t* s, const cef_string_t* url) {
      auto* f = from(s);
      std::string text = u8(url);
      f->log(f->name() + ".load_url(" + text + ")");
      if (f->impl) f->impl->with_record(f->browser_id, [&](BrowserRecord& r) { r.loaded_urls.push_back(text); });
    };
    cef.execute_java_script = [](cef_frame_t* s, const cef_string_t* code, const cef_string_t* script_url,
                                 int line) {
      auto* f = from(s);
      std::string text = code ? u8(code) : std::string();
      f->log(f->name() + ".execute_java_script(" + (code ? "code" : "null") + "," +
             (script_url ? u8(script_url) : "null") + "," + std::to_string(line) + ")");
      if (f->impl) f->impl->with_record(f->browser_id, [&](BrowserRecord& r) { r.scripts.push_back(text); });
    };
    cef.is_main = [](cef_frame_t* s) { return from(s)->main ? 1 : 0; };
    cef.get_url = [](cef_frame_t* s) { return make_userfree(from(s)->url); };
    cef.get_browser = [](cef_frame_t* s) -> cef_browser_t* {
      auto* f = from(s);
      return f->impl ? f->impl->browser_arg(f->browser_id) : nullptr;
    };
  }
  std::string name() const { return "frame[" + std::to_string(browser_id) + (main ? "]" : ",sub]"); }
};

struct THost : Logged<cef_browser_host_t, THost> {
  TBrowser* browser;  // one reference
  THost(std::shared_ptr<Impl> i, TBrowser* b);
  ~THost() { browser->release(); }
  int id() const { return browser->id; }
  std::string name() const { return "host[" + std::to_string(id()) + "]"; }
  void record(const std::function<void(BrowserRecord&)>& f) {
    if (impl) impl->with_record(id(), f);
  }
};

struct TCookieManager : Logged<cef_cookie_manager_t, TCookieManager> {
  explicit TCookieManager(std::shared_ptr<Impl> i) : Logged(std::move(i)) {
    cef.visit_url_cookies = [](cef_cookie_manager_t* s, const cef_string_t* url, int http_only,
                               cef_cookie_visitor_t* visitor) {
      auto* m = from(s);
      std::string text = u8(url);
      m->log("cookie_manager.visit_url_cookies(" + text + "," + std::to_string(http_only) + ")");
      if (!visitor) return 0;
      std::vector<Cookie> found;
      {
        std::lock_guard lock(m->impl->mu);
        for (auto& [u, list] : m->impl->cookies)
          if (host_of(u) == host_of(text))
            for (auto& c : list)
              if (http_only || !c.httponly) found.push_back(c);
      }
      // Chromium answers later, on the UI thread.
      m->impl->post([visitor, found] {
        int total = static_cast<int>(found.size());
        for (int i = 0; i < total; ++i) {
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
          if (!visitor->visit(visitor, &c, i, total, &del)) break;
        }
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
          for (auto& [u, list] : m->impl->cookies) deleted += static_cast<int>(list.size());
          m->impl->cookies.clear();
        }
      }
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

TBrowser::TBrowser(std::shared_ptr<Impl> i, int bid) : Logged(std::move(i)), id(bid) {
  cef.is_valid = [](cef_browser_t* s) {
    auto* b = from(s);
    std::lock_guard lock(b->impl->mu);
    auto it = b->impl->browsers.find(b->id);
    return it != b->impl->browsers.end() && !it->second.record.closed ? 1 : 0;
  };
  cef.get_host = [](cef_browser_t* s) {
    auto* b = from(s);
    b->log("browser[" + std::to_string(b->id) + "].get_host");
    b->add_ref();
    return (new THost(b->impl, b))->get();
  };
  cef.can_go_back = [](cef_browser_t* s) {
    from(s)->log("browser[" + std::to_string(from(s)->id) + "].can_go_back");
    return 0;
  };
  cef.go_back = [](cef_browser_t* s) { from(s)->log("browser[" + std::to_string(from(s)->id) + "].go_back"); };
  cef.can_go_forward = [](cef_browser_t* s) {
    from(s)->log("browser[" + std::to_string(from(s)->id) + "].can_go_forward");
    return 0;
  };
  cef.go_forward = [](cef_browser_t* s) { from(s)->log("browser[" + std::to_string(from(s)->id) + "].go_forward"); };
  cef.is_loading = [](cef_browser_t*) { return 0; };
  cef.reload = [](cef_browser_t* s) { from(s)->log("browser[" + std::to_string(from(s)->id) + "].reload"); };
  cef.stop_load = [](cef_browser_t* s) { from(s)->log("browser[" + std::to_string(from(s)->id) + "].stop_load"); };
  cef.get_identifier = [](cef_browser_t* s) { return from(s)->id; };
  cef.get_main_frame = [](cef_browser_t* s) {
    auto* b = from(s);
    b->log("browser[" + std::to_string(b->id) + "].get_main_frame");
    return (new TFrame(b->impl, b->id, true, ""))->get();
  };
  cef.get_focused_frame = [](cef_browser_t* s) {
    auto* b = from(s);
    b->log("browser[" + std::to_string(b->id) + "].get_focused_frame");
    return (new TFrame(b->impl, b->id, true, ""))->get();
  };
}

THost::THost(std::shared_ptr<Impl> i, TBrowser* b) : Logged(std::move(i)), browser(b) {
  cef.get_browser = [](cef_browser_host_t* s) { return from(s)->browser->share(); };
  cef.close_browser = [](cef_browser_host_t* s, int force) {
    auto* h = from(s);
    h->log(h->name() + ".close_browser(" + std::to_string(force) + ")");
    h->record([](BrowserRecord& r) { ++r.close_requests; });
    int id = h->id();
    auto impl = h->impl;
    impl->post([impl, id, force] {
      if (!force) {
        int keep = 0;
        impl->with_handler<&cef_client_t::get_life_span_handler>(id, [&](cef_life_span_handler_t* l) {
          if (l->do_close) keep = l->do_close(l, impl->browser_arg(id));
        });
        (void)keep;  // windowless browsers close either way
      }
      impl->finish_close(id);
    });
  };
  cef.set_focus = [](cef_browser_host_t* s, int focus) {
    auto* h = from(s);
    h->log(h->name() + ".set_focus(" + std::to_string(focus) + ")");
    h->record([&](BrowserRecord& r) { r.focused = focus != 0; });
  };
  cef.get_zoom_level = [](cef_browser_host_t* s) {
    auto* h = from(s);
    h->log(h->name() + ".get_zoom_level");
    double z = 0;
    h->record([&](BrowserRecord& r) { z = r.zoom_level; });
    return z;
  };
  cef.set_zoom_level = [](cef_browser_host_t* s, double level) {
    auto* h = from(s);
    h->log(h->name() + ".set_zoom_level(" + std::to_string(level) + ")");
    h->record([&](BrowserRecord& r) { r.zoom_level = level; });
  };
  cef.download_image = [](cef_browser_host_t* s, const cef_string_t* url, int is_favicon, uint32_t max_size,
                          int bypass, cef_download_image_callback_t* callback) {
    auto* h = from(s);
    std::string text = u8(url);
    h->log(h->name() + ".download_image(" + text + "," + std::to_string(is_favicon) + "," +
           std::to_string(max_size) + "," + std::to_string(bypass) + ")");
    if (!callback) return;
    std::lock_guard lock(h->impl->mu);
    h->impl->images.push_back({callback, text});
  };
  cef.print_to_pdf = [](cef_browser_host_t* s, const cef_string_t* path, const cef_pdf_print_settings_t* settings,
                        cef_pdf_print_callback_t* callback) {
    auto* h = from(s);
    std::string text = u8(path);
    std::string desc = settings ? ("landscape=" + std::to_string(settings->landscape) +
                                   ",background=" + std::to_string(settings->print_background) +
                                   ",paper=" + std::to_string(settings->paper_width) + "x" +
                                   std::to_string(settings->paper_height))
                                : std::string("null");
    h->log(h->name() + ".print_to_pdf(" + text + "," + desc + ")");
    if (!callback) return;
    std::lock_guard lock(h->impl->mu);
    h->impl->pdfs.push_back({callback, text});
  };
  cef.execute_dev_tools_method = [](cef_browser_host_t* s, int message_id, const cef_string_t* method,
                                    cef_dictionary_value_t* params) {
    auto* h = from(s);
    h->log(h->name() + ".execute_dev_tools_method(" + std::to_string(message_id) + "," + u8(method) + "," +
           (params ? "params" : "null") + ")");
    release_ref(params);
    return message_id == 0 ? 1 : message_id;
  };
  cef.was_resized = [](cef_browser_host_t* s) {
    auto* h = from(s);
    h->log(h->name() + ".was_resized");
    h->record([](BrowserRecord& r) { ++r.resized; });
    int id = h->id();
    h->impl->post([impl = h->impl, id] { impl->query_view(id); });
  };
  cef.was_hidden = [](cef_browser_host_t* s, int hidden) {
    auto* h = from(s);
    h->log(h->name() + ".was_hidden(" + std::to_string(hidden) + ")");
    h->record([&](BrowserRecord& r) { r.hidden = hidden != 0; });
  };
  cef.notify_screen_info_changed = [](cef_browser_host_t* s) {
    auto* h = from(s);
    h->log(h->name() + ".notify_screen_info_changed");
    h->record([](BrowserRecord& r) { ++r.screen_info_changes; });
    int id = h->id();
    h->impl->post([impl = h->impl, id] { impl->query_view(id); });
  };
  cef.invalidate = [](cef_browser_host_t* s, cef_paint_element_type_t type) {
    auto* h = from(s);
    h->log(h->name() + ".invalidate(" + std::to_string(type) + ")");
  };
  cef.send_key_event = [](cef_browser_host_t* s, const cef_key_event_t* event) {
    auto* h = from(s);
    if (!event) {
      h->log(h->name() + ".send_key_event(null)");
      return;
    }
    h->log(h->name() + ".send_key_event(type=" + std::to_string(event->type) +
           ",code=" + std::to_string(event->windows_key_code) + ",native=" + std::to_string(event->native_key_code) +
           ",mods=" + std::to_string(event->modifiers) + ",char=" + std::to_string(event->character) + ")");
    cef_key_event_t copy = *event;
    h->record([&](BrowserRecord& r) { r.key_events.push_back(copy); });
  };
  cef.send_mouse_click_event = [](cef_browser_host_t* s, const cef_mouse_event_t* e, cef_mouse_button_type_t type,
                                  int up, int count) {
    auto* h = from(s);
    std::string text = "click " + std::to_string(e ? e->x : 0) + " " + std::to_string(e ? e->y : 0) + " " +
                       std::to_string(type) + " " + std::to_string(up) + " " + std::to_string(count) + " mods " +
                       std::to_string(e ? e->modifiers : 0);
    h->log(h->name() + ".send_mouse_click_event(" + text + ")");
    h->record([&](BrowserRecord& r) { r.mouse_events.push_back(text); });
  };
  cef.send_mouse_move_event = [](cef_browser_host_t* s, const cef_mouse_event_t* e, int leave) {
    auto* h = from(s);
    std::string text = "move " + std::to_string(e ? e->x : 0) + " " + std::to_string(e ? e->y : 0) + " " +
                       std::to_string(leave) + " mods " + std::to_string(e ? e->modifiers : 0);
    h->log(h->name() + ".send_mouse_move_event(" + text + ")");
    h->record([&](BrowserRecord& r) { r.mouse_events.push_back(text); });
  };
  cef.send_mouse_wheel_event = [](cef_browser_host_t* s, const cef_mouse_event_t* e, int dx, int dy) {
    auto* h = from(s);
    std::string text = "wheel " + std::to_string(e ? e->x : 0) + " " + std::to_string(e ? e->y : 0) + " " +
                       std::to_string(dx) + " " + std::to_string(dy);
    h->log(h->name() + ".send_mouse_wheel_event(" + text + ")");
    h->record([&](BrowserRecord& r) { r.mouse_events.push_back(text); });
  };
  cef.ime_set_composition = [](cef_browser_host_t* s, const cef_string_t* text, size_t, cef_composition_underline_t const*,
                                const cef_range_t*, const cef_range_t*) {
    from(s)->log(from(s)->name() + ".ime_set_composition(" + u8(text) + ")");
  };
  cef.ime_commit_text = [](cef_browser_host_t* s, const cef_string_t* text, const cef_range_t*, int) {
    from(s)->log(from(s)->name() + ".ime_commit_text(" + u8(text) + ")");
  };
  cef.ime_finish_composing_text = [](cef_browser_host_t* s, int keep) {
    from(s)->log(from(s)->name() + ".ime_finish_composing_text(" + std::to_string(keep) + ")");
  };
  cef.ime_cancel_composition = [](cef_browser_host_t* s) { from(s)->log(from(s)->name() + ".ime_cancel_composition"); };
  cef.get_visible_navigation_entry = [](cef_browser_host_t* s) -> cef_navigation_entry_t* {
    auto* h = from(s);
    h->log(h->name() + ".get_visible_navigation_entry");
    std::lock_guard lock(h->impl->mu);
    auto it = h->impl->browsers.find(h->id());
    if (it == h->impl->browsers.end()) return nullptr;
    std::string url = it->second.record.loaded_urls.empty() ? it->second.record.initial_url
                                                            : it->second.record.loaded_urls.back();
    return (new TNavigationEntry(url, it->second.security))->get();
  };
}

cef_browser_t* Impl::browser_arg(int id) {
  std::lock_guard lock(mu);
  auto it = browsers.find(id);
  if (it == browsers.end() || !it->second.browser) return nullptr;
  return it->second.browser->share();
}

void Impl::query_view(int id) {
  with_handler<&cef_client_t::get_render_handler>(id, [&](cef_render_handler_t* r) {
    cef_rect_t rect{};
    if (r->get_view_rect) r->get_view_rect(r, browser_arg(id), &rect);
    cef_screen_info_t info{};
    info.size = sizeof(info);
    int answer = r->get_screen_info ? r->get_screen_info(r, browser_arg(id), &info) : 0;
    with_record(id, [&](BrowserRecord& rec) {
      rec.view_rect = rect;
      rec.screen_info = info;
      rec.screen_info_answer = answer;
    });
  });
}

void Impl::finish_close(int id) {
  {
    std::lock_guard lock(mu);
    auto it = browsers.find(id);
    if (it == browsers.end() || it->second.record.closed) return;
  }
  with_handler<&cef_client_t::get_life_span_handler>(id, [&](cef_life_span_handler_t* l) {
    if (l->on_before_close) l->on_before_close(l, browser_arg(id));
  });
  cef_client_t* client = nullptr;
  TBrowser* browser = nullptr;
  {
    std::lock_guard lock(mu);
    auto& state = browsers[id];
    state.record.closed = true;
    client = std::exchange(state.client, nullptr);
    browser = std::exchange(state.browser, nullptr);
  }
  release_ref(client);
  if (browser) browser->release();
}

// ----------------------------------------------------------- the adapter

namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
// Guarded by registry_mutex().
std::shared_ptr<Impl>& pending_impl() {
  static std::shared_ptr<Impl> p;
  return p;
}
std::shared_ptr<Impl>& current_impl() {
  static std::shared_ptr<Impl> p;
  return p;
}

std::string text_or_empty(const cef_string_t& s) { return u8(&s); }

class Adapter : public kelvarin::cef::Backend {
 public:
  explicit Adapter(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  ~Adapter() override = default;

  bool initialize(const cef_main_args_t*, const cef_settings_t& s, cef_app_t* app) override {
    {
      std::lock_guard lock(impl_->mu);
      auto& r = impl_->init;
      r.size = s.size;
      r.no_sandbox = s.no_sandbox;
      r.multi_threaded_message_loop = s.multi_threaded_message_loop;
      r.external_message_pump = s.external_message_pump;
      r.windowless_rendering_enabled = s.windowless_rendering_enabled;
      r.command_line_args_disabled = s.command_line_args_disabled;
      r.cache_path = text_or_empty(s.cache_path);
      r.root_cache_path = text_or_empty(s.root_cache_path);
      r.persist_session_cookies = s.persist_session_cookies;
      r.user_agent = text_or_empty(s.user_agent);
      r.locale = text_or_empty(s.locale);
      r.log_severity = s.log_severity;
      r.log_items = s.log_items;
      r.remote_debugging_port = s.remote_debugging_port;
      r.background_color = s.background_color;
      r.accept_language_list = text_or_empty(s.accept_language_list);
      if (impl_->fail_init) {
        release_ref(app);
        return false;
      }
    }
    cef_command_line_t* line = kelvarin::cef::new_command_line();
    std::u16string program = u"kelvarin";
    cef_string_t program_text = kelvarin::cef::borrow(program);
    line->init_from_string(line, &program_text);
    cef_browser_process_handler_t* handler = nullptr;
    if (app) {
      if (app->on_before_command_line_processing) {
        cef_string_t empty{};
        app->on_before_command_line_processing(app, &empty, add_ref(line));
      }
      if (app->get_browser_process_handler) handler = app->get_browser_process_handler(app);
    }
    std::vector<std::string> switches;
    for (auto& [n, v] : kelvarin::cef::command_line_switches(line)) switches.push_back(v.empty() ? n : n + "=" + v);
    release_ref(line);
    bool defer;
    {
      std::lock_guard lock(impl_->mu);
      impl_->switches = std::move(switches);
      impl_->app = app;
      impl_->process_handler = handler;
      impl_->running = true;
      defer = impl_->defer_context;
    }
    if (!defer) TestBackend(impl_).context_initialized();
    return true;
  }

  void do_message_loop_work() override {
    impl_->log("cef_do_message_loop_work");
    impl_->run_ui();
  }

  void shutdown() override {
    std::vector<int> open;
    {
      std::lock_guard lock(impl_->mu);
      for (auto& [id, state] : impl_->browsers)
        if (!state.record.closed) open.push_back(id);
    }
    for (int id : open) impl_->finish_close(id);
    std::vector<Impl::PendingImage> images;
    std::vector<Impl::PendingPdf> pdfs;
    cef_app_t* app;
    cef_browser_process_handler_t* handler;
    {
      std::lock_guard lock(impl_->mu);
      images.swap(impl_->images);
      pdfs.swap(impl_->pdfs);
      impl_->ui_tasks.clear();
      app = std::exchange(impl_->app, nullptr);
      handler = std::exchange(impl_->process_handler, nullptr);
      impl_->running = false;
      impl_->shut_down = true;
    }
    for (auto& i : images) release_ref(i.callback);
    for (auto& p : pdfs) release_ref(p.callback);
    release_ref(handler);
    release_ref(app);
    impl_->io.stop();
  }

  cef_browser_t* create_browser_sync(const cef_window_info_t* window_info, cef_client_t* client,
                                     const cef_string_t* url, const cef_browser_settings_t* settings,
                                     cef_dictionary_value_t* extra_info, cef_request_context_t* context) override {
    release_ref(extra_info);
    release_ref(context);
    std::string text = url ? u8(url) : std::string();
    impl_->log("cef_browser_host_create_browser_sync(" + (url ? text : std::string("null")) + ")");
    int id;
    TBrowser* browser;
    bool refuse;
    {
      std::lock_guard lock(impl_->mu);
      refuse = impl_->fail_create || !client;
    }
    if (refuse) {
      release_ref(client);
      return nullptr;
    }
    {
      std::lock_guard lock(impl_->mu);
      id = impl_->next_browser++;
      browser = new TBrowser(impl_, id);
      auto& state = impl_->browsers[id];
      state.client = client;
      state.browser = browser;
      auto& r = state.record;
      r.id = id;
      r.initial_url = text;
      r.url_was_null = url == nullptr;
      if (window_info) {
        r.window_info_size = window_info->size;
        r.windowless_rendering_enabled = window_info->windowless_rendering_enabled;
      }
      if (settings) {
        r.browser_settings_size = settings->size;
        r.windowless_frame_rate = settings->windowless_frame_rate;
      }
    }
    // Chromium reports the new browser before create_browser_sync returns.
    impl_->with_handler<&cef_client_t::get_life_span_handler>(id, [&](cef_life_span_handler_t* l) {
      if (l->on_after_created) l->on_after_created(l, impl_->browser_arg(id));
    });
    impl_->post([impl = impl_, id] { impl->query_view(id); });
    return browser->share();
  }

  cef_cookie_manager_t* global_cookie_manager() override {
    {
      std::lock_guard lock(impl_->mu);
      if (impl_->no_cookie_manager) return nullptr;
    }
    return (new TCookieManager(impl_))->get();
  }

  void note_call(const std::string& line) override { impl_->log(line); }

  const char* gone_reason() override {
    std::lock_guard lock(impl_->mu);
    return impl_->gone.empty() ? nullptr : impl_->gone.c_str();
  }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace

// ---------------------------------------------------------------- handle

TestBackend TestBackend::install() {
  auto impl = std::make_shared<Impl>();
  std::lock_guard lock(registry_mutex());
  pending_impl() = impl;
  current_impl() = impl;
  return TestBackend(impl);
}

TestBackend TestBackend::current() {
  std::lock_guard lock(registry_mutex());
  return TestBackend(current_impl());
}

int64_t TestBackend::live_objects() { return kelvarin::cef::live_layer_objects().load(); }

void TestBackend::defer_context_initialized() {
  std::lock_guard lock(impl_->mu);
  impl_->defer_context = true;
}
void TestBackend::fail_initialize() {
  std::lock_guard lock(impl_->mu);
  impl_->fail_init = true;
}
void TestBackend::fail_browser_creation() {
  std::lock_guard lock(impl_->mu);
  impl_->fail_create = true;
}
void TestBackend::without_cookie_manager() {
  std::lock_guard lock(impl_->mu);
  impl_->no_cookie_manager = true;
}

bool TestBackend::running() const {
  std::lock_guard lock(impl_->mu);
  return impl_->running;
}
bool TestBackend::shut_down() const {
  std::lock_guard lock(impl_->mu);
  return impl_->shut_down;
}
InitRecord TestBackend::init() const {
  std::lock_guard lock(impl_->mu);
  return impl_->init;
}
std::vector<std::string> TestBackend::switches() const {
  std::lock_guard lock(impl_->mu);
  return impl_->switches;
}
std::vector<std::string> TestBackend::calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->call_log;
}
size_t TestBackend::count_calls(std::string_view prefix) const {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  for (auto& c : impl_->call_log)
    if (c.starts_with(prefix)) ++n;
  return n;
}
void TestBackend::clear_calls() {
  std::lock_guard lock(impl_->mu);
  impl_->call_log.clear();
}
std::vector<int> TestBackend::browsers() const {
  std::lock_guard lock(impl_->mu);
  std::vector<int> ids;
  for (auto& [id, s] : impl_->browsers) ids.push_back(id);
  return ids;
}
BrowserRecord TestBackend::browser(int id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->browsers.find(id);
  return it == impl_->browsers.end() ? BrowserRecord{} : it->second.record;
}
std::optional<int> TestBackend::browser_id(cef_browser_t* browser) const {
  if (!browser || !browser->get_identifier) return std::nullopt;
  return browser->get_identifier(browser);
}

int64_t TestBackend::browser_references(int id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->browsers.find(id);
  if (it == impl_->browsers.end() || !it->second.browser) return 0;
  return it->second.browser->refs.load();
}

void TestBackend::pump() { cef_do_message_loop_work(); }

void TestBackend::context_initialized() {
  auto impl = impl_;
  impl->post([impl] {
    cef_browser_process_handler_t* h;
    {
      std::lock_guard lock(impl->mu);
      h = add_ref(impl->process_handler);
    }
    if (h && h->on_context_initialized) h->on_context_initialized(h);
    release_ref(h);
  });
}

void TestBackend::loading_state(int id, bool loading, bool back, bool forward) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_load_handler>(id, [&](cef_load_handler_t* h) {
      if (h->on_loading_state_change) h->on_loading_state_change(h, impl->browser_arg(id), loading, back, forward);
    });
  });
}

void TestBackend::load_start(int id, bool main, cef_transition_type_t transition) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_load_handler>(id, [&](cef_load_handler_t* h) {
      if (h->on_load_start)
        h->on_load_start(h, impl->browser_arg(id), (new TFrame(impl, id, main, ""))->get(), transition);
    });
  });
}

void TestBackend::load_end(int id, int status, bool main) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_load_handler>(id, [&](cef_load_handler_t* h) {
      if (h->on_load_end) h->on_load_end(h, impl->browser_arg(id), (new TFrame(impl, id, main, ""))->get(), status);
    });
  });
}

void TestBackend::load_error(int id, int code, std::string text, std::string url, bool main) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_load_handler>(id, [&](cef_load_handler_t* h) {
      auto t = u16(text), u = u16(url);
      cef_string_t ts = kelvarin::cef::borrow(t), us = kelvarin::cef::borrow(u);
      if (h->on_load_error)
        h->on_load_error(h, impl->browser_arg(id), (new TFrame(impl, id, main, url))->get(),
                         static_cast<cef_errorcode_t>(code), &ts, &us);
    });
  });
}

void TestBackend::address_change(int id, std::string url, bool main) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_display_handler>(id, [&](cef_display_handler_t* h) {
      auto u = u16(url);
      cef_string_t us = kelvarin::cef::borrow(u);
      if (h->on_address_change)
        h->on_address_change(h, impl->browser_arg(id), (new TFrame(impl, id, main, url))->get(), &us);
    });
  });
}

void TestBackend::title_change(int id, std::string title) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_display_handler>(id, [&](cef_display_handler_t* h) {
      auto t = u16(title);
      cef_string_t ts = kelvarin::cef::borrow(t);
      if (h->on_title_change) h->on_title_change(h, impl->browser_arg(id), &ts);
    });
  });
}

void TestBackend::favicon_urls(int id, std::vector<std::string> urls) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_display_handler>(id, [&](cef_display_handler_t* h) {
      cef_string_list_t list = cef_string_list_alloc();
      for (auto& u : urls) {
        auto t = u16(u);
        cef_string_t ts = kelvarin::cef::borrow(t);
        cef_string_list_append(list, &ts);
      }
      if (h->on_favicon_urlchange) h->on_favicon_urlchange(h, impl->browser_arg(id), list);
      cef_string_list_free(list);
    });
  });
}

void TestBackend::load(int id, std::string url, std::string title, int status) {
  loading_state(id, true);
  load_start(id, true);
  address_change(id, url, true);
  if (!title.empty()) title_change(id, title);
  load_end(id, status, true);
  loading_state(id, false);
}

void TestBackend::paint(int id, cef_paint_element_type_t type, int width, int height, std::vector<uint8_t> bgra,
                        std::vector<cef_rect_t> dirty) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_render_handler>(id, [&](cef_render_handler_t* h) {
      if (h->on_paint)
        h->on_paint(h, impl->browser_arg(id), type, dirty.size(), dirty.empty() ? nullptr : dirty.data(),
                    bgra.empty() ? nullptr : bgra.data(), width, height);
    });
  });
}

void TestBackend::popup_show(int id, bool show) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_render_handler>(id, [&](cef_render_handler_t* h) {
      if (h->on_popup_show) h->on_popup_show(h, impl->browser_arg(id), show ? 1 : 0);
    });
  });
}

void TestBackend::popup_size(int id, std::optional<cef_rect_t> rect) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_render_handler>(id, [&](cef_render_handler_t* h) {
      if (h->on_popup_size) h->on_popup_size(h, impl->browser_arg(id), rect ? &*rect : nullptr);
    });
  });
}

Ticket TestBackend::console_message(int id, std::string message, cef_log_severity_t level, std::string source,
                                    int line) {
  auto impl = impl_;
  Ticket t = impl->new_ticket();
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_display_handler>(id, [&](cef_display_handler_t* h) {
      auto m = u16(message), s = u16(source);
      cef_string_t ms = kelvarin::cef::borrow(m), ss = kelvarin::cef::borrow(s);
      if (h->on_console_message) impl->set_answer(t, h->on_console_message(h, impl->browser_arg(id), level, &ms, &ss, line));
    });
  });
  return t;
}

Ticket TestBackend::before_browse(int id, std::string url, bool main, bool gesture, bool redirect) {
  auto impl = impl_;
  Ticket t = impl->new_ticket();
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_request_handler>(id, [&](cef_request_handler_t* h) {
      RequestSpec spec;
      spec.url = url;
      spec.type = main ? RT_MAIN_FRAME : RT_SUB_FRAME;
      spec.is_navigation = true;
      if (h->on_before_browse)
        impl->set_answer(t, h->on_before_browse(h, impl->browser_arg(id), (new TFrame(impl, id, main, url))->get(),
                                                (new TRequest(impl, spec))->get(), gesture, redirect));
    });
  });
  return t;
}

Ticket TestBackend::popup(int id, PopupSpec spec) {
  auto impl = impl_;
  Ticket t = impl->new_ticket();
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_life_span_handler>(id, [&](cef_life_span_handler_t* h) {
      auto u = u16(spec.url), n = u16(spec.frame_name);
      cef_string_t us = kelvarin::cef::borrow(u), ns = kelvarin::cef::borrow(n);
      cef_window_info_t info{};
      info.size = sizeof(info);
      cef_browser_settings_t settings{};
      settings.size = sizeof(settings);
      cef_client_t* client = nullptr;
      {
        std::lock_guard lock(impl->mu);
        client = add_ref(impl->browsers[id].client);
      }
      cef_client_t* client_before = client;
      cef_dictionary_value_t* extra = nullptr;
      int no_js = 0;
      if (h->on_before_popup) {
        int r = h->on_before_popup(h, impl->browser_arg(id), (new TFrame(impl, id, true, ""))->get(), 1, &us, &ns,
                                   spec.disposition, spec.user_gesture ? 1 : 0,
                                   spec.features ? &*spec.features : nullptr, &info, &client, &settings, &extra,
                                   &no_js);
        impl->set_answer(t, r);
        if (client != client_before) impl->log("popup client replaced");
      }
      release_ref(client);
      release_ref(extra);
    });
  });
  return t;
}

Ticket TestBackend::permission_prompt(int id, uint64_t prompt_id, std::string origin, uint32_t permissions) {
  auto impl = impl_;
  Ticket t = impl->new_ticket();
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_permission_handler>(id, [&](cef_permission_handler_t* h) {
      auto o = u16(origin);
      cef_string_t os = kelvarin::cef::borrow(o);
      if (h->on_show_permission_prompt)
        impl->set_answer(t, h->on_show_permission_prompt(h, impl->browser_arg(id), prompt_id, &os, permissions,
                                                         (new TPromptCallback(impl, prompt_id))->get()));
    });
  });
  return t;
}

Ticket TestBackend::media_access(int id, std::string origin, uint32_t permissions) {
  auto impl = impl_;
  Ticket t = impl->new_ticket();
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_permission_handler>(id, [&](cef_permission_handler_t* h) {
      auto o = u16(origin);
      cef_string_t os = kelvarin::cef::borrow(o);
      if (h->on_request_media_access_permission)
        impl->set_answer(t, h->on_request_media_access_permission(h, impl->browser_arg(id),
                                                                  (new TFrame(impl, id, true, origin))->get(), &os,
                                                                  permissions, (new TMediaCallback(impl))->get()));
    });
  });
  return t;
}

void TestBackend::dismiss_permission_prompt(int id, uint64_t prompt_id, cef_permission_request_result_t result) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_permission_handler>(id, [&](cef_permission_handler_t* h) {
      if (h->on_dismiss_permission_prompt) h->on_dismiss_permission_prompt(h, impl->browser_arg(id), prompt_id, result);
    });
  });
}

Ticket TestBackend::download(int id, std::string url, std::string suggested, std::string mime) {
  auto impl = impl_;
  Ticket t = impl->new_ticket();
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_download_handler>(id, [&](cef_download_handler_t* h) {
      auto u = u16(url), m = u16(std::string("GET")), s = u16(suggested);
      cef_string_t us = kelvarin::cef::borrow(u), ms = kelvarin::cef::borrow(m), ss = kelvarin::cef::borrow(s);
      int allowed = h->can_download ? h->can_download(h, impl->browser_arg(id), &us, &ms) : 1;
      if (!allowed) {
        impl->set_answer(t, -1);
        return;
      }
      if (h->on_before_download)
        impl->set_answer(t, h->on_before_download(h, impl->browser_arg(id),
                                                  (new TDownloadItem(impl, url, suggested, mime))->get(), &ss,
                                                  (new TBeforeDownloadCallback(impl))->get()));
    });
  });
  return t;
}

Ticket TestBackend::context_menu(int id, ContextMenuSpec spec) {
  auto impl = impl_;
  Ticket t = impl->new_ticket();
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_context_menu_handler>(id, [&](cef_context_menu_handler_t* h) {
      auto* model = new TMenuModel(impl, spec.items);
      model->add_ref();  // the back end reads it afterwards
      if (h->on_before_context_menu)
        h->on_before_context_menu(h, impl->browser_arg(id), (new TFrame(impl, id, true, spec.page_url))->get(),
                                  (new ContextMenuParams(menu_facts(spec)))->get(), model->get());
      impl->set_answer(t, static_cast<int>(model->count.load()));
      model->release();
    });
  });
  return t;
}

Ticket TestBackend::certificate_error(int id, int code, std::string url) {
  auto impl = impl_;
  Ticket t = impl->new_ticket();
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_request_handler>(id, [&](cef_request_handler_t* h) {
      auto u = u16(url);
      cef_string_t us = kelvarin::cef::borrow(u);
      if (h->on_certificate_error)
        impl->set_answer(t, h->on_certificate_error(h, impl->browser_arg(id), static_cast<cef_errorcode_t>(code), &us,
                                                    (new TSslInfo(CERT_STATUS_AUTHORITY_INVALID))->get(),
                                                    (new TCallback(impl))->get()));
    });
  });
  return t;
}

void TestBackend::crash(int id, cef_termination_status_t status, int code, std::string text) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_request_handler>(id, [&](cef_request_handler_t* h) {
      auto e = u16(text);
      cef_string_t es = kelvarin::cef::borrow(e);
      if (h->on_render_process_terminated) h->on_render_process_terminated(h, impl->browser_arg(id), status, code, &es);
    });
  });
}

void TestBackend::engine_gone(std::string reason) {
  std::vector<int> open;
  {
    std::lock_guard lock(impl_->mu);
    impl_->gone = reason;
    for (auto& [id, b] : impl_->browsers)
      if (!b.record.closed) open.push_back(id);
  }
  for (int id : open) crash(id, TS_PROCESS_CRASHED, -1, reason);
}

void TestBackend::close_by_page(int id) {
  auto impl = impl_;
  impl->post([impl, id] {
    impl->with_handler<&cef_client_t::get_life_span_handler>(id, [&](cef_life_span_handler_t* l) {
      if (l->do_close) l->do_close(l, impl->browser_arg(id));
    });
    impl->finish_close(id);
  });
}

void TestBackend::finish_image_downloads(std::optional<ImageSpec> image) {
  auto impl = impl_;
  impl->post([impl, image] {
    std::vector<Impl::PendingImage> images;
    {
      std::lock_guard lock(impl->mu);
      images.swap(impl->images);
    }
    for (auto& p : images) {
      auto u = u16(p.url);
      cef_string_t us = kelvarin::cef::borrow(u);
      cef_image_t* img = image ? (new TImage(image))->get() : nullptr;
      if (p.callback->on_download_image_finished)
        p.callback->on_download_image_finished(p.callback, &us, image ? 200 : 404, img);
      else
        release_ref(img);
      release_ref(p.callback);
    }
  });
}

void TestBackend::finish_pdf_prints(bool ok, std::string reported_path) {
  auto impl = impl_;
  impl->post([impl, ok, reported_path] {
    std::vector<Impl::PendingPdf> pdfs;
    {
      std::lock_guard lock(impl->mu);
      pdfs.swap(impl->pdfs);
    }
    for (auto& p : pdfs) {
      auto path = u16(reported_path.empty() ? p.path : reported_path);
      cef_string_t ps = kelvarin::cef::borrow(path);
      if (p.callback->on_pdf_print_finished) p.callback->on_pdf_print_finished(p.callback, &ps, ok ? 1 : 0);
      release_ref(p.callback);
    }
  });
}

RequestOutcome TestBackend::request(int id, RequestSpec spec) {
  auto impl = impl_;
  RequestOutcome out;
  impl->io.run_and_wait([&] {
    out.ran_on_io_thread = impl->io.on_io_thread();
    impl->with_handler<&cef_client_t::get_request_handler>(id, [&](cef_request_handler_t* h) {
      if (!h->get_resource_request_handler) return;
      auto* request = new TRequest(impl, spec);  // the back end's reference, for the whole request
      auto initiator = u16(std::string());
      cef_string_t is = kelvarin::cef::borrow(initiator);
      int disable_default = 0;
      cef_resource_request_handler_t* rh = h->get_resource_request_handler(
          h, impl->browser_arg(id), (new TFrame(impl, id, spec.main_frame, spec.url))->get(), request->share(),
          spec.is_navigation, 0, &is, &disable_default);
      if (rh) {
        out.had_handler = true;
        if (spec.cookie && rh->get_cookie_access_filter) {
          cef_cookie_access_filter_t* f = rh->get_cookie_access_filter(
              rh, impl->browser_arg(id), (new TFrame(impl, id, spec.main_frame, spec.url))->get(), request->share());
          if (f) {
            out.had_cookie_filter = true;
            auto n = u16(spec.cookie->name), v = u16(spec.cookie->value);
            cef_cookie_t c{};
            c.size = sizeof(c);
            c.name = kelvarin::cef::borrow(n);
            c.value = kelvarin::cef::borrow(v);
            if (f->can_send_cookie)
              out.can_send_cookie = f->can_send_cookie(
                  f, impl->browser_arg(id), (new TFrame(impl, id, spec.main_frame, spec.url))->get(),
                  request->share(), &c);
            if (f->can_save_cookie)
              out.can_save_cookie = f->can_save_cookie(
                  f, impl->browser_arg(id), (new TFrame(impl, id, spec.main_frame, spec.url))->get(),
                  request->share(), (new TResponse(spec.response_mime_type.value_or(""), spec.response_status))->get(),
                  &c);
            release_ref(f);
          }
        }
        if (rh->on_before_resource_load)
          out.before_load = rh->on_before_resource_load(rh, impl->browser_arg(id),
                                                        (new TFrame(impl, id, spec.main_frame, spec.url))->get(),
                                                        request->share(), (new TCallback(impl))->get());
        if (out.before_load != RV_CANCEL && spec.response_mime_type && rh->on_resource_response)
          out.response_answer = rh->on_resource_response(
              rh, impl->browser_arg(id), (new TFrame(impl, id, spec.main_frame, spec.url))->get(), request->share(),
              (new TResponse(*spec.response_mime_type, spec.response_status))->get());
        release_ref(rh);
      }
      {
        std::lock_guard lock(request->mu);
        out.headers = request->spec.headers;
      }
      request->release();
    });
  });
  return out;
}

void TestBackend::schedule_pump_work(int64_t delay_ms) {
  auto impl = impl_;
  impl->io.run_and_wait([&] {
    cef_browser_process_handler_t* h;
    {
      std::lock_guard lock(impl->mu);
      h = add_ref(impl->process_handler);
    }
    if (h && h->on_schedule_message_pump_work) h->on_schedule_message_pump_work(h, delay_ms);
    release_ref(h);
  });
}

void TestBackend::set_cookies(std::string url, std::vector<Cookie> cookies) {
  std::lock_guard lock(impl_->mu);
  impl_->cookies.emplace_back(std::move(url), std::move(cookies));
}

void TestBackend::set_security(int id, SecuritySpec spec) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->browsers.find(id);
  if (it != impl_->browsers.end()) it->second.security = std::move(spec);
}

std::optional<int> TestBackend::answer(Ticket ticket) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->answers.find(ticket);
  if (it == impl_->answers.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> TestBackend::callback_answers() const {
  std::lock_guard lock(impl_->mu);
  return impl_->callback_log;
}

cef_browser_t* TestBackend::browser_ref(int id) { return impl_->browser_arg(id); }
cef_frame_t* TestBackend::make_frame(int bid, bool main, std::string url) {
  return (new TFrame(impl_, bid, main, std::move(url)))->get();
}
cef_request_t* TestBackend::make_request(RequestSpec spec) { return (new TRequest(impl_, std::move(spec)))->get(); }
cef_response_t* TestBackend::make_response(std::string mime, int status) {
  return (new TResponse(std::move(mime), status))->get();
}
cef_callback_t* TestBackend::make_callback() { return (new TCallback(impl_))->get(); }
cef_auth_callback_t* TestBackend::make_auth_callback() { return (new TAuthCallback(impl_))->get(); }
cef_media_access_callback_t* TestBackend::make_media_access_callback() { return (new TMediaCallback(impl_))->get(); }
cef_permission_prompt_callback_t* TestBackend::make_permission_prompt_callback(uint64_t id) {
  return (new TPromptCallback(impl_, id))->get();
}
cef_before_download_callback_t* TestBackend::make_before_download_callback() {
  return (new TBeforeDownloadCallback(impl_))->get();
}
cef_download_item_callback_t* TestBackend::make_download_item_callback() {
  return (new TDownloadItemCallback(impl_))->get();
}
cef_download_item_t* TestBackend::make_download_item(std::string url, std::string suggested) {
  return (new TDownloadItem(impl_, std::move(url), std::move(suggested), ""))->get();
}
cef_menu_model_t* TestBackend::make_menu_model(int items) { return (new TMenuModel(impl_, items))->get(); }
cef_context_menu_params_t* TestBackend::make_context_menu_params(ContextMenuSpec spec) {
  return (new ContextMenuParams(menu_facts(spec)))->get();
}
cef_run_context_menu_callback_t* TestBackend::make_run_context_menu_callback() {
  return (new TRunContextMenuCallback(impl_))->get();
}
cef_run_quick_menu_callback_t* TestBackend::make_run_quick_menu_callback() {
  return (new TRunQuickMenuCallback(impl_))->get();
}
cef_select_client_certificate_callback_t* TestBackend::make_select_client_certificate_callback() {
  return (new TSelectCertCallback(impl_))->get();
}
cef_unresponsive_process_callback_t* TestBackend::make_unresponsive_process_callback() {
  return (new TUnresponsiveCallback(impl_))->get();
}
cef_sslinfo_t* TestBackend::make_sslinfo(uint32_t status) { return (new TSslInfo(status))->get(); }
cef_x509certificate_t* TestBackend::make_certificate(SecuritySpec spec) {
  return (new TCertificate(std::move(spec)))->get();
}
cef_image_t* TestBackend::make_image(std::optional<ImageSpec> image) { return (new TImage(std::move(image)))->get(); }
cef_binary_value_t* TestBackend::make_binary(std::vector<uint8_t> bytes) {
  return (new BinaryValue(std::move(bytes)))->get();
}
cef_process_message_t* TestBackend::make_process_message() {
  return (new TOpaque<cef_process_message_t>)->get();
}
cef_drag_data_t* TestBackend::make_drag_data() { return (new TOpaque<cef_drag_data_t>)->get(); }
cef_dictionary_value_t* TestBackend::make_dictionary() { return (new TOpaque<cef_dictionary_value_t>)->get(); }
cef_request_context_t* TestBackend::make_request_context() { return (new TOpaque<cef_request_context_t>)->get(); }

}  // namespace kelvarin::cef::testing

namespace kelvarin::cef {

std::unique_ptr<Backend> take_installed_test_backend() {
  using testing::Adapter;
  std::shared_ptr<testing::Impl> impl;
  {
    std::lock_guard lock(testing::registry_mutex());
    impl = std::exchange(testing::pending_impl(), nullptr);
  }
  if (!impl) {
    const char* chosen = std::getenv("KELVARIN_CEF_BACKEND");
    if (!chosen || std::string_view(chosen) != "test") return nullptr;
    impl = std::make_shared<testing::Impl>();
    std::lock_guard lock(testing::registry_mutex());
    testing::current_impl() = impl;
  }
  return std::make_unique<Adapter>(std::move(impl));
}

void note_call_before_initialize(const std::string& line) {
  std::shared_ptr<testing::Impl> impl;
  {
    std::lock_guard lock(testing::registry_mutex());
    impl = testing::pending_impl();
  }
  if (impl) impl->log(line);
}

}  // namespace kelvarin::cef
