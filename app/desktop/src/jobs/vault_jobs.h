// Password-vault jobs: every vault operation waits for the user to prove
// who they are, so each runs on a worker and sends one VaultJobResult back
// over a channel the frame update empties. At most one job is in flight.
// Also the sentences of vault failures and the bridge through which the
// vault's identity check asks the window for the login password.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvarin/vault/linux_guard.h"
#include "kelvarin/vault/vault_ops.h"
#include "jobs/worker_jobs.h"

namespace kelvarin::app {

struct BrowserApp;

inline constexpr std::string_view kNoPasswordsInPrivate = "Passwords are not available in private windows.";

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

// The vault's real guard: the login password through PAM, asked through
// the bridge.
VaultGuardMaker linux_guard_maker(std::shared_ptr<IdentityPromptBridge> bridge);

// Runs one operation against the vault (the body of a vault thread).
VaultJobResult run_vault_operation(const std::filesystem::path& vault_folder, vault::VaultGuard& guard,
                                   VaultOperation operation);

// Refuses in a private window and while a job is in flight; otherwise
// raises the busy flag, clears the vault message and starts the job.
void start_vault_job(BrowserApp& app, VaultOperation operation);

// The vault message for a failure; `refusal` says what did not happen.
void vault_failure_status(BrowserApp& app, std::string_view refusal, const vault::VaultError& error);

}  // namespace kelvarin::app
