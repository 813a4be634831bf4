// Whether a command given while Chromium still starts waits for it. Each
// kind says which wait it has beside its fields (ui_command.h); this reads
// that wait against the window as it is now. UI thread.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "state/browser_app.h"
#include "kelvarin/search/input_resolution.h"

namespace kelvarin::app {

// The built-in games page, which the engine shows from our own HTML.
struct GamesPage {};
// What a Navigate's text asks for, resolved once for its wait and its run.
using NavigationTarget = std::variant<GamesPage, search::ResolvedInput>;
NavigationTarget resolve_navigation(std::string_view text);

// While Chromium starts (launched by create_app, or the start deferred for
// extensions): nothing of the window may count on the engine yet.
bool engine_starting(const BrowserApp& app);

// `target` is the Navigate's resolution, absent for any other kind.
bool waits_for_engine(const BrowserApp& app, EngineWait wait, const std::optional<NavigationTarget>& target);

}  // namespace kelvarin::app
