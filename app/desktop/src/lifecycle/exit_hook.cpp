#include "lifecycle/exit_hook.h"

#include "events/page_events.h"
#include "kelvarin/core/profile_database.h"
#include "kelvarin/engine/tab_operations.h"

namespace kelvarin::app {

void on_app_exit(BrowserApp& app) {
  // A vault job still waiting for the login password is answered "cancelled".
  app.vault.prompt->close();
  const core::Settings& s = app.profile.settings;
  const std::optional<std::filesystem::path> folder = app.profile.folder;
  ExitClears owed = exit_clears_of(s);
  // Written first, so a crash or a kill part-way still clears at the next start.
  if (folder && owed.any()) write_exit_clears(*folder, owed);

  if (owed.history && core::clear_history(app.profile.database)) owed.history = false;
  bool cookies_confirmed = false;
  if (app.engine) {
    if (owed.cache) (void)engine::clear_browser_cache(*app.engine);
    if (owed.cookies) cookies_confirmed = delete_cookies_awaited(kCookieClearBudget);
  }

  flush_history_titles(app);
  core::save_session(app.profile);
  core::save_settings(app.profile);

  if (!folder) return;  // a private window's engine keeps nothing on disk
  if (owed.cache || owed.cookies) {
    // The cache request is never answered, and a confirmed cookie deletion
    // may still sit unwritten in the engine: stop it now, then take its
    // files away.
    app.engine.reset();
    const std::filesystem::path engine_folder = *folder / "engine";
    if (owed.cache && remove_engine_cache_files(engine_folder)) owed.cache = false;
    const bool files_gone = owed.cookies && remove_engine_cookie_files(engine_folder);
    if (owed.cookies && (files_gone || cookies_confirmed)) owed.cookies = false;
  }
  write_exit_clears(*folder, owed);
}

}  // namespace kelvarin::app
