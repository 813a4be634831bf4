// The address bar: the field the user types an address or search words
// into, with the scheme drawn in the colour of the connection.
#include <algorithm>
#include <cstring>

#include "kelvarin/ui/accessibility.h"
#include "kelvarin/ui/address_suggestions.h"
#include "kelvarin/ui/i18n.h"
#include "kelvarin/ui/widgets.h"
#include "kelvarin/ui/window_layout.h"
#include "window_parts.h"

namespace kelvarin::app::detail {

void address_bar(UiState& ui, const WindowInput& in, float width, std::vector<UiCommand>& commands) {
  const WindowTab* active = active_tab(in);
  ImGui::SetNextItemWidth(std::max(width, 40.0f));
  if (ui.focus_address) {
    ImGui::SetKeyboardFocusHere();
    ui.focus_address = false;
  }
  // The list's keys go to the list, not to the field (Escape would undo the edit).
  const SuggestionKeys keys = take_suggestion_keys(ui, kAddressFieldOwner, ui.address_focused);
  char buffer[8193];
  const std::size_t n = std::min(ui.address_text.size(), sizeof buffer - 1);
  ui.address_text.copy(buffer, n);
  buffer[n] = '\0';
  const std::string hint = ui::translated_hint("Search with Kelvarin or enter address");
  ImGui::PushStyleColor(ImGuiCol_FrameBg, in.dark_mode ? IM_COL32(37, 33, 50, 255) : IM_COL32(255, 255, 255, 255));
  const bool entered = ImGui::InputTextWithHint("##address", hint.c_str(), buffer, sizeof buffer,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::PopStyleColor();
  const bool focused = ImGui::IsItemActive();
  const bool changed = std::strcmp(buffer, ui.address_text.c_str()) != 0;
  if (changed) {
    ui.address_text = buffer;
    ui.address_edited = true;
  }
  ui::describe_text_field("Address and search bar", ui.address_text);
  const ImVec2 fmin = ImGui::GetItemRectMin(), fmax = ImGui::GetItemRectMax();
  ui.address_bar_rect = {fmin.x, fmin.y, fmax.x, fmax.y};
  const std::size_t scheme = ui::address_scheme_length(ui.address_text);
  const std::uint8_t tone = ui::address_tone(ui.address_text, active ? active->address : "", in.connection_state);
  if (!focused && scheme > 0 && tone != 0) {
    // Over the field's own text: the scheme in the colour of the connection.
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::GetWindowDrawList()->AddText(ImVec2(fmin.x + style.FramePadding.x, fmin.y + style.FramePadding.y),
                                        ui::scheme_colour(tone, in.dark_mode), ui.address_text.c_str(),
                                        ui.address_text.c_str() + scheme);
  }
  if (entered) {
    enter_with_suggestions(ui, ui.address_text, commands);
    ui.address_edited = false;
  }
  ui.address_focused = focused && !entered;
  if (!ui.address_focused) ui.address_edited = false;
  address_suggestions(ui, in, {ui.address_text, fmin, fmax, ui.address_focused, changed, kAddressFieldOwner, keys},
                      commands);
}

}  // namespace kelvarin::app::detail
