// The list pages' shared pieces (see list_rows.h).
#include "kelvarin/ui/pages/list_rows.h"

#include <cstring>

#include <imgui_internal.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/icons.h"

namespace kelvarin::ui {

// Passes the number and a plural ending to the format: 1 gives "1" and "", while 0 and 5 give "s"
// as the ending.
std::string count_line(std::string_view format, std::size_t n) {
  return format_text(format, {std::to_string(n), n == 1 ? "" : "s"});
}

// Paints the rounded box itself and lays a transparent ImGui field over it; edits are copied back
// into `text` in the same frame.
void search_field_box(const PagePalette& palette, std::string& text, const char* id, std::string_view hint) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 b0 = ImGui::GetCursorScreenPos(), b1(b0.x + 330, b0.y + 36);
  draw->AddRectFilled(b0, b1, palette.subtle, 18);
  draw->AddRect(b0, b1, palette.line, 18);
  paint_icon(draw, ImVec2(b0.x + 12, b0.y + 10), ImVec2(b0.x + 28, b0.y + 26), IconKind::Search, kMutedText);
  // The field starts 38 in, past the icon that ends at 28, and stops 12 before the right edge: 280
  // wide and 28 high.
  const ImVec2 f0(b0.x + 38, b0.y + 4), f1(b1.x - 12, b1.y - 4);
  ImGui::SetCursorScreenPos(f0);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0);
  ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  // Centres the line vertically: a 14 pixel font in the 28 pixel field gets 7 above and below. A
  // font taller than the field gets 0, not a negative padding.
  const float pad = std::max(0.0f, (f1.y - f0.y - ImGui::GetFontSize()) / 2);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, pad));
  char buffer[1024];
  // ImGui edits a fixed buffer here, so the field holds at most 1023 bytes. The last byte is kept
  // for the terminator, which std::string::copy does not write.
  const std::size_t n = std::min(text.size(), sizeof buffer - 1);
  text.copy(buffer, n);
  buffer[n] = '\0';
  ImGui::SetNextItemWidth(f1.x - f0.x);
  const std::string shown_hint = translated_hint(hint);
  ImGui::InputTextWithHint(id, shown_hint.c_str(), buffer, sizeof buffer);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
  if (text != buffer) text = buffer;
  // Called after the copy back, so the description carries this frame's text.
  describe_text_field(hint, text);
  paint_shaped_hint(draw, f0, f1, text.empty(), hint, 14.0f);
  // The row continues after the whole box.
  ImGui::SetCursorScreenPos(b0);
  ImGui::Dummy(ImVec2(330, 36));
}

// The card's height is known only once its text has wrapped. The text therefore goes into channel
// 1 first and the background into channel 0 afterwards; merging puts the background behind.
// ImDrawList does not support nested splits, so nothing drawn in between may split the same list.
void empty_card(const PagePalette& palette, float width, std::string_view title, std::string_view body) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(width, 28));
  const float inner = width - 56;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 28);
  // Capping at the inner width keeps long text within the margins. In a card 400 wide, a title of
  // 200 starts at 100; one of 500 counts as 344, starts at 28 and wraps at 372.
  const float tw = std::min(translated_text_width(title, 16.0f), inner);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - tw) / 2);
  translated_label({std::string(title), 16.0f, palette.text});
  const float bw = std::min(translated_text_width(body, 12.5f), inner);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - bw) / 2);
  translated_label({std::string(body), 12.5f, kMutedText});
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(width, 28));
  ImGui::EndGroup();
  draw->ChannelsSetCurrent(0);
  // The bottom edge is that of the group just ended, so this must come before another item is
  // submitted.
  draw->AddRectFilled(min, ImVec2(min.x + width, ImGui::GetItemRectMax().y), palette.subtle, 18);
  draw->ChannelsMerge();
}

