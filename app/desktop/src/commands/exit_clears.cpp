// The clears owed at exit that must not be lost: the marker in the profile
// folder, written before a clear starts and crossed off only once it is
// known to be done; the engine's cache and cookie files removed from disk
// after the engine has stopped; the cookie deletion awaited within a short
// budget; and at start, the clears an earlier run could not finish.
#include "commands/exit_clears.h"

#include <atomic>
#include <memory>
#include <thread>

#include "state/browser_app.h"
#include "kelvarin/base/files.h"
#include "kelvarin/core/profile_database.h"
#include "kelvarin/engine/cef_binding.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/engine/tab_operations.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

// Chromium's own layout inside its user-data folder.
constexpr std::string_view kCacheFolders[] = {"Default/Cache", "Default/Code Cache", "Default/GPUCache",
                                              "GrShaderCache", "GraphiteDawnCache",  "ShaderCache"};
constexpr std::string_view kCookieFiles[] = {"Default/Cookies",
                                             "Default/Cookies-journal",
                                             "Default/Network/Cookies",
                                             "Default/Network/Cookies-journal",
                                             "Default/Safe Browsing Cookies",
                                             "Default/Safe Browsing Cookies-journal"};

bool remove_all_of(const std::filesystem::path& folder, std::span<const std::string_view> names) {
  bool gone = true;
  for (std::string_view name : names) {
    std::error_code ec;
    // remove_all takes a link itself away, never what it points at.
    std::filesystem::remove_all(folder / name, ec);
    if (ec || std::filesystem::symlink_status(folder / name, ec).type() != std::filesystem::file_type::not_found)
      gone = false;
  }
  return gone;
}

// A one-shot callback for the cookie manager: the flag is raised on the UI
// thread inside the message-loop pump.
struct CookiesDeleted {
  cef_delete_cookies_callback_t cef{};
  std::atomic<int> refs{1};
  std::shared_ptr<std::atomic<bool>> done;

  static CookiesDeleted* from(cef_base_ref_counted_t* base) { return reinterpret_cast<CookiesDeleted*>(base); }
  explicit CookiesDeleted(std::shared_ptr<std::atomic<bool>> flag) : done(std::move(flag)) {
    cef.base.size = sizeof cef;
    cef.base.add_ref = [](cef_base_ref_counted_t* self) { from(self)->refs.fetch_add(1); };
    cef.base.release = [](cef_base_ref_counted_t* self) {
      if (from(self)->refs.fetch_sub(1) != 1) return 0;
      delete from(self);
      return 1;
    };
    cef.base.has_one_ref = [](cef_base_ref_counted_t* self) { return from(self)->refs.load() == 1 ? 1 : 0; };
    cef.base.has_at_least_one_ref = [](cef_base_ref_counted_t* self) { return from(self)->refs.load() >= 1 ? 1 : 0; };
    cef.on_complete = [](cef_delete_cookies_callback_t* self, int) { from(&self->base)->done->store(true); };
  }
};
static_assert(offsetof(CookiesDeleted, cef) == 0);

}  // namespace

// Asks the engine to delete every cookie and pumps it until it says so, or
// the budget is spent. True when the deletion was confirmed.
bool delete_cookies_awaited(std::chrono::milliseconds budget) {
  auto manager = engine::CefPtr<cef_cookie_manager_t>::adopt(cef_cookie_manager_get_global_manager(nullptr));
  if (!manager || !manager->delete_cookies) return false;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto* callback = new CookiesDeleted(done);
  // The call's reference goes to the manager.
  if (manager->delete_cookies(manager.get(), nullptr, nullptr, &callback->cef) == 0) return false;
  const auto until = std::chrono::steady_clock::now() + budget;
  while (!done->load() && std::chrono::steady_clock::now() < until) {
    cef_do_message_loop_work();
    std::this_thread::sleep_for(5ms);
  }
  return done->load();
}

ExitClears read_exit_clears(const std::filesystem::path& profile_folder) {
  ExitClears owed;
  auto text = base::read_file(profile_folder / kExitClearMarker, 4096);
  if (!text) return owed;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    owed.history = owed.history || line == "history";
    owed.cache = owed.cache || line == "cache";
    owed.cookies = owed.cookies || line == "cookies";
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return owed;
}

void write_exit_clears(const std::filesystem::path& profile_folder, ExitClears owed) {
  const std::filesystem::path marker = profile_folder / kExitClearMarker;
  if (!owed.any()) {
    std::error_code ec;
    std::filesystem::remove(marker, ec);
    return;
  }
  std::string text;
  if (owed.history) text += "history\n";
  if (owed.cache) text += "cache\n";
  if (owed.cookies) text += "cookies\n";
  (void)base::write_file_atomic(marker, text);
}

bool remove_engine_cache_files(const std::filesystem::path& engine_folder) {
  const bool gone = remove_all_of(engine_folder, kCacheFolders);
  // The engine's own note of a clear still to run is moot once the files are gone.
  if (gone) {
    std::error_code ec;
    std::filesystem::remove(engine_folder / engine::kCacheClearMarker, ec);
  }
  return gone;
}

bool remove_engine_cookie_files(const std::filesystem::path& engine_folder) {
  return remove_all_of(engine_folder, kCookieFiles);
}

void finish_owed_exit_clears(core::Profile& profile) {
  if (!profile.folder) return;
  ExitClears owed = read_exit_clears(*profile.folder);
  if (!owed.any()) return;
  const std::filesystem::path engine_folder = *profile.folder / "engine";
  if (owed.history && core::clear_history(profile.database)) owed.history = false;
  if (owed.cache && remove_engine_cache_files(engine_folder)) owed.cache = false;
  if (owed.cookies && remove_engine_cookie_files(engine_folder)) owed.cookies = false;
  write_exit_clears(*profile.folder, owed);
}

ExitClears exit_clears_of(const core::Settings& s) {
  // The engine's disk caches are keyed by address: the history does not go
  // while they keep it.
  return {s.clear_history_on_exit, s.clear_cache_on_exit || s.clear_history_on_exit, s.clear_cookies_on_exit};
}

void keep_exit_clears_marked(BrowserApp& app) {
  if (!app.profile.folder) return;
  const ExitClears chosen = exit_clears_of(app.profile.settings);
  const ExitClears wanted{app.data.exit_clears_left.history || chosen.history,
                          app.data.exit_clears_left.cache || chosen.cache,
                          app.data.exit_clears_left.cookies || chosen.cookies};
  if (wanted == app.data.exit_clears_marked) return;
  write_exit_clears(*app.profile.folder, wanted);
  app.data.exit_clears_marked = wanted;
}

}  // namespace kelvarin::app
