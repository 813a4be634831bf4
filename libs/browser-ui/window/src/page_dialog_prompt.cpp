// A page's own dialog in the prompt card: alert, confirm, prompt (with its
// text field) and the leave-page question. The page waits, the window does
// not: tabs, menus and the address bar stay usable while it is shown, and a
// page that asks again and again can be told to stop.

#include <string>

#include <SDL_scancode.h>
#include <imgui_internal.h>

#include "kelvarin/ui/foundation/card.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/window/prompts.h"
#include "kelvarin/ui/foundation/style.h"

namespace kelvarin::ui {

namespace {

// Enter and Escape are the dialog's unless another control of the window
// has the keyboard (a field being typed in, a control Tab moved to, one of
// the dialog's own buttons, which answers for itself).
bool dialog_takes_keys(ImGuiID field) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.ActiveId != 0 && g.ActiveId != field) return false;
  return g.NavId == 0 || g.NavId == field;
}

}  // namespace

void page_dialog_prompt(const ThemeColors& palette, const PageDialogView& view, std::string& text, bool& stop,
                        bool& take_keyboard, std::optional<ui::UiCommand>& answer) {
  const bool leave = view.kind == 3, alert = view.kind == 0, prompt = view.kind == 2;
  auto reply = [&](bool accept) {
    answer = ui::command::AnswerPageDialog{view.request_id, accept, prompt && accept ? text : std::string(), stop};
  };
  const std::string site = site_without_scheme(view.site);
  const bool closed = leave ? prompt_frame(palette, "Leave this page?", site.empty() ? "This page" : site)
                            : prompt_frame(palette, "This page says", site.empty() ? "This page" : site);
  // Closing is the safe answer: an alert's only one, else Cancel or Stay.
  if (closed) reply(alert);
  ImGui::Dummy(ImVec2(0, 2));
  // The message is the page's own text, never translated; a leave-page
  // question shows ours (pages may no longer word it).
  filled_card(palette.subtle, 12, ImVec2(12, 10), [&] {
    if (leave) {
      translated_label(RichText{"Changes you made may not be saved.", 12.5f, palette.text});
      return;
    }
    const std::string message = first_code_points(view.message, 1000);
    ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
    ImGui::PushFont(font_for_size(13));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
    ImGui::TextUnformatted(message.empty() ? " " : message.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    ImGui::PopStyleColor();
  });
  // A new dialog takes the keyboard from whatever control had it: a
  // prompt's field at once, the dialog itself otherwise.
  if (take_keyboard) ImGui::GetCurrentContext()->NavId = 0;
  ImGuiID field = 0;
  if (prompt) {
    ImGui::Dummy(ImVec2(0, 2));
    if (take_keyboard) ImGui::SetKeyboardFocusHere();
    text_field("##page-dialog-text", text, "", ImGui::GetContentRegionAvail().x, "Your answer");
    field = ImGui::GetItemID();
  }
  take_keyboard = false;
  // The field lets go of the keyboard on the Enter that answers.
  const bool keys = dialog_takes_keys(field) || (prompt && ImGui::IsItemDeactivated());
  if (view.offer_stop) {
    ImGui::Dummy(ImVec2(0, 2));
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    translated_label(RichText{"Stop this page from asking more", 12.5f, palette.text}, true);
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(row.x + width - 44, row.y - 2));
    toggle_switch(palette.line, stop, "Stop this page from asking more");
  }
  ImGui::Dummy(ImVec2(0, 4));
  if (alert) {
    if (prompt_buttons(palette, {"OK"}, 0, 10)) reply(true);
  } else if (leave) {
    if (auto b = prompt_buttons(palette, {"Stay", "Leave"}, 1, 10)) reply(*b == 1);
  } else if (auto b = prompt_buttons(palette, {"Cancel", "OK"}, 1, 10)) {
    reply(*b == 1);
  }
  if (answer || !keys) return;
  // Enter is the gradient button's answer (OK, or Leave); Escape the safe
  // one, as the close button's.
  if (ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) || ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false))
    reply(true);
  else if (ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false))
    reply(alert);
}

}  // namespace kelvarin::ui
