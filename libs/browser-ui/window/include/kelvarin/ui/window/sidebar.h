#pragma once
// The navigation sidebar at the window's left edge: a header that hides
// it, the rows of the internal pages (the page shown is highlighted), the
// open tabs to switch to or close, and a short footer. UI thread only.

#include <array>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/foundation/icons.h"

namespace kelvarin::ui {

struct NavEntry {
  std::string_view label;
  ui::IconKind icon;
  std::string_view page;  // after "kelvarin://"
};
extern const std::array<NavEntry, 9> kNavEntries;

inline constexpr float kSidebarWidth = 215;

// The row shows the page the active tab is on ("Search" never does).
bool nav_row_active(const NavEntry& entry, std::string_view active_address);
// The open-tabs list's greatest height for the height left in the panel.
float sidebar_tabs_max_height(float available);
// Label colours of a row on the sidebar's light row fills: the theme's text
// colour where the row is not filled, a dark text where it is, so the
// dark theme's light text never sits on a light fill.
ImU32 sidebar_label_color(bool dark_mode, bool filled);

// The body of the side panel.
void navigation_sidebar(const WindowInput& in, std::vector<UiCommand>& commands, bool& focus_address);

// The side panel, below the title bar from `top` to the window's bottom,
// while the sidebar setting is on; returns its width (0 when hidden).
float navigation_sidebar_panel(UiState& ui, const WindowInput& in, float top, std::vector<UiCommand>& commands);

}  // namespace kelvarin::ui
