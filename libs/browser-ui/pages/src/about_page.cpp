// The about page: the brand ring, the name and version, and what the
// browser is built with. No controls.
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/pages/internal_page.h"

namespace kelvarin::ui {

// Lays out a static column at the current cursor and takes nothing from the page context. The
// outer group turns the ring and the two text lines into one item, so the spacers and paragraphs
// after it start below both.
void draw_about_page(PageContext&) {
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(64, 64));
  const ImVec2 ring_min = ImGui::GetItemRectMin(), ring_max = ImGui::GetItemRectMax();
  ui::paint_gradient_ring(ImGui::GetWindowDrawList(), ring_min, ring_max, 0);
  ImGui::SameLine(0, 10);
  // Height of the two text lines at 1.4 times their font sizes: 33.6 + 17.5 = 51.1 px. The text
  // block therefore starts (64 - 51.1) / 2 = 6.45 px down, which centres it on the ring.
  const float name_h = 24 * 1.4f + 12.5f * 1.4f;
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (64 - name_h) / 2);
  ImGui::BeginGroup();
  ui::translated_label({"Kelvarin Browser", 24.0f, ui::current_visuals().text_color()});
  ui::translated_label({"Version 1.1.1", ui::kBodySize, ui::kMutedText});
  ImGui::EndGroup();
  ImGui::EndGroup();
  ImGui::Dummy(ImVec2(0, 18));
  ui::translated_label_str("Kelvarin Browser is built with Chromium.");
  ImGui::Dummy(ImVec2(0, 6));
  ui::translated_label(
      {"Chromium 154 through the Chromium Embedded Framework (CEF 154.5). Browser controls, privacy "
       "rules, tabs and profiles are Kelvarin's own.",
       ui::kBodySize, ui::kMutedText});
  ImGui::Dummy(ImVec2(0, 12));
  ui::translated_label({"Chromium and CEF are open-source projects, used under their BSD-style licenses.",
                        ui::kSmallSize + 1.5f, ui::kMutedText});
}

}  // namespace kelvarin::ui
