// The window's record of the password vault: the vault folder, the jobs'
// channel and busy flag, what the passwords page and the prompts show, and
// the bridge through which the vault's identity check asks the window for
// the login password. UI thread; the channel and the bridge are shared with
// the vault's job thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/worker_jobs.h"
#include "kelvarin/core/secret_text.h"
#include "kelvarin/vault/linux_guard.h"
#include "kelvarin/vault/vault_ops.h"

namespace kelvarin::app {

namespace vault_result {
struct Listed {
  std::expected<std::vector<vault::VaultListItem>, vault::VaultError> outcome;
};
struct Saved {
  std::expected<vault::VaultListItem, vault::VaultError> outcome;
};
struct Shown {
  std::expected<vault::SecretText, vault::VaultError> outcome;
  std::string id;
};
struct Copied {
  std::expected<vault::SecretText, vault::VaultError> outcome;
};
struct Deleted {
  std::expected<void, vault::VaultError> outcome;
  std::string id;
};
struct FillFound {
  std::expected<std::vector<vault::SavedLogin>, vault::VaultError> outcome;
  std::string origin;
  std::uint64_t tab = 0;
};
}  // namespace vault_result
using VaultJobResult = std::variant<vault_result::Listed, vault_result::Saved, vault_result::Shown,
                                    vault_result::Copied, vault_result::Deleted, vault_result::FillFound>;

namespace vault_op {
struct List {};
struct Show {
  std::string id;
};
struct Copy {
  std::string id;
};
struct Delete {
  std::string id;
};
struct Save {
  vault::Credential credential;  // wiped when the operation is dropped
};
struct Fill {
  std::string origin;
  std::uint64_t tab = 0;
};
}  // namespace vault_op
using VaultOperation =
    std::variant<vault_op::List, vault_op::Show, vault_op::Copy, vault_op::Delete, vault_op::Save, vault_op::Fill>;

// Makes the guard a job hands the vault (one per job).
using VaultGuardMaker = std::function<std::shared_ptr<vault::VaultGuard>()>;

// The identity check's question to the window. The job's thread waits in
// `ask` until the window answers (or the app goes, which cancels). Each
// question has a number, so an answer meant for one never answers the next.
class IdentityPromptBridge {
 public:
  struct Waiting {
    std::uint64_t id = 0;
    vault::PromptRequest request;
  };
  vault::PromptReply ask(const vault::PromptRequest& request);
  // UI thread: the question waiting for an answer, if any.
  std::optional<vault::PromptRequest> waiting() const;
  std::optional<Waiting> waiting_question() const;
  // Answers the question waiting now, or question `id` only; false (and
  // the reply, with its secret, dropped) when that question is not waiting.
  bool answer(vault::PromptReply reply);
  bool answer(std::uint64_t id, vault::PromptReply reply);
  // Every present and later question is answered "cancelled".
  void close();

 private:
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<vault::PromptRequest> request_;  // guarded by mutex_
  std::optional<vault::PromptReply> reply_;      // guarded by mutex_
  std::uint64_t asked_ = 0;                      // guarded by mutex_; the waiting question's number
  bool closed_ = false;                          // guarded by mutex_
};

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
  std::optional<std::filesystem::path> folder;  // absent in a private window
  std::shared_ptr<Channel<VaultJobResult>> results = std::make_shared<Channel<VaultJobResult>>();
  bool busy = false;                   // a job is in flight; lowered by the frame that gets its result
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

}  // namespace kelvarin::app
