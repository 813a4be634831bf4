// The scripted in-process back end: its start and shutdown, the browsers it
// creates, the handle tests hold, and the objects they make directly. The
// objects it hands out log each method the browser calls; handler slots are
// called the way Chromium calls them: UI-thread slots from inside
// cef_do_message_loop_work, request and cookie slots from the "cef-io"
// thread. Page events are in test_backend_browsers.cpp, requests, cookies
// and downloads in test_backend_requests.cpp, pop-ups, permission prompts
// and menus in test_backend_dialogs.cpp.
#include <cstdlib>
#include <utility>

#include "backend.h"
#include "command_line.h"
#include "test_backend_objects.h"

namespace kelvarin::cef::testing {

// ----------------------------------------------------------- the adapter

namespace {

// Runs the browser against a shared Impl instead of Chromium, while a test works on the same Impl
// through a TestBackend handle. install() leaves an Impl in the registry,
// take_installed_test_backend() wraps it in an Adapter, and from then on the Adapter records what
// the browser asks and the handle reads it or plays events. Impl has its own lock, which is let go
// before client handlers are called, because they may call back into the back end. The registry
// slots have a separate mutex.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
// Guarded by registry_mutex().
std::shared_ptr<Impl>& pending_impl() {
  // Emptied when the back end is taken, so one install() serves one Adapter.
  static std::shared_ptr<Impl> p;
  return p;
}
// Unlike the pending slot this one stays filled after the back end is taken, so current() still
// reaches the state in use. It is null until an Impl has been installed or chosen through the
// environment.
std::shared_ptr<Impl>& current_impl() {
  static std::shared_ptr<Impl> p;
  return p;
}

// A setting that is not valid UTF-16 reads as empty, because u8() turns a refused conversion into
// an empty string.
std::string text_or_empty(const cef_string_t& s) { return u8(&s); }

class Adapter : public kelvarin::cef::Backend {
 public:
  explicit Adapter(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  ~Adapter() override = default;

  bool initialize(const cef_main_args_t*, const cef_settings_t& s, cef_app_t* app) override {
    {
      // The settings are recorded before the failure switch is looked at, so init() shows them
      // even for a start that was made to fail.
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
        // The caller handed over a reference to app. A failed start does not store it for
        // shutdown(), so it has to end here.
        release_ref(app);
        return false;
      }
    }
    cef_command_line_t* line = kelvarin::cef::new_command_line();
    std::u16string program = u"kelvarin";
    // borrow() only points into program, which must therefore live until init_from_string() has
    // returned.
    cef_string_t program_text = kelvarin::cef::borrow(program);
    line->init_from_string(line, &program_text);
    cef_browser_process_handler_t* handler = nullptr;
    if (app) {
      if (app->on_before_command_line_processing) {
        cef_string_t empty{};
        // The client gets a reference of its own to release. The first one stays here, because the
        // line is read again after the client has changed it.
        app->on_before_command_line_processing(app, &empty, add_ref(line));
      }
      // The getter's reference is kept in Impl as process_handler until shutdown() releases it.
      if (app->get_browser_process_handler) handler = app->get_browser_process_handler(app);
    }
    std::vector<std::string> switches;
    // Read after the client's turn, so its additions are included. A switch "lang" with the value
    // "de" becomes "lang=de", and one without a value is just its name.
    for (auto& [n, v] : kelvarin::cef::command_line_switches(line)) switches.push_back(v.empty() ? n : n + "=" + v);
    release_ref(line);
    bool defer;
    {
      std::lock_guard lock(impl_->mu);
      // Everything context_initialized() relies on is stored before it is called: its work reads
      // process_handler from Impl.
      impl_->switches = std::move(switches);
      impl_->app = app;
      impl_->process_handler = handler;
      impl_->running = true;
      defer = impl_->defer_context;
    }
    // This only posts the event, so on_context_initialized is called from a later message loop
    // pass and not from inside initialize().
    if (!defer) TestBackend(impl_).context_initialized();
    return true;
  }

  void do_message_loop_work() override {
    // Logged before the queued work runs, so that calls made by the handlers follow it in the log.
    impl_->log("cef_do_message_loop_work");
    impl_->run_ui();
  }

