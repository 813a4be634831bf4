// Password-vault jobs: every vault operation waits for the user to prove
// who they are, so each runs on a worker and sends one VaultJobResult back
// over a channel the frame update empties. At most one job is in flight.
// Also the sentences of vault failures and the vault's guard, whose
// identity check asks the window for the login password through the bridge.
#pragma once

#include "state/vault_state.h"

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
#include "kelvarin/core/profile.h"
#include "kelvarin/vault/vault_ops.h"
#include "common/worker_jobs.h"

namespace kelvarin::app {

inline constexpr std::string_view kNoPasswordsInPrivate = "Passwords are not available in private windows.";

// The vault's real guard: the login password through PAM, asked through
// the bridge.
VaultGuardMaker linux_guard_maker(std::shared_ptr<IdentityPromptBridge> bridge);

// Runs one operation against the vault (the body of a vault thread).
VaultJobResult run_vault_operation(const std::filesystem::path& vault_folder, vault::VaultGuard& guard,
                                   VaultOperation operation);

// Refuses in a private window and while a job is in flight; otherwise
// raises the busy flag, clears the vault message and starts the job.
// A refusal is said in the profile's status line.
void start_vault_job(VaultState& vault, core::Profile& profile, const WorkerShared& workers, VaultOperation operation);

// The vault message for a failure; `refusal` says what did not happen.
void vault_failure_status(VaultState& state, std::string_view refusal, const vault::VaultError& error);

}  // namespace kelvarin::app
