/*
 * Decides whether a command has to be held back during engine start. The dispatcher resolves a
 * Navigate's text first, then asks engine_starting, and only if that holds asks waits_for_engine
 * with the same resolution.
 */
#include "commands/engine_wait.h"

#include "kelvarin/base/url.h"
#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::app {
NavigationTarget resolve_navigation(std::string_view text) {
  if (search::is_games_address(text)) return GamesPage{};
  return search::resolve_input(text);
}

// An engine that exists ends the wait, even if a launch or pending start is still recorded.
bool engine_starting(const BrowserApp& app) { return !app.engine && (app.arrival.launch || app.arrival.pending_start); }

bool waits_for_engine(const BrowserApp& app, EngineWait wait, const std::optional<NavigationTarget>& target) {
  switch (wait) {
    case EngineWait::Never: return false;
    case EngineWait::Always: return true;
    // Back and forward between internal pages are the window's own steps.
    case EngineWait::OnWebPage: return base::shows_web_page(tabs::active_tab(app.profile.tabs).address);
    case EngineWait::OnWebOrGames: break;
  }
  if (!target) return false;
  // The games page must be ruled out first, since std::get throws when the variant holds the other
  // type.
  if (std::holds_alternative<GamesPage>(*target)) return true;
  return std::holds_alternative<search::WebAddress>(std::get<search::ResolvedInput>(*target));
}

}  // namespace kelvarin::app