  // Browsers are closed first, while the app and its process handler are still held. The remaining
  // pointers are then taken out of Impl under the lock and released outside it, as a last release
  // may run client code. Closing here goes straight to finish_close(), so do_close is not asked
  // and no pump is needed.
  void shutdown() override {
    // Collected first because finish_close() takes the lock itself.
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
      // Swapping empties the lists, so that a waiting callback is released once, either here or by
      // the finish methods.
      images.swap(impl_->images);
      pdfs.swap(impl_->pdfs);
      // Work still queued is dropped without running. It holds shared pointers to the Impl, which
      // would otherwise keep itself alive through its own queue.
      impl_->ui_tasks.clear();
      app = std::exchange(impl_->app, nullptr);
      handler = std::exchange(impl_->process_handler, nullptr);
      impl_->running = false;
      impl_->shut_down = true;
    }
    // Callbacks still waiting are released without being called, so the client hears nothing of
    // those downloads and prints.
    for (auto& i : images) release_ref(i.callback);
    for (auto& p : pdfs) release_ref(p.callback);
    release_ref(handler);
    release_ref(app);
    impl_->io.stop();
  }

  cef_browser_t* create_browser_sync(const cef_window_info_t* window_info, cef_client_t* client,
                                     const cef_string_t* url, const cef_browser_settings_t* settings,
                                     cef_dictionary_value_t* extra_info, cef_request_context_t* context) override {
    // Neither object is used, but their references were handed over with the call and must be
    // released on every path.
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
    // Checked after the lock is gone, since releasing the client may run its destructor. A null
    // client is refused too.
    if (refuse) {
      release_ref(client);
      return nullptr;
    }
    {
      std::lock_guard lock(impl_->mu);
      id = impl_->next_browser++;
      // The new object's first reference belongs to state.browser, and finish_close() gives it up.
      browser = new TBrowser(impl_, id);
      auto& state = impl_->browsers[id];
      state.client = client;
      state.browser = browser;
      auto& r = state.record;
      r.id = id;
      r.initial_url = text;
      // Kept apart because a null address and an empty one both leave initial_url empty.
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
      // browser_arg() takes the lock, so the block above has to end before this call. The
      // reference it adds is the client's to release.
      if (l->on_after_created) l->on_after_created(l, impl_->browser_arg(id));
    });
    // Posted, so the client is first asked for its view at a pump, when it already has the
    // browser. The captures are copies because this call has returned by then.
    impl_->post([impl = impl_, id] { impl->query_view(id); });
    // The caller's own reference, on top of the one in state.browser: the count is 2 here if the
    // client kept none.
    return browser->share();
  }

  cef_cookie_manager_t* global_cookie_manager() override {
    {
      std::lock_guard lock(impl_->mu);
      if (impl_->no_cookie_manager) return nullptr;
    }
    // The caller receives the first reference, and Impl does not remember the manager.
    return (new TCookieManager(impl_))->get();
  }

  void note_call(const std::string& line) override { impl_->log(line); }

  // The pointer leads into Impl's own string, so it holds only until engine_gone() sets another
  // reason. An empty reason counts as none and gives null.
  const char* gone_reason() override {
    std::lock_guard lock(impl_->mu);
    return impl_->gone.empty() ? nullptr : impl_->gone.c_str();
  }

 private:
  // Shared with the test's handles and with posted work, so the records can still be read after
  // the Adapter is destroyed.
  std::shared_ptr<Impl> impl_;
};

}  // namespace

// ---------------------------------------------------------------- handle

TestBackend TestBackend::install() {
  auto impl = std::make_shared<Impl>();
  std::lock_guard lock(registry_mutex());
  // Both slots change under one lock, so nobody sees the new Impl in one and an older one in the
  // other.
  pending_impl() = impl;
  current_impl() = impl;
  return TestBackend(impl);
}

TestBackend TestBackend::current() {
  std::lock_guard lock(registry_mutex());
  return TestBackend(current_impl());
}

// The count covers the whole process, not this back end alone, so a leak shows as a difference
// between two readings.
int64_t TestBackend::live_objects() { return kelvarin::cef::live_layer_objects().load(); }

