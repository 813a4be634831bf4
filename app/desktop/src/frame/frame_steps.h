// The frame update's periodic steps between the engine pass and the
// window body, and the page-area and popup steps after it. Each runs on the
// UI thread from run_frame, in the order run_frame lists.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "frame/application.h"

namespace kelvarin::app {

// ---- site facts of the active tab ----
// Security facts at most every 600 ms and the connection indicator;
// returns the active tab's request counters for this frame.
privacy::PageRequestStats refresh_site_facts(BrowserApp& app, TimePoint now);
// Starts one spam check per new site and copies the cached verdict.
void spam_check_step(BrowserApp& app, TimePoint now);
// What is sent and cached for the spam check: the site only (scheme, host,
// port); none for addresses that must not leave the browser.
std::optional<std::string> spam_site_key(std::string_view address);
// RecheckSpam: the active site's verdict is forgotten and asked again.
void forget_site_spam_verdict(BrowserApp& app);
// 0 none, 1 secure, 2 secure with a problem, 3 not secure.
std::uint8_t connection_indicator(std::string_view address, const std::optional<engine::SecuritySummary>& facts);

// ---- textures and the load progress line ----
// Page textures of other tabs, context menus of other tabs and favicons of
// closed tabs go; returns the active tab's load progress (0..1) if shown.
std::optional<float> tab_textures_and_progress(BrowserApp& app, TimePoint now);
std::optional<float> load_progress_value(const LoadProgress& progress, TimePoint created_at, TimePoint now);

// ---- extension views ----
void rebuild_extension_views(BrowserApp& app);
void keep_extension_popup_record(BrowserApp& app);

// ---- restart ----
// Readies this program's start again (restart_launch) and asks the window
// to close; a program that cannot be started keeps the window open and says
// so in the status line. Returns whether the window was asked to close.
bool restart_step(BrowserApp& app, FrameContext& frame);
// The end of the window's run: the exit hook, the app torn down (the engine
// stopped, the profile lock let go), then the restart asked for, if any, in
// a session of its own.
std::expected<void, std::string> close_app(std::unique_ptr<BrowserApp>& app);

// ---- prompts of the active tab ----
void pick_permission_prompt(BrowserApp& app);
void pick_selection_and_popup_prompts(BrowserApp& app);
// Every open tab's warning into `ui`; warnings of closed tabs are dropped.
void show_page_warnings(UiState& ui, BrowserApp& app);
// OpenBlockedPopup (open) and DismissBlockedPopup: the active tab's first
// blocked popup leaves the list, opened in a new tab or dropped.
void open_blocked_popup(BrowserApp& app, bool open);

// ---- page area, DevTools, the extension popup and popup windows ----
struct PageLayout {
  PageRect page;
  std::optional<PageRect> devtools;  // docked DevTools
  float devtools_width = 0, devtools_height = 0;
};
PageLayout page_layout(PageRect area, bool has_devtools, std::uint8_t dock);
// The floating DevTools panel's default size for a page area.
ImVec2 floating_devtools_size(PageRect area);
void page_area_step(BrowserApp& app, const UiFrameOutput& out, FrameContext& frame);
// The extension popup's top-left corner under its button.
ImVec2 extension_popup_position(const float size[2], ButtonRect anchor, float window_right);
void extension_popup_step(BrowserApp& app, FrameContext& frame);
void popup_windows_step(BrowserApp& app, FrameContext& frame);
// Removes the popup windows whose keys are listed: their browsers go and
// their textures are released next frame.
void close_popup_windows(BrowserApp& app, const std::vector<std::uint64_t>& keys);

}  // namespace kelvarin::app
