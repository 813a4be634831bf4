// Mirrored rows for a right-to-left interface: where the label and the
// controls of a row go, and a label kept inside its own room.
#include "kelvarin/ui/foundation/mirrored_rows.h"

#include <algorithm>
#include <numeric>

#include <imgui_internal.h>

namespace kelvarin::ui {

EndControlRow end_control_row(float left, float width, float control_width, bool right_to_left, float gap) {
  const float room = std::max(width - control_width - gap, 0.0f);
  if (right_to_left) return {left + control_width + gap, left + width, left};
  return {left, left + room, left + width - control_width};
}

void label_within(float left, float right, float y, const std::function<void()>& label) {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::SetCursorScreenPos(ImVec2(left, y));
  // The wrap position is in the window's own coordinates.
  ImGui::PushTextWrapPos(std::max(right - window->Pos.x + window->Scroll.x, 1.0f));
  label();
  ImGui::PopTextWrapPos();
}

std::vector<float> row_item_lefts(float left, float width, const std::vector<float>& widths, float gap,
                                  bool right_to_left) {
  std::vector<float> out;
  if (widths.empty()) return out;
  const float items = std::accumulate(widths.begin(), widths.end(), 0.0f);
  const float gaps = static_cast<float>(widths.size() - 1);
  if (gaps > 0 && items + gap * gaps > width) gap = std::max((width - items) / gaps, 0.0f);
  float x = right_to_left ? left + width : left;
  for (const float w : widths) {
    if (right_to_left) {
      out.push_back(x - w);
      x -= w + gap;
    } else {
      out.push_back(x);
      x += w + gap;
    }
  }
  return out;
}

}  // namespace kelvarin::ui
