// Starting the engine in the browser process, the helper-process check that
// precedes everything, and the shutdown when the engine's handle goes.
// UI thread; the two process-wide values have a lock each.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "kelvarin/engine/engine.h"
#include "kelvarin/engine/handlers.h"

namespace kelvarin::engine {
namespace {

using namespace std::chrono_literals;

// Brings Chromium up, hands out the engine that owns it, and takes it down again. A launch
// prepares the cache folder, a DevTools port and the settings, then initializes CEF; polling pumps
// the message loop until the context is ready and turns the launch handle into an engine handle.
// Both handles shut Chromium down when dropped, so the change from one to the other must release
// the first without running its deleter. The language is a process-wide value that a launch reads
// once, so it has to be set before.
std::mutex g_language_mutex;
std::string g_language;  // guarded by g_language_mutex; any thread

// A free loopback port at this moment, for the engine's DevTools list; 0
// when none can be had (the engine then has no DevTools views).
uint16_t reserve_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel choose; getsockname then reads the choice back. The socket is closed
  // before returning, because Chromium has to bind the same port itself.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0) {
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

std::vector<std::string> folder_texts(const std::vector<std::filesystem::path>& folders) {
  std::vector<std::string> out;
  for (const auto& f : folders) out.push_back(f.string());
  return out;
}

bool has_switch(cef_command_line_t* line, std::string_view name) {
  if (!line || !line->has_switch) return false;
  CefText text = to_cef_text(name);
  return line->has_switch(line, text.get()) != 0;
}

}  // namespace

// Has to run early in main: in a helper process cef_execute_process does that helper's whole work
// and returns when it ends. In the browser process it returns -1 at once.
SubprocessResult run_engine_subprocess(const std::vector<std::string>& arguments) {
  // Selects the CEF API version, so it comes before the other CEF calls; launch_engine does the
  // same.
  cef_api_hash(KELVARIN_CEF_API_VERSION, 0);
  auto [made, line] = build_command_line(arguments);
  if (!made) return {};
  SubprocessResult result;
  result.is_helper = has_switch(line.get(), "type");
  auto app = new_engine_app(EngineAppData{});
  cef_main_args_t args{};
  const int code = cef_execute_process(&args, app.release(), nullptr);
  // The -1 of the browser process becomes 0, so callers tell the two kinds of process apart by
  // is_helper, not by the exit code.
  result.exit_code = code > 0 ? code : 0;
  return result;
}

void set_engine_language(std::string code) {
  std::lock_guard lock(g_language_mutex);
  g_language = std::move(code);
}

std::string engine_language() {
  std::lock_guard lock(g_language_mutex);
  return g_language;
}

// Gives a locale for the listed codes alone; others yield an empty text, even where
// accept_language_list knows them. So "sa" has no locale here but still asks sites for Hindi.
std::string engine_locale(std::string_view code) {
  for (std::string_view c : {"hi", "bn", "gu", "kn", "ml", "mr", "ta", "te", "ur"})
    if (code == c) return std::string(code);
  return {};
}

// The first code of a row need not be the language asked for: "kok" gives
// "mr-IN,mr,en-IN,en-US,en". A code in no row gets the English tail alone.
std::string accept_language_list(std::string_view code) {
  struct Row {
    std::initializer_list<std::string_view> codes;
    std::string_view list;
  };
  static const Row rows[] = {
      {{"hi", "sa", "mai", "doi", "brx"}, "hi-IN,hi"},
      {{"bn"}, "bn-IN,bn,bn-BD"},
      {{"mr", "kok"}, "mr-IN,mr"},
      {{"ta"}, "ta-IN,ta"},
      {{"te"}, "te-IN,te"},
      {{"gu"}, "gu-IN,gu"},
      {{"kn"}, "kn-IN,kn"},
      {{"ml"}, "ml-IN,ml"},
      {{"pa"}, "pa-IN,pa"},
      {{"or"}, "or-IN,or"},
      {{"as"}, "as-IN,as"},
      {{"ur", "ks", "sd"}, "ur-IN,ur-PK,ur"},
      {{"ne"}, "ne-NP,ne,ne-IN"},
      {{"mni"}, "mni-IN,mni"},
      {{"sat"}, "sat-IN,sat"},
  };
  constexpr std::string_view kTail = "en-IN,en-US,en";
  for (const Row& row : rows)
    for (std::string_view c : row.codes)
      if (c == code) return std::string(row.list) + "," + std::string(kTail);
  return std::string(kTail);
}

// The blocking way to start; a caller that must keep drawing uses launch_engine and then
// poll_engine_start once per frame.
std::expected<EngineHandle, std::string> start_engine(EngineStart start) {
  return finish_engine_start(launch_engine(std::move(start)));
}

std::expected<LaunchHandle, std::string> launch_engine(EngineStart start) {
  // Taken before any work, so the 15 s limit in poll_engine_start also counts the initialization
  // below.
  const SteadyTime launched_at = std::chrono::steady_clock::now();
  cef_api_hash(KELVARIN_CEF_API_VERSION, 0);
  auto shared = std::make_shared<EngineShared>();
  // Activity markers need a log; a window without one gets the in-memory kind.
  shared->log = start.log ? start.log : start_diagnostics(std::nullopt);
  shared->repaint = std::move(start.repaint);
  shared->privacy = start.privacy;

  // Without a profile folder both cache paths stay empty, and CEF then keeps its browsing data in
  // memory.
  std::optional<std::filesystem::path> cache_folder;
  std::string cache_text;
  if (start.profile_folder) {
    cache_folder = *start.profile_folder / "engine";
    std::error_code ec;
    std::filesystem::create_directories(*cache_folder, ec);
    if (ec || !std::filesystem::is_directory(*cache_folder))
      return std::unexpected("Could not create the browser cache");
    cache_text = cache_folder->string();
  }

  const uint16_t port = reserve_loopback_port();
  const std::string language = engine_language();

  EngineSettings settings;
  // Chromium keeps its sandbox; only a root process cannot have one.
  settings.no_sandbox = ::geteuid() == 0 ? 1 : 0;
  // No thread of Chromium's own runs the UI loop: work advances when this process calls
  // cef_do_message_loop_work, as the poll, the tick and the shutdown do.
  settings.multi_threaded_message_loop = 0;
  settings.external_message_pump = 1;
  settings.windowless_rendering_enabled = 1;
  settings.command_line_args_disabled = 0;
  settings.cache_path = cache_text;
  settings.root_cache_path = cache_text;
  settings.persist_session_cookies = 1;
  settings.user_agent = std::string(kEngineUserAgent);
  settings.locale = engine_locale(language);
  settings.log_severity = LOGSEVERITY_WARNING;
  settings.log_items = 0;
  // The same number is kept in the launch and later in the engine, where 0 makes
  // open_devtools_view return at once.
  settings.remote_debugging_port = port;
  settings.background_color = 0;
  settings.accept_language_list = accept_language_list(language);

  std::vector<std::string> folders = folder_texts(start.extension_folders);
  // Each folder by itself: a comma-joined switch could not carry a path
  // that holds a comma.
  std::vector<const char*> folder_pointers;
  // These pointers borrow from the strings in folders, so that vector must not grow or change once
  // they are taken.
  for (const std::string& folder : folders) folder_pointers.push_back(folder.c_str());
  kelvarin_cef_set_extension_folders(folder_pointers.data(), folder_pointers.size());
  auto app = new_engine_app(EngineAppData{std::move(folders), shared, port});
  cef_main_args_t args{};
  if (initialize_cef(&args, &settings, app.get(), nullptr) != 1)
    return std::unexpected("Chromium could not initialize");
  return LaunchHandle(new LaunchedEngine{std::move(shared), port, std::move(cache_folder), launched_at});
}

// Deleter of a launch handle. It runs on a drop or reset, but not after release(), which is how a
// successful start keeps Chromium running.
void LaunchShutdown::operator()(LaunchedEngine* launched) const {
  if (!launched) return;
  // Given up before Chromium was ready (the window closed, or too slow).
  cef_shutdown();
  delete launched;
}

// One step of the wait, with three outcomes: nullopt means call again, an error means the launch
// is over, and a handle is the running engine. After an error the launch is empty, so a further
// call fails at the first check.
std::optional<std::expected<EngineHandle, std::string>> poll_engine_start(LaunchHandle& launch) {
  if (!launch) return std::unexpected(std::string("Chromium could not initialize"));
  // Pumped before the flag is read, since startup makes no progress without it.
  cef_do_message_loop_work();
  if (!launch->shared->context_ready.load()) {
    // Chromium that died at its start says why at once, not after the wait.
    if (const char* gone = kelvarin_cef_engine_gone()) {
      // The text is copied before the reset shuts Chromium down, so the message does not depend on
      // the layer's pointer afterwards.
      std::string why = std::string("Chromium did not start (") + gone + ")";
      launch.reset();
      return std::unexpected(std::move(why));
    }
    if (std::chrono::steady_clock::now() - launch->launched_at <= 15s) return std::nullopt;
    launch.reset();  // shuts Chromium down
    return std::unexpected(std::string("Chromium did not finish starting"));
  }
  // Ready: the launch becomes the engine, and Chromium stays up.
  const std::unique_ptr<LaunchedEngine> launched(launch.release());
  // The launch now sits in a plain unique_ptr, which frees the struct without calling
  // cef_shutdown.
  std::shared_ptr<EngineShared> shared = std::move(launched->shared);
  if (const char* source = kelvarin_cef_frame_source(); source && *source)
    write_stability_line(*shared->log, std::string("Frame source: ") + source);

  // From here the engine's own deleter is responsible for the shutdown.
  EngineHandle engine(new Engine);
  engine->started_at = std::chrono::steady_clock::now();
  engine->shared = std::move(shared);
  engine->devtools_port = launched->devtools_port;
  engine->cache_folder = launched->cache_folder;
  if (const char* product = kelvarin_cef_engine_product(); product) engine->product = product;
  // A clear that found no page before the last shutdown runs with the
  // first page of this run.
  if (engine->cache_folder && std::filesystem::exists(*engine->cache_folder / kCacheClearMarker))
    engine->clear_cache_pending = true;
  return engine;
}

std::expected<EngineHandle, std::string> finish_engine_start(std::expected<LaunchHandle, std::string> launched) {
  // A failed launch passes its error on; there is nothing to poll.
  if (!launched) return std::unexpected(launched.error());
  for (;;) {
    if (auto done = poll_engine_start(*launched)) return std::move(*done);
    std::this_thread::sleep_for(5ms);
  }
}

// The order matters: close the browsers, drop the references to them, pump until they are gone,
// and only then shut CEF down.
void shutdown_engine(Engine& engine) {
  auto browsers = std::move(engine.browsers);
  // A moved-from map has no guaranteed content; clearing it makes sure that code run during the
  // closing finds no browsers here.
  engine.browsers.clear();
  for (auto& [key, entry] : browsers) {
    if (!entry.browser || !entry.browser->get_host) continue;
    auto host = CefPtr<cef_browser_host_t>::adopt(entry.browser->get_host(entry.browser.get()));
    // The 1 forces the close, so a page's unload prompt cannot hold it up.
    if (host && host->close_browser) host->close_browser(host.get(), 1);
  }
  browsers.clear();
  if (engine.shared) {
    const auto waited_from = std::chrono::steady_clock::now();
    // Closing finishes inside the message loop, so the wait has to pump. After 3 s it gives up, so
    // a browser that never reports its end cannot hang the exit.
    while (engine.shared->live_browsers.load() != 0) {
      if (std::chrono::steady_clock::now() - waited_from >= 3s) break;
      cef_do_message_loop_work();
      std::this_thread::sleep_for(5ms);
    }
  }
  cef_shutdown();
  // The user asked for a clear no page could run: the next start runs it.
  if (engine.clear_cache_pending && engine.cache_folder) {
    // The content does not matter: poll_engine_start tests only that the file exists.
    std::ofstream(*engine.cache_folder / kCacheClearMarker) << "1\n";
  }
  engine.last_reload.clear();
  engine.pending_devtools.clear();
  engine.shared.reset();
}

void EngineShutdown::operator()(Engine* engine) const {
  if (!engine) return;
  shutdown_engine(*engine);
  delete engine;
}

std::vector<ExtensionOutcome> extension_outcomes(std::size_t count) {
  std::vector<ExtensionOutcome> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const char* text = nullptr;
    const int state = kelvarin_cef_extension_outcome(i, &text);
    // A negative state leaves the default entry in place, so the result still has count entries
    // and index i stays extension i. States 1, 0 and -1 give a loaded entry, one not loaded with
    // its text, and an untouched one.
    if (state < 0) continue;
    out[i].loaded = state == 1;
    out[i].text = text ? text : "";
  }
  return out;
}

unsigned extension_outcomes_version() { return kelvarin_cef_extension_outcomes_version(); }

}  // namespace kelvarin::engine
