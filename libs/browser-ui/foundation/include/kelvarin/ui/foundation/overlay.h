#pragma once
// The floating areas over the window's panels (menus, pop-ups, cards,
// bubbles): each is a window of its own under one fixed identity, fixed at
// a position computed every frame, drawn above what came before it, with a
// framed background (fill, border, soft shadow) that fits what it holds.
// Also the frame's input as the overlays read it: presses and Escape are
// looked at, never taken. UI thread only.

#include <optional>
#include <string_view>

#include <imgui.h>

#include "kelvarin/ui/foundation/style.h"

namespace kelvarin::ui {

struct OverlayFrame {
  ImVec2 margin{0, 0};  // inner margin left/right, top/bottom
  float rounding = 0;
  float border_width = 0;
  ImU32 border = 0;
  ImU32 fill = 0;
  Shadow shadow{};
};

// Opens the overlay with its top-left corner at `pos`; always pair with
// end_overlay.
void begin_overlay(std::string_view id, ImVec2 pos, const OverlayFrame& frame);
// Paints the frame behind what was drawn and returns its outer rectangle.
std::pair<ImVec2, ImVec2> end_overlay();

// A modal dialog is open: overlays are then neither drawn nor clickable.
bool modal_dialog_open();

// The first pointer press of this frame (any button) and where it was;
// the position is absent when the toolkit did not know it.
struct FramePress {
  std::optional<ImVec2> at;
};
std::optional<FramePress> first_press_this_frame();
bool escape_pressed_this_frame();
bool point_in_rect(ImVec2 p, ImVec2 min, ImVec2 max);  // edges count as inside

}  // namespace kelvarin::ui