// Draws one row and reports what was clicked in it. Both hit areas are submitted first, as their
// hover state decides the colours painted afterwards.
RowAction site_row(const PagePalette& palette, float width, const SiteRowLook& look, std::string_view kind,
                   std::int64_t id, std::string_view title, std::string_view url, std::string_view detail) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 r0 = ImGui::GetCursorScreenPos(), r1(r0.x + width, r0.y + look.height);
  // Rows out of view only take their place: a long list would otherwise
  // pass the draw list's 65,536 vertices.
  if (!ImGui::IsRectVisible(r0, r1)) {
    ImGui::Dummy(ImVec2(width, look.height));
    return RowAction::None;
  }
  const float cy = (r0.y + r1.y) / 2;
  // The pill is 88 by 30 and centred 56 from the right edge, so it spans from 100 to 12 before
  // that edge.
  const ImVec2 x0(r1.x - 56 - 44, cy - 15), x1(r1.x - 56 + 44, cy + 15);
  const std::string host = address_host(url);
  const std::string shown = title.empty() ? host : std::string(title);
  // The remove pill is laid out first so that it takes the click over the row.
  ImGui::SetCursorScreenPos(x0);
  std::string rm_id(kind);
  rm_id += "-rm";
  // PushID takes an int, so the 64-bit id is pushed as two halves. Ids 1 and 4294967297 share the
  // low half 1 and differ only in the high one.
  ImGui::PushID(static_cast<int>(id));
  ImGui::PushID(static_cast<int>(id >> 32));
  const Response remove = interactive_rect(rm_id, ImVec2(88, 30), AccessRole::PushButton, "Remove");
  ImGui::SetCursorScreenPos(r0);
  const Response row = interactive_rect(kind, ImVec2(width, look.height), AccessRole::Link, shown);
  ImGui::PopID();
  ImGui::PopID();
  // Tested by position, because the row itself may not count as hovered while the pill has the
  // pointer; the row stays highlighted there too.
  const bool over_remove = ImGui::IsMouseHoveringRect(x0, x1);
  const bool hovered = row.hovered || over_remove;
  draw->AddRectFilled(r0, r1, hovered ? palette.hover : palette.subtle, 16);
  draw->AddRect(r0, r1, hovered ? kHoverOutline : palette.line, 16);
  const ImVec2 badge(r0.x + look.badge_x, cy);
  draw->AddCircleFilled(badge, look.badge_radius, site_badge_colour(host), 32);
  const std::string letter = first_letter_upper(title.empty() ? std::string_view(host) : title);
  // With no title and no host in the address there is no letter, and the circle stays blank.
  if (!letter.empty())
    paint_translated_string(draw, badge, {HAlign::Center, VAlign::Center}, letter, look.letter_size, kWhite);
  // Keeps long titles and details 26 short of the pill. Intersecting with the current clip also
  // holds them inside the surrounding list.
  draw->PushClipRect(ImVec2(r0.x + look.text_x, r0.y), ImVec2(r1.x - 126, r1.y), true);
  paint_translated_string(draw, ImVec2(r0.x + look.text_x, cy - look.title_dy), {HAlign::Left, VAlign::Center}, shown,
                          look.title_size, palette.text);
  paint_translated_text(draw, ImVec2(r0.x + look.text_x, cy + look.detail_dy), {HAlign::Left, VAlign::Center}, detail,
                        11.5f, kMutedText);
  draw->PopClipRect();
  // The pill is painted only while the row is hovered, though its hit area is submitted for each
  // visible row.
  if (hovered) {
    if (over_remove) draw->AddRectFilled(x0, x1, IM_COL32(214, 36, 36, 30), 15);
    draw->AddRect(x0, x1, IM_COL32(214, 36, 36, 90), 15);
    paint_translated_text(draw, ImVec2((x0.x + x1.x) / 2, cy), {HAlign::Center, VAlign::Center}, "Remove", 12.5f,
                          kDanger);
  }
  // The two overlapping items moved the cursor. Going back and reserving the row once makes the
  // next row start right below, as it does for a row out of view.
  ImGui::SetCursorScreenPos(r0);
  ImGui::Dummy(ImVec2(width, look.height));
  if (remove.clicked) return RowAction::Remove;
  // A click over the pill must not open the site as well.
  if (row.clicked && !over_remove) return RowAction::Open;
  return RowAction::None;
}

}  // namespace kelvarin::ui
