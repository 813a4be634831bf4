// The title bar: the band with the logo and the window's title, the tab
// area with its scroll arrows, the loading line around the active tab and
// the window buttons. The window has no system frame, so a drag on the
// band's free space moves it.
#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/window/window_layout.h"
#include "window_parts.h"

namespace kelvarin::ui::detail {
namespace {

// Draws the band in one pass per frame and turns input on it into strip offsets and window
// actions. title_bar paints the background, lays out the tab area, applies arrow presses and the
// wheel to the strip offset, and only then runs the tab strip, so the new offset is in place when
// the tabs are drawn. The strip hands back the active tab's rectangle, which the loading line
// follows. What must last between frames, such as the offset, the last seen tab and the drag flag,
// lives in UiState; minimize, maximize, close and move requests are queued in the frame's output.
constexpr float kWheelStep = 60.0f;  // px per wheel notch

// Gives this frame's wheel travel in pixels, or 0 when the mouse is elsewhere. The test area runs
// to full_right, not rect.right, so the wheel also works over the scroll arrows.
float frame_wheel(const ui::TabArea& area) {
  const ImGuiIO& io = ImGui::GetIO();
  if (!ImGui::IsMousePosValid(&io.MousePos)) return 0;
  const ui::Rect reach{area.rect.left, area.rect.top, area.full_right, area.rect.bottom};
  if (!reach.contains(io.MousePos)) return 0;
  // Both wheel axes are added, so a plain vertical wheel scrolls the tabs sideways. Two notches
  // down give -120, which scrolled_strip_offset subtracts, moving the strip 120 px further right.
  return (io.MouseWheelH + io.MouseWheel) * kWheelStep;
}

// Returns the signed distance for this frame's click, negative for left, or 0 without one.
// title_bar calls it only while the strip overflows, since tab_area leaves room for the arrows
// only then.
float scroll_arrows(const UiState& ui, const ui::TabArea& area) {
  float arrow = 0;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (int i = 0; i < 2; ++i) {
    const float d = i == 0 ? -1.0f : 1.0f;
    const ui::Rect r = ui::tab_arrow_rect(area, i);
    const bool enabled = ui::tab_arrow_enabled(i, ui.tab_strip_offset, ui.tab_strip_max_offset);
    const char* tip = i == 0 ? "Scroll tabs left" : "Scroll tabs right";
    ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
    // A disabled arrow is still submitted, so it keeps its place and its tooltip at either end of
    // the strip.
    const ui::Response press =
        ui::interactive_rect(i == 0 ? "tab-arrow-0" : "tab-arrow-1", ImVec2(r.right - r.left, r.bottom - r.top),
                             ui::AccessRole::PushButton, tip, {.enabled = enabled});
    if (enabled && press.hovered) draw->AddRectFilled(press.min, press.max, IM_COL32(255, 255, 255, 46), 9);
    const ImU32 chevron = !enabled        ? IM_COL32(255, 255, 255, 70)
                          : press.hovered ? IM_COL32(255, 255, 255, 255)
                                          : IM_COL32(255, 255, 255, 200);
    const ImVec2 c((press.min.x + press.max.x) / 2, (press.min.y + press.max.y) / 2);
    // The sign of d mirrors the chevron: with d = -1 both strokes meet at c.x - 2 and it points
    // left, with d = 1 they meet at c.x + 2.
    draw->AddLine(ImVec2(c.x - 2 * d, c.y - 5), ImVec2(c.x + 2 * d, c.y), chevron, 2);
    draw->AddLine(ImVec2(c.x + 2 * d, c.y), ImVec2(c.x - 2 * d, c.y + 5), chevron, 2);
    if (press.hovered) ImGui::SetTooltip("%s", tip);
    if (press.clicked && enabled) arrow = ui::kArrowStep * d;
  }
  return arrow;
}

void loading_line(ImVec2 band, float width, std::optional<ui::Rect> tab, float progress) {
  // Its own layer over the band, so tabs and arrows never cover it.
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  // The 4 px margin keeps the 3 px stroke from being cut at the band's edges.
  draw->PushClipRect(ImVec2(band.x - 4, band.y - 4), ImVec2(band.x + width + 4, band.y + ui::kBandHeight + 4));
  const std::vector<ImVec2> path = ui::loading_line_path(band, width, tab);
  // The whole route is drawn faintly first; the lit pieces then go over it, so the part still to
  // load stays visible.
  draw->AddPolyline(path.data(), static_cast<int>(path.size()), IM_COL32(255, 255, 255, 60), ImDrawFlags_None, 3);
  for (const ui::LitPiece& piece : ui::loading_line_lit(path, progress))
    draw->AddLine(piece.from, piece.to, ui::brand_color(piece.t), 3);
  draw->PopClipRect();
}

void window_buttons(ImVec2 band, float width, UiFrameOutput& out) {
  // The three arrays share one index with window_button_rect, so a change of order has to be made
  // in all of them together.
  static constexpr const char* kGlyphs[] = {"\xE2\x88\x92", "\xE2\x96\xA1", "\xC3\x97"};
  static constexpr const char* kNames[] = {"Minimize window", "Maximize window", "Close window"};
  static constexpr WindowAction kActions[] = {WindowAction::Minimize, WindowAction::ToggleMaximize,
                                              WindowAction::Close};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (int k = 0; k < 3; ++k) {
    const ui::Rect r = ui::window_button_rect(band, width, k);
    ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
    // All three buttons use the same id string; the pushed index is what keeps their ImGui ids
    // apart.
    ImGui::PushID(k);
    const ui::Response press = ui::interactive_rect("window-button", ImVec2(r.right - r.left, r.bottom - r.top),
                                                    ui::AccessRole::PushButton, kNames[k]);
    ImGui::PopID();
    if (press.hovered) {
      draw->AddRectFilled(press.min, press.max, IM_COL32(255, 255, 255, 25), 5);
      ImGui::SetTooltip("%s", kNames[k]);
    }
    ui::paint_translated_text(draw, ImVec2((press.min.x + press.max.x) / 2, (press.min.y + press.max.y) / 2),
                              {ui::HAlign::Center, ui::VAlign::Center}, kGlyphs[k], 17, ui::kWhite);
    if (press.clicked) out.window_actions.push_back(kActions[k]);
  }
}

// Submitted after every control of the band, so it is hovered only where
// none of them is: a drag that starts on a tab or a button moves nothing.
void band_drag(UiState& ui, ImVec2 band, float width, UiFrameOutput& out) {
  ImGui::SetCursorScreenPos(band);
  // Without NoNav, keyboard navigation could land on this invisible button.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  ImGui::InvisibleButton("##band", ImVec2(width, ui::kBandHeight));
  ImGui::PopItemFlag();
  // The item stays active while the mouse button is held, so the flag is cleared on release and
  // the next press can start a new move.
  if (!ImGui::IsItemActive()) {
    ui.band_dragging = false;
  } else if (!ui.band_dragging && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    // The flag limits a press to one StartMove, however many frames the drag lasts.
    // IsMouseDragging also waits for ImGui's drag threshold, so a plain click moves nothing.
    ui.band_dragging = true;
    out.window_actions.push_back(WindowAction::StartMove);
  }
}

}  // namespace

void title_bar(UiState& ui, const WindowInput& in, float width, UiFrameOutput& out) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The position is in screen coordinates, and everything in the band is placed from it. The
  // caller must therefore have the title bar's ImGui window open.
  const ImVec2 band = ImGui::GetWindowPos();
  ui::paint_gradient_rect(draw, band, ImVec2(band.x + width, band.y + ui::kBandHeight), kTitleFill,
                          IM_COL32(214, 88, 8, 255));
  ui::paint_gradient_ring(draw, ImVec2(band.x + 18, band.y + 8), ImVec2(band.x + 43, band.y + 36), 0);
  ui::paint_translated_text(draw, ImVec2(band.x + 54, band.y + 23), {ui::HAlign::Left, ui::VAlign::Center},
                            in.private_window ? "Kelvarin Private" : "Kelvarin Browser", 14, ui::kWhite);

