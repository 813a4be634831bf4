// The frame update's own steps: the textures and the load line, the
// restart asked for, and the page-area and popup steps after the window
// body. Each runs on the UI thread from run_frame, in the order it lists.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "frame/application.h"

namespace kelvarin::app {

// ---- textures and the load progress line ----
// Page textures of other tabs, context menus of other tabs and favicons of
// closed tabs go; returns the active tab's load progress (0..1) if shown.
std::optional<float> tab_textures_and_progress(BrowserApp& app, TimePoint now);
std::optional<float> load_progress_value(const LoadProgress& progress, TimePoint created_at, TimePoint now);

// ---- restart ----
// Readies this program's start again (restart_launch) and asks the window
// to close; a program that cannot be started keeps the window open and says
// so in the status line. Returns whether the window was asked to close.
bool restart_step(BrowserApp& app, FrameContext& frame);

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
