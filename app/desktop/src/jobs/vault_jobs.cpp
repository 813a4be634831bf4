// The vault job launcher, the job body, the guard maker and the failure
// sentences.
#include "jobs/vault_jobs.h"

#include "common/overload.h"
#include "kelvarin/engine/stability_log.h"

namespace kelvarin::app {

// Each call of the maker builds a new guard. The lambdas share ownership of the bridge, so it
// lives as long as a guard can still ask.
VaultGuardMaker linux_guard_maker(std::shared_ptr<IdentityPromptBridge> bridge) {
  return [bridge]() -> std::shared_ptr<vault::VaultGuard> {
    vault::LinuxGuardOptions options;
    options.prompt.ask = [bridge](const vault::PromptRequest& r) { return bridge->ask(r); };
    options.prompt.tell = [](const std::string&) {};
    return std::make_shared<vault::LinuxGuard>(std::move(options));
  };
}

// The operation is taken by value so that Save can wipe its own credential. Ids, origin and tab
// are copied into the results, which lets the receiver place an answer without the operation.
VaultJobResult run_vault_operation(const std::filesystem::path& folder, vault::VaultGuard& guard,
                                   VaultOperation operation) {
  return std::visit(
      Overload{
          [&](vault_op::List&) -> VaultJobResult { return vault_result::Listed{vault::vault_list(folder, guard)}; },
          [&](vault_op::Show& op) -> VaultJobResult {
            return vault_result::Shown{vault::vault_show(folder, guard, op.id), op.id};
          },
          [&](vault_op::Copy& op) -> VaultJobResult {
            // The same read as Show; only the result type tells the receiver that the entry is
            // meant for copying.
            return vault_result::Copied{vault::vault_show(folder, guard, op.id)};
          },
          [&](vault_op::Delete& op) -> VaultJobResult {
            return vault_result::Deleted{vault::vault_delete(folder, guard, op.id), op.id};
          },
          [&](vault_op::Save& op) -> VaultJobResult {
            auto saved =
                vault::vault_save(folder, guard, op.credential.origin, op.credential.username, op.credential.password);
            // Runs whether or not the save succeeded, since `saved` already holds the outcome.
            vault::wipe_credential(op.credential);
            return vault_result::Saved{std::move(saved)};
          },
          [&](vault_op::Fill& op) -> VaultJobResult {
            return vault_result::FillFound{vault::vault_fill(folder, guard, op.origin), op.origin, op.tab};
          },
      },
      operation);
}

void start_vault_job(VaultState& v, core::Profile& profile, const WorkerShared& workers, VaultOperation operation) {
  // A refused operation is dropped here; its credential wipes itself.
  if (!v.folder) {
    profile.status = std::string(kNoPasswordsInPrivate);
    return;
  }
  if (v.busy) return;
  // Lowered here only when the thread fails to start; after a successful start, whoever takes the
  // result has to lower it.
  v.busy = true;
  v.message.reset();
  // Copies of the job's closure share this one operation, so copying the closure does not
  // duplicate a credential.
  auto op = std::make_shared<VaultOperation>(std::move(operation));
  auto started = launch_job(
      workers, "", [folder = *v.folder, results = v.results, make_guard = v.make_guard, op, repaint = workers.repaint] {
        std::shared_ptr<vault::VaultGuard> guard = make_guard();
        // Sent before the repaint, so the frame it wakes finds the result waiting.
        results->send(run_vault_operation(folder, *guard, std::move(*op)));
        if (repaint) repaint();
      });
  if (!started) {
    v.busy = false;
    profile.status = started.error();
    engine::report_failed_invariant("failed to spawn thread");
  }
}

// `refusal` is used only for a cancelled check: "Nothing was saved." gives "Verification was
// cancelled. Nothing was saved." Other errors bring their own text.
void vault_failure_status(VaultState& state, std::string_view refusal, const vault::VaultError& error) {
  if (std::holds_alternative<vault::VerificationCancelled>(error)) {
    state.message = "Verification was cancelled. " + std::string(refusal);
  } else {
    state.message = vault::vault_error_text(error);
  }
}

}  // namespace kelvarin::app