  // The band holds the tab strip and the window's own buttons, read apart.
  ui::begin_access_panel("Title bar", band, ImVec2(band.x + width, band.y + ui::kBandHeight));
  // The overflow flag is read before tab_strip runs in this frame, so the area's width rests on
  // the value already stored.
  const ui::TabArea area = ui::tab_area(band, width, ui.tab_strip_overflows);
  ui::begin_access_panel("Tabs", ImVec2(area.rect.left, area.rect.top), ImVec2(area.rect.right, area.rect.bottom));
  const float wheel = frame_wheel(area);
  const float arrow = ui.tab_strip_overflows ? scroll_arrows(ui, area) : 0.0f;
  if (arrow != 0 || wheel != 0) {
    ui.tab_strip_offset = ui::scrolled_strip_offset(ui.tab_strip_offset, ui.tab_strip_max_offset, arrow, wheel);
    ui.tab_strip_offset_pending = true;
  }
  // The comparison has to come before the two seen fields are updated; afterwards they would equal
  // the input and a newly active tab would not be noticed.
  const bool into_view =
      ui::strip_scrolls_into_view(ui.tab_strip_seen_active, ui.tab_strip_seen_count, in.active, in.tabs.size());
  ui.tab_strip_seen_active = in.active;
  ui.tab_strip_seen_count = in.tabs.size();

  ImGui::SetCursorScreenPos(ImVec2(area.rect.left, area.rect.top));
  // HorizontalScrollbar is what lets ImGui scroll the child sideways, while NoScrollbar hides the
  // bar itself. NoScrollWithMouse leaves the wheel to frame_wheel, so one notch is not applied
  // twice.
  ImGui::BeginChild("##tab-strip", ImVec2(area.rect.right - area.rect.left, ui::kTabHeight), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollbar |
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  const std::optional<ui::Rect> active = tab_strip(ui, in, area.rect.right - area.rect.left, into_view, out.commands);
  ImGui::EndChild();
  ui::end_access_panel();

  // The line is drawn over every window; the tour covers the whole window.
  const bool tour_shown = in.onboarding_done && !*in.onboarding_done;
  // An unset onboarding_done counts as no tour. Without an active tab rectangle the line simply
  // runs straight along the band.
  if (in.loading_progress && !tour_shown) loading_line(band, width, active, *in.loading_progress);
  window_buttons(band, width, out);
  ui::end_access_panel();
  band_drag(ui, band, width, out);
}

}  // namespace kelvarin::ui::detail
