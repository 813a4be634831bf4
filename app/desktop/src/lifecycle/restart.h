// The end of a window's run and the restart it asked for. UI thread.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "state/browser_app.h"

namespace kelvarin::app {

// The end of the window's run: the exit hook, the app torn down (the engine
// stopped, the profile lock let go), then the restart asked for, if any, in
// a session of its own.
std::expected<void, std::string> close_app(std::unique_ptr<BrowserApp>& app);

}  // namespace kelvarin::app
