// The window's password state and the frame update's side of the vault:
// every frame it takes the vault jobs' results, ends the states that last
// only a while (a shown password, the unlocked list, fill candidates), and
// copies the identity question for the prompt. UI thread.
#pragma once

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

inline constexpr std::chrono::seconds kRevealFor{15};
inline constexpr std::chrono::seconds kFillCandidatesFor{60};
inline constexpr std::chrono::seconds kUnlockedFor{120};

struct FillCandidates {
  std::string origin;
  std::vector<vault::SavedLogin> logins;  // passwords wiped when dropped
  std::chrono::steady_clock::time_point read_at{};
  std::uint64_t tab = 0;
};

struct VaultState {
  std::shared_ptr<Channel<VaultJobResult>> results = std::make_shared<Channel<VaultJobResult>>();
  bool busy = false;  // a job is in flight; lowered by the frame that gets its result
  std::optional<std::string> message;  // the passwords page's message line
  std::optional<std::vector<vault::VaultListItem>> unlocked_passwords;
  std::optional<std::chrono::steady_clock::time_point> unlocked_at;
  std::optional<std::pair<std::string, vault::SecretText>> revealed_password;  // entry id, password
  std::optional<std::chrono::steady_clock::time_point> reveal_until;
  std::optional<FillCandidates> fill_candidates;
  std::optional<std::vector<std::string>> fill_usernames;
  std::uint64_t fill_tab = 0;
  // The prompts' inputs for the active tab, rebuilt every frame: its page
  // shows a password form; the pending offer to save (site, username); the
  // choices of the fill chooser.
  bool password_form_here = false;
  std::optional<std::pair<std::string, std::string>> save_prompt;
  std::optional<std::vector<std::string>> fill_choices;
  std::shared_ptr<IdentityPromptBridge> prompt = std::make_shared<IdentityPromptBridge>();
  VaultGuardMaker make_guard;
  // The identity question waiting for the login password, for the prompt,
  // and the number its answer must carry.
  std::optional<vault::PromptRequest> identity_request;
  std::uint64_t identity_question = 0;
};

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
