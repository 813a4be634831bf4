// The engine's arrival: the window draws from its first frame while Chromium
// starts beside it. Each frame asks the launch once, without waiting; the
// moment the engine is there the window takes it, asks for the start
// address (or the restored tab) and then runs the commands that waited.
// UI thread only.
#pragma once

#include <expected>
#include <string>

#include "state/browser_app.h"

namespace kelvarin::app {

// The frame's step: one look at the launch; takes the engine when it came.
void poll_engine_launch(BrowserApp& app);

// The end of any start: the engine stored and shown the start page, or the
// window left up with browsing disabled. `deferred`: the extensions' start,
// whose notice goes and which clears no cache.
void take_engine_start(BrowserApp& app, std::expected<engine::EngineHandle, std::string> started, bool deferred);

}  // namespace kelvarin::app
