// The vault job launcher, the job body, the failure sentences and the
// identity-prompt bridge.
#include "jobs/vault_jobs.h"

#include "state/browser_app.h"
#include "common/overload.h"
#include "kelvarin/engine/stability_log.h"

namespace kelvarin::app {

vault::PromptReply IdentityPromptBridge::ask(const vault::PromptRequest& request) {
  std::unique_lock lock(mutex_);
  if (closed_) return {};
  request_ = request;
  ++asked_;
  reply_.reset();
  answered_.wait(lock, [&] { return reply_.has_value() || closed_; });
  request_.reset();
  if (!reply_) return {};
  vault::PromptReply reply = std::move(*reply_);
  reply_.reset();
  return reply;
}

std::optional<vault::PromptRequest> IdentityPromptBridge::waiting() const {
  std::lock_guard lock(mutex_);
  if (reply_) return std::nullopt;
  return request_;
}

std::optional<IdentityPromptBridge::Waiting> IdentityPromptBridge::waiting_question() const {
  std::lock_guard lock(mutex_);
  if (reply_ || !request_) return std::nullopt;
  return Waiting{asked_, *request_};
}

bool IdentityPromptBridge::answer(vault::PromptReply reply) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = asked_;
  }
  return answer(id, std::move(reply));
}

bool IdentityPromptBridge::answer(std::uint64_t id, vault::PromptReply reply) {
  {
    std::lock_guard lock(mutex_);
    // Nobody asked, it was answered already, or another question waits:
    // the secret goes with `reply`.
    if (!request_ || reply_ || id != asked_) return false;
    reply_ = std::move(reply);
  }
  answered_.notify_all();
  return true;
}

void IdentityPromptBridge::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  answered_.notify_all();
}

VaultGuardMaker linux_guard_maker(std::shared_ptr<IdentityPromptBridge> bridge) {
  return [bridge]() -> std::shared_ptr<vault::VaultGuard> {
    vault::LinuxGuardOptions options;
    options.prompt.ask = [bridge](const vault::PromptRequest& r) { return bridge->ask(r); };
    options.prompt.tell = [](const std::string&) {};
    return std::make_shared<vault::LinuxGuard>(std::move(options));
  };
}

VaultJobResult run_vault_operation(const std::filesystem::path& folder, vault::VaultGuard& guard,
                                   VaultOperation operation) {
  return std::visit(
      Overload{
          [&](vault_op::List&) -> VaultJobResult { return vault_result::Listed{vault::vault_list(folder, guard)}; },
          [&](vault_op::Show& op) -> VaultJobResult {
            return vault_result::Shown{vault::vault_show(folder, guard, op.id), op.id};
          },
          [&](vault_op::Copy& op) -> VaultJobResult {
            return vault_result::Copied{vault::vault_show(folder, guard, op.id)};
          },
          [&](vault_op::Delete& op) -> VaultJobResult {
            return vault_result::Deleted{vault::vault_delete(folder, guard, op.id), op.id};
          },
          [&](vault_op::Save& op) -> VaultJobResult {
            auto saved =
                vault::vault_save(folder, guard, op.credential.origin, op.credential.username, op.credential.password);
            vault::wipe_credential(op.credential);
            return vault_result::Saved{std::move(saved)};
          },
          [&](vault_op::Fill& op) -> VaultJobResult {
            return vault_result::FillFound{vault::vault_fill(folder, guard, op.origin), op.origin, op.tab};
          },
      },
      operation);
}

void start_vault_job(BrowserApp& app, VaultOperation operation) {
  // A refused operation is dropped here; its credential wipes itself.
  if (!app.vault.folder) {
    app.profile.status = std::string(kNoPasswordsInPrivate);
    return;
  }
  VaultState& v = app.vault;
  if (v.busy) return;
  v.busy = true;
  v.message.reset();
  auto op = std::make_shared<VaultOperation>(std::move(operation));
  auto started = launch_job(
      app.workers, "",
      [folder = *app.vault.folder, results = v.results, make_guard = v.make_guard, op, repaint = app.workers.repaint] {
        std::shared_ptr<vault::VaultGuard> guard = make_guard();
        results->send(run_vault_operation(folder, *guard, std::move(*op)));
        if (repaint) repaint();
      });
  if (!started) {
    v.busy = false;
    app.profile.status = started.error();
    engine::report_failed_invariant("failed to spawn thread");
  }
}

void vault_failure_status(BrowserApp& app, std::string_view refusal, const vault::VaultError& error) {
  if (std::holds_alternative<vault::VerificationCancelled>(error)) {
    app.vault.message = "Verification was cancelled. " + std::string(refusal);
  } else {
    app.vault.message = vault::vault_error_text(error);
  }
}

}  // namespace kelvarin::app
