// The message dialog (see message_dialog.h).
#include "kelvarin/ui/window/message_dialog.h"

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/icons.h"

namespace kelvarin::ui {
namespace {

constexpr ImU32 kSuccessGreen = IM_COL32(29, 146, 100, 255);

}  // namespace

// Lays out a mark beside a text column with a right-aligned OK button under them, all in one outer
// group. `dismiss` is only ever raised, not cleared, so the caller sets its starting value, and a
// key press it has already noted there survives the call.
void message_dialog(float min_width, const PagePalette& palette, bool success, std::string_view message,
                    bool& dismiss) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 0));
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, IM_COL32(98, 52, 210, 255));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, palette.subtle);
  ImGui::BeginGroup();
  // A zero-height spacer keeps the outer group at least `min_width` wide when the message is
  // short.
  ImGui::Dummy(ImVec2(min_width, 0));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImGui::BeginGroup();
  // Holds the mark's 36 by 36 place. It is painted later because its centre depends on the text
  // height: a column 60 high moves it down by 12, one under 36 leaves it where it is.
  ImGui::Dummy(ImVec2(36, 36));
  ImGui::EndGroup();
  const ImVec2 m0 = ImGui::GetItemRectMin(), m1 = ImGui::GetItemRectMax();
  const ImVec2 c((m0.x + m1.x) / 2, (m0.y + m1.y) / 2);
  ImGui::SameLine(0, 6);
  ImGui::BeginGroup();
  // The wrap position is counted from the window, not from the column, so the cursor's x is added
  // to get lines of 290.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 290);
  translated_label({"Kelvarin", 12.0f, kMutedText}, true);
  translated_label({std::string(message), 14.0f, palette.text});
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float text_h = ImGui::GetItemRectSize().y;
  // The mark is centred on the text column's height.
  const ImVec2 mc(c.x, c.y + std::max(0.0f, (text_h - 36) / 2));
  if (success) {
    draw->AddCircleFilled(mc, 18, kSuccessGreen, 32);
    const ImVec2 tick[3] = {ImVec2(mc.x - 7, mc.y), ImVec2(mc.x - 2, mc.y + 5), ImVec2(mc.x + 7, mc.y - 5)};
    draw->AddPolyline(tick, 3, kWhite, ImDrawFlags_None, 2.4f);
  } else {
    paint_gradient_pill(draw, ImVec2(mc.x - 18, mc.y - 18), ImVec2(mc.x + 18, mc.y + 18), 0, 1);
    paint_translated_text(draw, mc, {HAlign::Center, VAlign::Center}, "i", 18, kWhite);
  }
  ImGui::Dummy(ImVec2(0, 14));
  const float ok_w = translated_text_width("OK", 13.0f) + 38;
  // `ok_w` is the width set aside for the button, so a change in the width `gradient_button` takes
  // has to be matched here to keep the right edges in line.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(min_width, ImGui::GetContentRegionAvail().x) - ok_w);
  if (gradient_button("OK")) dismiss = true;
  ImGui::EndGroup();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
}

}  // namespace kelvarin::ui
