// The commands group of the application core: the dispatcher of the
// screens' commands, their families and the data clears. It sits above
// events, views, jobs, state and common and includes nothing of the frame
// or the lifecycle; dispatch_command itself is declared with BrowserApp so
// that the groups below can hand the window a command. UI thread.
#pragma once

#include "state/browser_app.h"

namespace kelvarin::app {

// The active tab's page in the engine, loaded when it has none.
void sync_active_tab(BrowserApp& app);
void handle_download_action(BrowserApp& app, DownloadAction action);
void handle_extension_action(BrowserApp& app, ExtensionAction action);

}  // namespace kelvarin::app
