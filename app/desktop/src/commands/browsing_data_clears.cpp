// clear_cached_files, clear_cookies and the cache clear that follows a
// history clear: through the running engine, else on its files at rest.
#include "commands/browsing_data_clears.h"

#include "commands/commands.h"
#include "events/page_events.h"
#include "events/page_dialogs.h"
#include "events/tab_steps.h"
#include "views/address_text.h"
#include "views/site_facts.h"
#include "views/extension_views.h"
#include "views/vault_views.h"
#include "jobs/extension_jobs.h"
#include "jobs/filter_refresh.h"
#include "jobs/scan_jobs.h"
#include "jobs/vault_jobs.h"
#include "commands/system_commands.h"
#include "commands/exit_clears.h"
#include "kelvarin/base/files.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/engine/tab_operations.h"

namespace kelvarin::app {
namespace {

constexpr std::string_view kCacheCleared = "Cached website files cleared.";
constexpr std::string_view kCookiesCleared = "Cookies cleared. You will be signed out of websites.";

void set_status(BrowserApp& app, std::string_view text) { app.profile.status = std::string(text); }

// The entry files of the engine's disk caches, each keyed by its address;
// their folders and indexes (hashes only) stay for the running cache.
bool remove_engine_cache_entries(const std::filesystem::path& engine_folder) {
  namespace fs = std::filesystem;
  bool gone = true;
  for (std::string_view name : {"Default/Cache/Cache_Data", "Default/Code Cache/js", "Default/Code Cache/wasm"}) {
    std::error_code ec;
    fs::directory_iterator it(engine_folder / name, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const std::string file = it->path().filename().string();
      std::error_code kind;
      if (file == "index" || !it->is_regular_file(kind) || it->is_symlink(kind)) continue;
      std::error_code removed;
      if (!fs::remove(it->path(), removed) && removed) gone = false;
    }
  }
  return gone;
}

}  // namespace

void clear_cached_files(BrowserApp& app) {
  if (app.engine) {
    if (engine::clear_browser_cache(*app.engine) == engine::CacheClear::Cleared) return set_status(app, kCacheCleared);
    // No page could run it yet: the engine runs it with its first page, and
    // only then is it true to say so.
    app.data.cache_clear_awaited = true;
    return;
  }
  // A private window's engine keeps nothing on disk.
  if (!app.profile.folder) return;
  set_status(app, remove_engine_cache_files(*app.profile.folder / "engine")
                      ? kCacheCleared
                      : std::string_view("Cached website files could not be cleared."));
}

void report_awaited_cache_clear(BrowserApp& app) {
  if (!app.data.cache_clear_awaited) return;
  if (!app.engine) {
    // The engine is gone; its marker file carries the clear to the next start.
    app.data.cache_clear_awaited = false;
    return;
  }
  if (app.engine->clear_cache_pending) return;
  app.data.cache_clear_awaited = false;
  set_status(app, kCacheCleared);
}

void clear_cookies(BrowserApp& app) {
  if (app.engine) {
    engine::delete_all_cookies(*app.engine);
    return set_status(app, kCookiesCleared);
  }
  if (!app.profile.folder) return;
  set_status(app, remove_engine_cookie_files(*app.profile.folder / "engine")
                      ? kCookiesCleared
                      : std::string_view("Cookies could not be cleared."));
}

void clear_cache_with_history(BrowserApp& app) {
  if (app.engine) {
    // Without a page the engine keeps the clear for its first page, which
    // may never come. With no page nothing reads or writes its cache, so the
    // entries go from disk now; its folders and hash-only indexes stay for
    // the running cache, which takes a missing entry for a miss.
    if (engine::clear_browser_cache(*app.engine) == engine::CacheClear::Pending && app.profile.folder)
      (void)remove_engine_cache_entries(*app.profile.folder / "engine");
    return;
  }
  if (!app.profile.folder) return;
  const std::filesystem::path engine_folder = *app.profile.folder / "engine";
  if (app.arrival.launch) {
    // Its files are in use: the engine reads this note when it is up.
    std::error_code ec;
    std::filesystem::create_directories(engine_folder, ec);
    (void)base::write_file_atomic(engine_folder / engine::kCacheClearMarker, "1\n");
    return;
  }
  (void)remove_engine_cache_files(engine_folder);
}

void follow_history_page_clear(BrowserApp& app) {
  if (!app.ui.pages.history_cleared) return;
  app.ui.pages.history_cleared = false;
  clear_cache_with_history(app);
}

}  // namespace kelvarin::app
