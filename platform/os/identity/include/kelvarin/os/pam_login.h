#pragma once

// The login check through PAM: authenticate a user with the service's stack,
// then ask whether the account may be used now. The caller's conversation
// answers PAM's prompts; answers go straight into the buffer PAM takes over,
// and a buffer PAM does not take is zeroed before it is freed.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::os {

struct PamMessage {
  enum class Kind { PromptHidden, PromptShown, Error, Info };
  Kind kind = Kind::Info;
  std::string text{};
};

class PamConversation {
 public:
  // Writes the answer to a prompt into `buffer` and returns its length, or
  // -1 to cancel the check. The buffer is PAM_MAX_RESP_SIZE bytes.
  virtual long answer(const PamMessage& prompt, std::span<char> buffer) = 0;
  // An error or information text of PAM's.
  virtual void notice(const PamMessage& message) = 0;

 protected:
  ~PamConversation() = default;
};

enum class PamStatus { Accepted, Cancelled, WrongPassword, TooManyTries, AccountRefused, Failed };

struct PamOutcome {
  PamStatus status = PamStatus::Failed;
  std::string detail{};  // PAM's text for the failing step
};

// What a pair of PAM results means for the user (acct_rc is used only when
// auth_rc is PAM_SUCCESS).
PamStatus pam_status_for(int auth_rc, int acct_rc);

PamOutcome pam_check_login(std::string_view service, std::string_view user, PamConversation& conversation);

// The login name of the effective user, none when it has no passwd entry.
std::string current_login_name();

}  // namespace kelvarin::os
