// The segmented choice of settings rows and the print form.

#include "kelvarin/ui/foundation/segmented_choice.h"

#include <numeric>
#include <string>

#include <imgui.h>

#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"

namespace kelvarin::ui {
namespace {
constexpr float kLabelSize = 12.5f;
constexpr float kBarHeight = 36;
constexpr float kSegmentHeight = 28;
constexpr float kInset = 4;
}  // namespace

std::vector<float> segment_widths(std::span<const std::string_view> labels) {
  std::vector<float> widths;
  widths.reserve(labels.size());
  for (auto label : labels) widths.push_back(translated_text_width(label, kLabelSize) + 26);
  return widths;
}

std::optional<std::size_t> segmented_choice(const ThemeColors& palette, std::span<const std::string_view> labels,
                                            std::size_t selected) {
  std::vector<float> widths = segment_widths(labels);
  float total = std::accumulate(widths.begin(), widths.end(), 0.0f) + 2 * kInset;
  ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // The bar takes no input; its segments do, under an identity made of the
  // caller's scope and the labels (two bars with the same labels in one
  // scope need a PushID of their own).
  std::string bar_id = "segmented";
  for (auto label : labels) (bar_id += '|') += label;
  ImGui::PushID(bar_id.c_str());
  painter->AddRectFilled(origin, ImVec2(origin.x + total, origin.y + kBarHeight), palette.surface, 18);
  painter->AddRect(origin, ImVec2(origin.x + total, origin.y + kBarHeight), palette.line, 18, 0, 1);
  std::optional<std::size_t> clicked;
  float x = origin.x + kInset;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    ImGui::SetCursorScreenPos(ImVec2(x, origin.y + kInset));
    std::string id = std::string(labels[i]) + "#" + std::to_string(i);
    AccessState state;
    state.selected = i == selected;
    Response r = interactive_rect(id, ImVec2(widths[i], kSegmentHeight), AccessRole::PushButton,
                                  translate(labels[i]).view(), state);
    ImU32 text = palette.text;
    if (i == selected) {
      paint_gradient_pill(painter, r.min, r.max, 0, 1);
      text = kWhite;
    } else if (r.hovered) {
      painter->AddRectFilled(r.min, r.max, palette.hover, 14);
    }
    paint_translated_text(painter, ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2),
                          {HAlign::Center, VAlign::Center}, labels[i], kLabelSize, text);
    if (r.clicked) clicked = i;
    x += widths[i];
  }
  ImGui::PopID();
  // Leave the cursor after the bar, as one item of its full size.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(total, kBarHeight));
  return clicked;
}

}  // namespace kelvarin::ui
