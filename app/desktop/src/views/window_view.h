// The views group of the application core: what the frame update copies
// out of the application record for the screens to show. It includes only
// jobs, state and common.
//
// The window body's seam: the frame update fills the browser window's view
// of the application record and hands it to the window's screens.
#pragma once

#include <optional>
#include <string_view>

#include <imgui.h>

#include "state/browser_app.h"
#include "kelvarin/privacy/request_stats.h"
#include "kelvarin/ui/window/browser_window.h"
#include "common/ui_names.h"

namespace kelvarin::app {

// The page's context menu and warning as the window's overlays show them.
void show_page_overlays(UiState& ui, PageEvents& page, const tabs::TabList& tabs);

// What the browser window reads of the application record this frame.
WindowInput window_input(BrowserApp& app, std::string_view notice, std::optional<ImTextureID> page_texture,
                         std::optional<float> load_progress);

// The downloads page's copies: the manager's folder and the scan state of
// each finished download.
void refresh_download_copies(UiState& ui, const DownloadsState& downloads, const ShieldState& shield);

UiFrameOutput draw_browser_window(UiState& ui, ImGuiContext* gui, BrowserApp& app,
                                  const privacy::PageRequestStats& stats, std::string_view notice,
                                  std::optional<ImTextureID> page_texture, std::optional<float> load_progress);

}  // namespace kelvarin::app
