// The permission prompt's body: the site and what it asks for, one card per
// kind, the "Remember my choice" switch, and Block or Allow.

#include <string>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/gradient_disc.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/window/prompts.h"

namespace kelvarin::ui {
namespace {

// Advances the layout by `y`, counting the item spacing that ImGui adds after the spacer as part
// of it; the result is never less than that spacing.
void space(float y) { ImGui::Dummy(ImVec2(0, std::max(0.0f, y - ImGui::GetStyle().ItemSpacing.y))); }

// Reserves the card's area first, then paints into it at absolute places. The height of 40 is a 22
// box for the icon with 9 above and below, which puts the icon's centre at 9 + 11 = 20, level with
// the label. The label starts 40 from the left: 12 of padding, the box, and a gap of 6.
void kind_card(const ThemeColors& palette, std::uint8_t kind) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float height = 22 + 18;
  ImGui::Dummy(ImVec2(width, height));
  draw->AddRectFilled(top, ImVec2(top.x + width, top.y + height), palette.subtle, 12);
  paint_permission_icon(draw, top.x + 12 + 11, top.y + 9 + 11, 18, static_cast<PermissionIconKind>(kind), kAccent);
  paint_translated_text(draw, ImVec2(top.x + 12 + 22 + 6, top.y + height / 2), {HAlign::Left, VAlign::Center},
                        permission_label(kind), 13.5f, palette.text);
}

}  // namespace

// `remember_choice` is the switch's state, which the caller keeps from frame to frame; `remember`
// belongs to the answer and is written only together with it. Turning the switch alone therefore
// answers nothing.
void permission_prompt(const ThemeColors& palette, const PermissionView& view, std::string_view site_text,
                       std::uint8_t& answer, bool& remember_choice, bool& remember) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Header: badge with the first kind's icon, the site, "wants to", close.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::Dummy(ImVec2(40, 40));
  paint_gradient_disc(draw, top, ImVec2(top.x + 40, top.y + 40), 0, 1);
  // With no kinds listed the badge falls back to icon 0, as front() must not be called on an empty
  // list.
  paint_permission_icon(draw, top.x + 20, top.y + 20, 20,
                        static_cast<PermissionIconKind>(view.kinds.empty() ? 0 : view.kinds.front()), kWhite);
  ImGui::SetCursorScreenPos(ImVec2(top.x + 48, top.y + 1));
  ImGui::BeginGroup();
  ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
  ImGui::PushFont(font_for_size(15));
  // A string_view need not end in a zero byte, so the end is passed along with the start.
  ImGui::TextUnformatted(site_text.data(), site_text.data() + site_text.size());
  ImGui::PopFont();
  ImGui::PopStyleColor();
  translated_label(RichText{"wants to", 12.5f, kMutedText}, true);
  ImGui::EndGroup();
  // The header ends at the badge or at the text beside it, whichever reaches lower, so a large
  // font does not run into the cards.
  const float header_bottom = std::max(top.y + 40, ImGui::GetItemRectMax().y);
  ImGui::SetCursorScreenPos(ImVec2(top.x + width - 24, top.y));
  if (prompt_close_button(palette)) {
    // "Not now" never remembers, whatever the switch shows.
    answer = 0;
    remember = false;
  }
  // A single request needs no counter. The text ends 6 short of the close button, so its start
  // depends on its width: in a prompt 300 wide, a text of 30 begins at 240.
  if (view.pending >= 2) {
    const std::string count = format_text("1 of {}", {std::to_string(view.pending)});
    const float w = translated_text_width(count, 11);
    paint_translated_text(draw, ImVec2(top.x + width - 24 - 6 - w, top.y + 12), {HAlign::Left, VAlign::Center}, count,
                          11, kMutedText);
  }
  // The close button left the cursor at the top right; this brings it back to the left edge, under
  // the header.
  ImGui::SetCursorScreenPos(ImVec2(top.x, header_bottom + 6));
  space(6);
  for (std::uint8_t kind : view.kinds) kind_card(palette, kind);
  space(6);
  // Remember row.
  const ImVec2 row = ImGui::GetCursorScreenPos();
  translated_label(RichText{"Remember my choice for this site", 12.5f, palette.text}, true);
  ImGui::SameLine();
  // Sets aside 44 at the right edge for the switch and raises it by 2 against the label.
  ImGui::SetCursorScreenPos(ImVec2(row.x + width - 44, row.y - 2));
  bool copy = remember_choice;
  toggle_switch(palette.line, copy, "Remember my choice for this site");
  remember_choice = copy;
  space(8);
  // Position 1 is "Allow" and gives 1; "Block" gives 0, the same value as closing. Unlike closing,
  // both take over the switch as it stands at the press.
  if (auto b = prompt_buttons(palette, {"Block", "Allow"}, 1, 10, 14.5f)) {
    answer = *b == 1 ? 1 : 0;
    remember = remember_choice;
  }
}

}  // namespace kelvarin::ui
