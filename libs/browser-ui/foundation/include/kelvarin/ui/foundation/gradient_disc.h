#pragma once
// A disc filled with the brand gradient running left to right: the badges
// of the prompts and the print dialog, and the account avatars.

#include <imgui.h>

namespace kelvarin::ui {

// The disc inscribed in the rectangle; the colour at its left edge is
// brand(left_t), at its right edge brand(right_t).
void paint_gradient_disc(ImDrawList* painter, ImVec2 min, ImVec2 max, float left_t, float right_t);

}  // namespace kelvarin::ui
