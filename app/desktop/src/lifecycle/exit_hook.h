// The exit hook: the clear-on-exit settings, then the history titles, the
// session and the settings. A clear is owed (written down) before it starts
// and crossed off only once it is known to be done, so no clear is silently
// lost when the engine never ran, had no page, or did not answer. UI thread.
#pragma once

#include "commands/exit_clears.h"
#include "state/browser_app.h"

namespace kelvarin::app {

void on_app_exit(BrowserApp& app);

}  // namespace kelvarin::app
