// The identity-prompt bridge: the vault's thread asks and waits, the UI
// thread answers or closes.
#include "state/vault_state.h"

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

}  // namespace kelvarin::app
