#pragma once
// The question the vault's identity check asks before a password is shown,
// copied, filled in or saved: the user's login password, typed into a
// modal card over the darkened window while the vault's job waits. The
// typed text lives in one fixed buffer that is wiped as soon as it is
// handed over or the question goes; it is never shown (unless the login
// service asks for a plain answer), described to assistive tools or kept
// anywhere else. UI thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

struct IdentityQuestionView {
  std::uint64_t question = 0;        // the number the answer must carry
  std::string message;               // what is asked and why
  std::string prompt;                // the login service's own label ("Password: ")
  std::vector<std::string> notices;  // the service's messages since its last question
  bool echo = false;                 // a plain answer (a user name), not a secret
};

struct IdentityQuestionState {
  // Filled by the application core every frame while a question waits.
  std::optional<IdentityQuestionView> view;
  std::array<char, 256> answer{};
  // The question the buffer and the press guard belong to (0: none), when
  // it appeared (toolkit time) and the answer field's id.
  std::uint64_t shown_question = 0;
  double shown_at = 0;
  ImGuiID field = 0;
};

// Shows the waiting question and pushes at most one AnswerIdentityQuestion.
void identity_question_host(IdentityQuestionState& state, const ThemeColors& palette,
                            std::vector<ui::UiCommand>& commands);

// The answer field's label: the service's prompt without its closing colon
// and blanks; "Password" when it says nothing.
std::string identity_field_label(std::string_view prompt);

inline constexpr float kIdentityQuestionWidth = 380;

}  // namespace kelvarin::ui
