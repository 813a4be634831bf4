// The page warning card.
#include "kelvarin/ui/window/warning_bar.h"

#include <algorithm>

#include "kelvarin/base/internal_pages.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/overlay.h"

namespace kelvarin::ui {

// Shows the active tab's warning as a card over the page and queues what the user picks.
// page_warning_host looks the warning up, chooses the accent and opens the overlay;
// page_warning_bar then lays out the headline above the buttons. Nothing is removed here: the
// buttons only append commands, and the card is drawn for as long as the warning stays in UiState.
ImU32 warning_accent(shield::WarningLevel level, bool adult) {
  if (adult) return IM_COL32(168, 56, 150, 255);
  // The comparison takes in every level ordered from Danger upwards, so the order of the enum
  // matters. Adult warnings have already left with their own colour, whatever their level.
  if (level >= shield::WarningLevel::Danger) return IM_COL32(214, 36, 36, 255);
  return IM_COL32(190, 126, 0, 255);
}

// A 700 px page gives 640 px. Below 360 px the width stays at 300, and above 820 px it stays at
// 760.
float warning_content_width(float page_width) { return std::clamp(page_width - 60, 300.0f, 760.0f); }

// Returns a pointer into ui.content_warnings, or null when no page is shown or the tab has no
// entry. It must not be kept past a change to that entry.
const ContentWarning* shown_warning(const UiState& ui, std::uint64_t active_tab, bool page_shown) {
  if (!page_shown) return nullptr;
  auto it = ui.content_warnings.find(active_tab);
  return it == ui.content_warnings.end() ? nullptr : &it->second;
}

namespace {

void warning_bar_texts(const ContentWarning& w, ImU32 accent, ImU32 text) {
  ImGui::BeginGroup();
  ui::translated_label({w.text, 14.5f, accent});
  // At most three reasons are listed, which bounds the number of labels on the card.
  for (std::size_t i = 0; i < w.reasons.size() && i < 3; ++i) ui::translated_label({w.reasons[i], 12, text});
  ImGui::EndGroup();
}

// The badge is drawn before the text, whose height is known only afterwards. The height measured
// in one frame is therefore kept in ImGui's storage and used in the next.
void warning_bar_headline(const ContentWarning& w, ImU32 accent, ImU32 text) {
  // The badge is centred on the text column's height.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("warning-texts-height");
  const float column = storage->GetFloat(key, 34);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Only the shorter of the two moves down. A 50 px column lowers the 34 px badge by 8 px; a 20 px
  // column is itself lowered by 7 px.
  const float badge_top = start.y + std::max(column - 34, 0.0f) / 2;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 c(start.x + 17, badge_top + 17);
  draw->AddCircleFilled(c, 17, accent);
  ui::paint_translated_text(draw, c, {ui::HAlign::Center, ui::VAlign::Center}, "!", 20, ui::kWhite);
  ImGui::SetCursorScreenPos(ImVec2(start.x + 34 + 6, start.y + std::max(34 - column, 0.0f) / 2));
  warning_bar_texts(w, accent, text);
  // The last item is the group closed in warning_bar_texts, so its size is that of the whole text
  // column. An item added in between would be measured instead.
  storage->SetFloat(key, ImGui::GetItemRectSize().y);
  ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(start.y + 34, ImGui::GetItemRectMax().y)));
  // ImGui grows a window by its items, not by cursor moves, so an empty item settles the new
  // position.
  ImGui::Dummy(ImVec2(0, 0));
}

void warning_bar_buttons(std::uint64_t tab, bool adult, const ui::ThemeColors& colors,
                         std::vector<UiCommand>& commands) {
  const float row = ImGui::GetCursorPosY();
  // Leaving also dismisses the warning, and the tab id ties that to the warned tab.
  if (ui::gradient_button("Leave this page")) {
    commands.emplace_back(command::Navigate{std::string(base::kHomeAddress)});
    commands.emplace_back(command::DismissContentWarning{tab});
  }
  // The 28 px chips on the middle of the 34 px button.
  ImGui::SameLine();
  ImGui::SetCursorPosY(row + 3);
  if (ui::chip_button(colors, "Dismiss", ui::ChipStyle::Theme))
    commands.emplace_back(command::DismissContentWarning{tab});
  ImGui::SameLine();
  // Set from the saved row instead of added to the current position, so both chips get the same
  // height wherever SameLine leaves the cursor.
  ImGui::SetCursorPosY(row + 3);
  if (ui::chip_button(colors, adult ? "Adult-content settings" : "Security settings", ui::ChipStyle::Theme))
    commands.emplace_back(command::OpenInNewTab{std::string(base::kSecurityAddress)});
}

}  // namespace

void page_warning_bar(const PageRect& page, ImU32 accent, const ContentWarning& warning, const ui::ThemeColors& colors,
                      std::vector<UiCommand>& commands) {
  const float width = warning_content_width(page.width());
  // This empty item holds the card at full width even when the texts are short.
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  warning_bar_headline(warning, accent, colors.text);
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
  warning_bar_buttons(warning.tab_id, warning.adult, colors, commands);
}

void page_warning_host(const UiState& ui, const std::optional<PageRect>& page, std::uint64_t active_tab, bool dark_mode,
                       std::vector<UiCommand>& commands) {
  const ContentWarning* w = shown_warning(ui, active_tab, page.has_value());
  // A warning is found only when page has a value, so the uses of page below rely on this return.
  if (!w || ui::modal_dialog_open()) return;
  const ImU32 accent = warning_accent(w->level, w->adult);
  const ui::ThemeColors colors = ui::theme_colors(dark_mode);
  const ImVec2 at(page->left + 14, page->top + 12);
  ui::begin_overlay("page-warning", at,
                    {ImVec2(16, 12), 18, 2, accent, colors.surface, {ImVec2(0, 8), 26, 0, IM_COL32(0, 0, 0, 80)}});
  // The extra 32 px are the overlay's 16 px padding on both sides.
  ui::begin_access_panel("Page warning", at, ImVec2(at.x + warning_content_width(page->width()) + 32, at.y + 120));
  const ContentWarning copy = *w;
  page_warning_bar(*page, accent, copy, colors, commands);
  ui::end_access_panel();
  ui::end_overlay();
}

}  // namespace kelvarin::ui