// Has to be set before initialize(), which reads it once. The test then calls
// context_initialized() itself.
void TestBackend::defer_context_initialized() {
  std::lock_guard lock(impl_->mu);
  impl_->defer_context = true;
}
void TestBackend::fail_initialize() {
  std::lock_guard lock(impl_->mu);
  impl_->fail_init = true;
}
// Read at each creation, so browsers made earlier are not affected.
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
// A plain prefix match: "browser[1].go" counts go_back and go_forward of browser 1, while
// "browser[1" also counts browser[12].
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
// Closed browsers are listed too, because finish_close() keeps their entry.
std::vector<int> TestBackend::browsers() const {
  std::lock_guard lock(impl_->mu);
  std::vector<int> ids;
  for (auto& [id, s] : impl_->browsers) ids.push_back(id);
  return ids;
}
// A copy, which later events do not change. An unknown id gives a default record.
BrowserRecord TestBackend::browser(int id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->browsers.find(id);
  return it == impl_->browsers.end() ? BrowserRecord{} : it->second.record;
}
std::optional<int> TestBackend::browser_id(cef_browser_t* browser) const {
  if (!browser || !browser->get_identifier) return std::nullopt;
  return browser->get_identifier(browser);
}

// Counts the back end's own reference as well, so an open browser nobody else holds reads 1. After
// finish_close() the answer is 0, even if the client still keeps the object.
int64_t TestBackend::browser_references(int id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->browsers.find(id);
  if (it == impl_->browsers.end() || !it->second.browser) return 0;
  return it->second.browser->refs.load();
}

// Goes through the C entry point as the browser does, not directly to Impl.
void TestBackend::pump() { cef_do_message_loop_work(); }

void TestBackend::context_initialized() {
  // The work holds the Impl and not this handle, which may be a temporary, as it is in
  // initialize().
  auto impl = impl_;
  impl->post([impl] {
    cef_browser_process_handler_t* h;
    {
      std::lock_guard lock(impl->mu);
      // A reference of its own, taken under the lock, keeps the handler alive during the call
      // without holding the lock. It is null when the app gave no handler, which the lines below
      // allow for.
      h = add_ref(impl->process_handler);
    }
    if (h && h->on_context_initialized) h->on_context_initialized(h);
    release_ref(h);
  });
}

void TestBackend::schedule_pump_work(int64_t delay_ms) {
  auto impl = impl_;
  // Capturing by reference relies on run_and_wait() not returning before the work has run. Posted
  // work has to copy instead.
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

// Empty while nothing is stored under the ticket, which keeps "not answered" apart from an answer
// of 0.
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

// Null once the browser has closed. Otherwise the caller owns the added reference.
cef_browser_t* TestBackend::browser_ref(int id) { return impl_->browser_arg(id); }
// This and the makers below return a new object with its first reference, since get() adds none.
// The test must release it or pass it to a slot that does.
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
cef_process_message_t* TestBackend::make_process_message() { return (new TOpaque<cef_process_message_t>)->get(); }
cef_drag_data_t* TestBackend::make_drag_data() { return (new TOpaque<cef_drag_data_t>)->get(); }
cef_dictionary_value_t* TestBackend::make_dictionary() { return (new TOpaque<cef_dictionary_value_t>)->get(); }
cef_request_context_t* TestBackend::make_request_context() { return (new TOpaque<cef_request_context_t>)->get(); }

}  // namespace kelvarin::cef::testing

namespace kelvarin::cef {

// Exchanging the pending Impl for null means that a second call does not get the same one. With
// nothing installed, only the exact value "test" in the environment selects this back end, and
// otherwise the result is null.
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
    // Published as current only, since it is already being taken, so that TestBackend::current()
    // works without an install().
    testing::current_impl() = impl;
  }
  return std::make_unique<Adapter>(std::move(impl));
}

// Reaches the log only between install() and the taking of the back end, and a line is dropped
// when nothing is pending. The shared pointer is copied so that logging happens outside the
// registry lock.
void note_call_before_initialize(const std::string& line) {
  std::shared_ptr<testing::Impl> impl;
  {
    std::lock_guard lock(testing::registry_mutex());
    impl = testing::pending_impl();
  }
  if (impl) impl->log(line);
}

}  // namespace kelvarin::cef
