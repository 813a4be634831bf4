// Back and Forward through everything a tab showed: the page engine's own
// history between web pages, and the tab's steps into and out of the
// viewers and internal pages, which the engine never sees. UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::app {

struct BrowserApp;

// The web address the tab's page browser shows now, if it has one.
std::optional<std::string> page_browser_address(BrowserApp& app, std::uint64_t tab);
// The tab moved from `from` (shown under `from_title`) to its present
// address by the browser's doing.
void note_tab_step(BrowserApp& app, std::uint64_t tab, std::string_view from, std::string_view from_title);
// The engine reported that the web page of `tab` moved from `from` to `to`.
void note_engine_move(BrowserApp& app, std::uint64_t tab, std::string_view from, std::string_view to);
// Back (or Forward) on the active tab: the engine's step while the tab
// shows a web page that has one, else the tab's own.
void step_active_tab(BrowserApp& app, bool back);

}  // namespace kelvarin::app
