// The address bar's row inside the toolbar's rounded frame: the search
// icon, the field the user types an address or search words into (the
// scheme drawn in the colour of the connection), the "Reported spam" label,
// the key button on sign-in pages, the privacy dashboard button and the
// bookmark star.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/pages/address_suggestions.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/window/site_panel.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/window/toolbar_layout.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/window/window_layout.h"
#include "window_parts.h"

namespace kelvarin::ui::detail {
namespace {

constexpr float kGap = 8.0f;
constexpr float kRowHeight = 32.0f;
constexpr float kFieldFont = 14.0f;
constexpr std::size_t kMaxFieldCharacters = 8192;
constexpr ImU32 kSpamRed = IM_COL32(214, 36, 36, 255);

// The field keeps at most kMaxFieldCharacters characters, typed or pasted:
// an edit that goes past them is cut there, on a character boundary. A
// field that has the keyboard while the active tab's address replaced its
// text shows the new text (user data: that text), the caret at its end.
int keep_field_length(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
    const auto* text = static_cast<const std::string*>(data->UserData);
    if (text && std::string_view(data->Buf, static_cast<std::size_t>(data->BufTextLen)) != *text) {
      data->DeleteChars(0, data->BufTextLen);
      data->InsertChars(0, text->data(), text->data() + text->size());
    }
    return 0;
  }
  std::size_t characters = 0;
  for (int i = 0; i < data->BufTextLen; ++i) {
    if ((static_cast<unsigned char>(data->Buf[i]) & 0xC0) == 0x80) continue;
    if (++characters > kMaxFieldCharacters) {
      data->DeleteChars(i, data->BufTextLen - i);
      break;
    }
  }
  return 0;
}

void next_item(float y) {
  ImGui::SameLine(0, kGap);
  ImGui::SetCursorPosY(y);
}

// The red pill under which the spam check's verdict waits; a click opens
// the site panel on its site information.
void spam_label(UiState& ui, const WindowInput& in) {
  const ui::Response r =
      ui::interactive_rect("spam-label", ImVec2(ui::kSpamLabelWidth, 26), ui::AccessRole::PushButton, "Reported spam");
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float x0 = r.min.x, cy = (r.min.y + r.max.y) / 2;
  draw->AddRectFilled(r.min, r.max, IM_COL32(214, 36, 36, r.hovered ? 46 : 28), 13);
  draw->AddRect(r.min, r.max, kSpamRed, 13, 0, 1);
  draw->AddTriangleFilled(ImVec2(x0 + 15, cy - 7), ImVec2(x0 + 23, cy + 7), ImVec2(x0 + 7, cy + 7), kSpamRed);
  ui::paint_translated_text(draw, ImVec2(x0 + 15, cy + 2), {ui::HAlign::Center, ui::VAlign::Center}, "!", 10,
                            ui::kWhite);
  ui::paint_translated_text(draw, ImVec2(x0 + 29, cy), {ui::HAlign::Left, ui::VAlign::Center}, "Reported spam", 11.5f,
                            kSpamRed);
  ui::item_tooltip(r.hovered, "Kelvarin reports this address as spam. Click for details.");
  if (!r.clicked || !in.settings) return;
  in.settings->privacy_panel = true;
  ui.site_panel_tab = static_cast<std::uint64_t>(ui::SitePanelTab::SiteInfo);
  if (in.save_settings) in.save_settings();
}

}  // namespace

