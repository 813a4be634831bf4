// The login-password question of the vault's identity check: a modal card
// with what is asked and why, the login service's own messages, one answer
// field and two buttons. The answer leaves in one command and the buffer
// (with the toolkit's own copy of the field) is wiped in the same frame.

#include "kelvarin/ui/window/identity_question.h"

#include <cstring>

#include <SDL.h>
#include <imgui_internal.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/viewers/dialog_hosts.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/pages/passwords_page.h"
#include "kelvarin/ui/window/prompts.h"
#include "kelvarin/ui/foundation/style.h"

namespace kelvarin::ui {
namespace {

constexpr const char* kDialogId = "##identity-question";
constexpr const char* kFieldId = "##identity-answer";

void space(float y) { ImGui::Dummy(ImVec2(0, std::max(0.0f, y - ImGui::GetStyle().ItemSpacing.y))); }

// Texts of the login service are shown as they come, never looked up.
void plain_text(std::string_view text, float size, ImU32 color) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::PushFont(font_for_size(size));
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopFont();
  ImGui::PopStyleColor();
}

enum class Answer : std::uint8_t { None, Cancel, Submit };

Answer question_body(IdentityQuestionState& state, const IdentityQuestionView& view, const ThemeColors& palette,
                     bool fresh) {
  Answer answer = Answer::None;
  ImGui::Dummy(ImVec2(kIdentityQuestionWidth, 0));
  ImGui::PushItemWidth(kIdentityQuestionWidth);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kIdentityQuestionWidth);
  if (prompt_frame(palette, "Verify it's you", "Your login password protects your saved passwords"))
    answer = Answer::Cancel;
  space(8);
  translated_label(RichText{view.message, 13.5f, palette.text});
  for (const std::string& notice : view.notices) plain_text(notice, 12, kMutedText);
  space(8);
  const std::string label = identity_field_label(view.prompt);
  plain_text(label, 11, kMutedText);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, palette.subtle);
  ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
  state.field = ImGui::GetID(kFieldId);
  // The field keeps the keyboard while the card is up, so no key of the
  // password can reach the page or another field; a press on a button is
  // let through first.
  if (fresh || (ImGui::GetActiveID() != state.field && !ImGui::IsAnyMouseDown())) ImGui::SetKeyboardFocusHere();
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
  if (!view.echo) flags |= ImGuiInputTextFlags_Password;
  if (ImGui::InputText(kFieldId, state.answer.data(), state.answer.size(), flags)) answer = Answer::Submit;
  // Named, never read out: the bridge hears only that a field is there.
  describe_last_item(AccessRole::TextEntry, label);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
  space(12);
  if (auto b = prompt_buttons(palette, {"Cancel", "Verify"}, 1, 10)) answer = *b == 0 ? Answer::Cancel : Answer::Submit;
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
  return answer;
}

}  // namespace

std::string identity_field_label(std::string_view prompt) {
  while (!prompt.empty() && (prompt.back() == ' ' || prompt.back() == ':' || prompt.back() == '\t'))
    prompt.remove_suffix(1);
  while (!prompt.empty() && prompt.front() == ' ') prompt.remove_prefix(1);
  return prompt.empty() ? std::string("Password") : std::string(prompt);
}

void identity_question_host(IdentityQuestionState& state, const ThemeColors& palette,
                            std::vector<ui::UiCommand>& commands) {
  if (!state.view) {
    // The question went (answered, or the job gave up): nothing typed stays.
    if (state.shown_question != 0) wipe_password_buffer(state.answer, state.field);
    state.shown_question = 0;
    return;
  }
  const IdentityQuestionView& view = *state.view;
  const double now = ImGui::GetTime();
  const bool fresh = view.question != state.shown_question;
  if (fresh) {
    wipe_password_buffer(state.answer, state.field);
    state.shown_question = view.question;
    state.shown_at = now;
  }
  Answer answer = Answer::None;
  if (ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false)) answer = Answer::Cancel;
  modal_dialog(kDialogId, palette, [&] {
    const Answer given = question_body(state, view, palette, fresh);
    if (given != Answer::None) answer = given;
  });
  if (answer == Answer::None) return;
  const std::string_view typed(state.answer.data(), ::strnlen(state.answer.data(), state.answer.size()));
  if (answer == Answer::Submit) {
    // A press that began before the card was up, or just after, was meant
    // for what lay below; an empty answer is a slip, not a try.
    const ImGuiIO& io = ImGui::GetIO();
    const double began =
        ImGui::IsMouseReleased(ImGuiMouseButton_Left) ? io.MouseClickedTime[ImGuiMouseButton_Left] : now;
    if (!prompt_press_counts(state.shown_at, began) || typed.empty()) return;
    commands.emplace_back(
        ui::command::AnswerIdentityQuestion{view.question, false, engine::SecretText(std::string(typed))});
  } else {
    commands.emplace_back(ui::command::AnswerIdentityQuestion{view.question, true, {}});
  }
  wipe_password_buffer(state.answer, state.field);
}

}  // namespace kelvarin::ui
