// The prompt for a pop-up the page tried to open on its own: open it in a
// new tab, or leave it blocked.

#include <string>

#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/card.h"
#include "kelvarin/ui/window/prompts.h"

namespace kelvarin::ui {

void popup_request_prompt(const ThemeColors& palette, const BlockedPopupView& view,
                          std::optional<ui::UiCommand>& answer) {
  if (prompt_frame(palette, "Open a new tab?", site_without_scheme(view.site)))
    answer = ui::command::DismissBlockedPopup{};
  ImGui::Dummy(ImVec2(0, 2));
  filled_card(palette.subtle, 12, ImVec2(12, 10), [&] {
    translated_label(RichText{"This site tried to open a new tab on its own:", 11, kMutedText});
    const std::string address = first_code_points(view.address, 160);
    if (catalogue_active()) {
      translated_label(RichText{address, 12.5f, palette.text});
    } else {
      ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
      ImGui::PushFont(font_for_size(12.5f));
      ImGui::TextWrapped("%s", address.c_str());
      ImGui::PopFont();
      ImGui::PopStyleColor();
    }
  });
  ImGui::Dummy(ImVec2(0, 2));
  if (auto b = prompt_buttons(palette, {"Block", "Open in new tab"}, 1, 10)) {
    answer =
        *b == 0 ? ui::UiCommand{ui::command::DismissBlockedPopup{}} : ui::UiCommand{ui::command::OpenBlockedPopup{}};
  }
}

}  // namespace kelvarin::ui
