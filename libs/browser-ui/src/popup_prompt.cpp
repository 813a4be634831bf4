// The prompt for a pop-up the page tried to open on its own: open it in a
// new tab, or leave it blocked.

#include <string>

#include "kelvarin/ui/i18n.h"
#include "kelvarin/ui/prompts.h"

namespace kelvarin::ui {

// Shows the blocked address with two buttons and reports the choice through answer, which is
// written only in a frame where the user decides and is otherwise left as it came in. The height
// of the wrapped text is known only once it has been laid out, so the text goes first into the
// upper draw channel and its background is filled in afterwards on the lower one.
void popup_request_prompt(const ThemeColors& palette, const BlockedPopupView& view,
                          std::optional<app::UiCommand>& answer) {
  if (prompt_frame(palette, "Open a new tab?", site_without_scheme(view.site)))
    answer = app::command::DismissBlockedPopup{};
  ImGui::Dummy(ImVec2(0, 2));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(top.x + 12, top.y + 10));
  ImGui::BeginGroup();
  // The text starts 12 pixels in, so taking 24 off the width leaves the same 12 on the right.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 24);
  translated_label(RichText{"This site tried to open a new tab on its own:", 11, kMutedText});
  const std::string address = first_code_points(view.address, 160);
  if (catalogue_active()) {
    translated_label(RichText{address, 12.5f, palette.text});
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
    ImGui::PushFont(font_for_size(12.5f));
    // The page chooses this text, so it is passed as an argument: a percent sign in it must not be
    // read as a format.
    ImGui::TextWrapped("%s", address.c_str());
    ImGui::PopFont();
    ImGui::PopStyleColor();
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 10;
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(top, ImVec2(top.x + width, bottom), palette.subtle, 12);
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom + 2));
  ImGui::Dummy(ImVec2(width, 0));
  if (auto b = prompt_buttons(palette, {"Block", "Open in new tab"}, 1, 10)) {
    answer = *b == 0 ? app::UiCommand{app::command::DismissBlockedPopup{}} : app::UiCommand{app::command::OpenBlockedPopup{}};
  }
}

}  // namespace kelvarin::ui
