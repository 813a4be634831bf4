// The vault as the window shows it: the saved origin's name, the save
// prompt, the fill chooser and the identity question for the active tab,
// and the answer to that question handed to the job that waits. UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/ui_names.h"
#include "kelvarin/engine/secret_text.h"
#include "kelvarin/ui/window/window_state.h"
#include "state/vault_state.h"

namespace kelvarin::app {

// The host part of a saved origin: the text after its first "://", up to a
// second "://"; the whole text when it has none.
std::string origin_name(std::string_view origin);

// The window's copies of the vault state for the active tab: the save
// prompt, the fill chooser and the identity question. End of the step.
void show_vault_views(UiState& ui, const VaultState& v);
// AnswerIdentityQuestion: the answer goes to the job that waits for it.
void answer_identity_question(VaultState& vault, std::uint64_t question, bool cancelled, engine::SecretText answer);

}  // namespace kelvarin::app
