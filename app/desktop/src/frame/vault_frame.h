// The window's password state and the frame update's side of the vault:
// every frame it takes the vault jobs' results, ends the states that last
// only a while (a shown password, the unlocked list, fill candidates), and
// copies the identity question for the prompt. UI thread.
#pragma once

#include "state/vault_state.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvarin/core/secret_text.h"
#include "jobs/vault_jobs.h"

namespace kelvarin::app {

struct BrowserApp;

// The host part of a saved origin: the text after its first "://", up to a
// second "://"; the whole text when it has none.
std::string origin_name(std::string_view origin);

void vault_frame_step(BrowserApp& app, std::chrono::steady_clock::time_point now);

// The window's copies of the vault state for the active tab: the save
// prompt, the fill chooser and the identity question. End of the step.
void show_vault_views(BrowserApp& app);
// AnswerIdentityQuestion: the answer goes to the job that waits for it.
void answer_identity_question(BrowserApp& app, std::uint64_t question, bool cancelled, engine::SecretText answer);

}  // namespace kelvarin::app
