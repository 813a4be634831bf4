// clear_cached_files and clear_cookies: through the running engine, else on
// its files at rest.
#include "commands/browsing_data_clears.h"

#include "frame/application.h"
#include "lifecycle/exit_hook.h"
#include "kelvarin/engine/tab_operations.h"

namespace kelvarin::app {
namespace {

constexpr std::string_view kCacheCleared = "Cached website files cleared.";
constexpr std::string_view kCookiesCleared = "Cookies cleared. You will be signed out of websites.";

void set_status(BrowserApp& app, std::string_view text) { app.profile.status = std::string(text); }

}  // namespace

void clear_cached_files(BrowserApp& app) {
  if (app.engine) {
    if (engine::clear_browser_cache(*app.engine) == engine::CacheClear::Cleared) return set_status(app, kCacheCleared);
    // No page could run it yet: the engine runs it with its first page, and
    // only then is it true to say so.
    app.cache_clear_awaited = true;
    return;
  }
  // A private window's engine keeps nothing on disk.
  if (!app.profile.folder) return;
  set_status(app, remove_engine_cache_files(*app.profile.folder / "engine")
                      ? kCacheCleared
                      : std::string_view("Cached website files could not be cleared."));
}

void report_awaited_cache_clear(BrowserApp& app) {
  if (!app.cache_clear_awaited) return;
  if (!app.engine) {
    // The engine is gone; its marker file carries the clear to the next start.
    app.cache_clear_awaited = false;
    return;
  }
  if (app.engine->clear_cache_pending) return;
  app.cache_clear_awaited = false;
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

}  // namespace kelvarin::app
