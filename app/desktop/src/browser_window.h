// The window body's seam: what the frame update hands the browser window's
// screens and what they return. This body is the plain one that stands
// until the browser window lands: a tab row, the address field, the page
// area and the status line.
#pragma once

#include <optional>
#include <string_view>

#include <imgui.h>

#include "browser_app.h"
#include "kelvarin/privacy/request_stats.h"

namespace kelvarin::app {

// The window in which the page area lies; the frame update paints the
// page's texture into it (the body reserves the area, never paints pixels).
inline constexpr const char* kPageAreaWindow = "##page-area";

UiFrameOutput draw_browser_window(UiState& ui, ImGuiContext* gui, const BrowserApp& app,
                                  const privacy::PageRequestStats& stats, std::string_view notice,
                                  std::optional<ImTextureID> page_texture, std::optional<float> load_progress);

}  // namespace kelvarin::app