AddressFieldResult address_bar(UiState& ui, const WindowInput& in, float w, bool spam,
                               std::vector<UiCommand>& commands) {
  const WindowTab* active = active_tab(in);
  const float row_y = ImGui::GetCursorPosY();
  const bool key_button = ui.sign_in_form_seen && !in.private_window;

  // The search icon only shows what the field is for; it takes no clicks.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ui::paint_icon(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + 6), ImVec2(at.x + 20, at.y + 26), ui::IconKind::Search,
                 ui::kMutedText);
  ImGui::Dummy(ImVec2(24, kRowHeight));
  next_item(row_y);

  if (ui.focus_address) {
    ImGui::SetKeyboardFocusHere();
    ui.focus_address = false;
  }
  // The list's keys go to the list, not to the field (Escape would undo the edit).
  AddressFieldResult result;
  result.keys = take_suggestion_keys(ui.suggestion_list, kAddressFieldOwner, ui.address_focused);
  // Up to four bytes a character; the callback keeps the characters' limit.
  static thread_local std::vector<char> buffer(kMaxFieldCharacters * 4 + 1);
  const std::size_t n = std::min(ui.address_text.size(), buffer.size() - 1);
  ui.address_text.copy(buffer.data(), n);
  buffer[n] = '\0';
  // The text the field is to show over its own, once: the toolkit keeps the
  // text of a field that has the keyboard and ignores the buffer.
  const std::string replaced = ui.address_replaced ? ui.address_text : std::string();
  ImGuiInputTextFlags replace = ui.address_replaced ? ImGuiInputTextFlags_CallbackAlways : 0;
  ui.address_replaced = false;
  const std::string hint = ui::translated_hint("Search with Kelvarin or enter address");
  ImGui::PushFont(ui::font_for_size(kFieldFont));
  // No frame of its own: the toolbar's rounded frame is the field's frame.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, std::max((kRowHeight - ImGui::GetFontSize()) / 2, 0.0f)));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::SetNextItemWidth(ui::address_field_width(w, key_button));
  const bool entered =
      ImGui::InputTextWithHint("##address", hint.c_str(), buffer.data(), buffer.size(),
                               ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit | replace,
                               keep_field_length, const_cast<std::string*>(&replaced));
  ImGui::PopStyleColor();
  const bool focused = ImGui::IsItemActive();
  const bool changed = std::strcmp(buffer.data(), ui.address_text.c_str()) != 0;
  if (changed) {
    ui.address_text = buffer.data();
    ui.address_edited = true;
  }
  ui::describe_text_field("Address and search bar", ui.address_text);
  const ImVec2 fmin = ImGui::GetItemRectMin(), fmax = ImGui::GetItemRectMax();
  ui::paint_shaped_hint(ImGui::GetWindowDrawList(), fmin, fmax, ui.address_text.empty(),
                        "Search with Kelvarin or enter address", kFieldFont);
  const std::size_t scheme = ui::address_scheme_length(ui.address_text);
  const std::uint8_t tone =
      ui::address_tone(ui.address_text, active ? active->address : "", spam ? 3 : in.connection_state);
  if (!focused && scheme > 0 && tone != 0) {
    // Over the field's own text: the scheme in the colour of the connection.
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::GetWindowDrawList()->AddText(ImVec2(fmin.x + style.FramePadding.x, fmin.y + style.FramePadding.y),
                                        ui::scheme_colour(tone, in.dark_mode), ui.address_text.c_str(),
                                        ui.address_text.c_str() + scheme);
  }
  ImGui::PopStyleVar();
  ImGui::PopFont();
  if (entered) {
    enter_with_suggestions(ui.suggestion_list, ui.address_text, commands);
    ui.address_edited = false;
  }
  ui.address_focused = focused && !entered;
  if (!ui.address_focused) ui.address_edited = false;
  result.focused = ui.address_focused;
  result.changed = changed;

  if (spam) {
    next_item(row_y + 3);
    spam_label(ui, in);
  }
  if (key_button) {
    next_item(row_y);
    if (ui::icon_button(ui::IconKind::Key, "Fill a saved password").clicked)
      commands.emplace_back(command::RequestPasswordFill{});
  }
  next_item(row_y);
  if (ui::icon_button(ui::IconKind::Shield, "Privacy dashboard").clicked && in.settings) {
    in.settings->privacy_panel = !in.settings->privacy_panel;
    if (in.save_settings) in.save_settings();
  }
  next_item(row_y);
  if (ui::icon_button(ui::IconKind::Star, "Bookmark this page").clicked) commands.emplace_back(command::BookmarkPage{});
  return result;
}

}  // namespace kelvarin::ui::detail
