#pragma once
// The pieces of the browser window that the window body puts together, one
// file each: the title bar with its tab strip, the toolbar with the address
// bar, and the content area with the status line. UI thread only.

#include <optional>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/pages/address_suggestions.h"
#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/web_text.h"
#include "kelvarin/ui/window/window_layout.h"

namespace kelvarin::ui::detail {

inline constexpr float kBand = 46.0f;
inline constexpr float kToolbar = 50.0f;
inline constexpr ImU32 kTitleFill = IM_COL32(52, 22, 128, 255);
// The toolbar row's fill, which the active tab shares so the two read as one.
constexpr ImU32 toolbar_fill(bool dark) { return dark ? IM_COL32(29, 37, 52, 255) : IM_COL32(248, 244, 255, 255); }
inline constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;

// The active tab of the input, or null.
const WindowTab* active_tab(const WindowInput& in);

// Inside the title bar window: the band with the tab strip and the window
// buttons, whose requests go to `out.window_actions`.
void title_bar(UiState& ui, const WindowInput& in, float width, UiFrameOutput& out);
// Inside the tab strip child: the tabs and the new-tab button; returns the
// active tab's shape (screen coordinates) for the loading line.
std::optional<ui::Rect> tab_strip(UiState& ui, const WindowInput& in, float area_width, bool into_view,
                                  std::vector<UiCommand>& commands);
// Inside the title bar window, below the band; the row ends at `right`
// (window x).
void toolbar(UiState& ui, const WindowInput& in, float right, std::vector<UiCommand>& commands);
// What the address field did this frame, for the suggestion list.
struct AddressFieldResult {
  bool focused = false;
  bool changed = false;
  SuggestionKeys keys;
};
// The address bar's row at the cursor, inside a frame of inner width `w`;
// `spam` shows the "Reported spam" label.
AddressFieldResult address_bar(UiState& ui, const WindowInput& in, float w, bool spam,
                               std::vector<UiCommand>& commands);
// Below the toolbar to the window's foot, `left` right of the window's
// edge (the sidebar): the page area.
void content_area(UiState& ui, const WindowInput& in, float left, UiFrameOutput& out);

}  // namespace kelvarin::ui::detail
