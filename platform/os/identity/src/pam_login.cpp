// The PAM login check (see pam_login.h).

#include "kelvarin/os/pam_login.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>
#include <vector>

namespace kelvarin::os {
namespace {

// Runs a PAM login check and turns its result codes into one status. pam_check_login gives PAM a
// pointer to a ConversationState on its own stack; while authenticating or checking the account,
// PAM calls back into converse, which reaches the caller's conversation through that pointer. A
// refusal to answer is noted in the state, and without one pam_status_for decides from the two
// codes. A separate lookup gives the effective user's login name.
struct ConversationState {
  PamConversation* conversation = nullptr;
  bool cancelled = false;
};

// Disposes of a reply array PAM will not receive, even a half-filled one: calloc left the slots
// not yet reached null, so they are skipped.
void free_responses(pam_response* responses, int count) {
  for (int i = 0; i < count; ++i) {
    if (responses[i].resp) {
      explicit_bzero(responses[i].resp, PAM_MAX_RESP_SIZE);
      std::free(responses[i].resp);
    }
  }
  std::free(responses);
}

extern "C" int converse(int count, const pam_message** messages, pam_response** out, void* data) {
  auto* state = static_cast<ConversationState*>(data);
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* responses = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (!responses) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    PamMessage message;
    message.text = messages[i]->msg ? messages[i]->msg : "";
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
      case PAM_PROMPT_ECHO_ON: {
        message.kind = messages[i]->msg_style == PAM_PROMPT_ECHO_OFF ? PamMessage::Kind::PromptHidden
                                                                     : PamMessage::Kind::PromptShown;
        // Every reply buffer is of the full size so that it can be zeroed whole.
        char* buffer = static_cast<char*>(std::calloc(1, PAM_MAX_RESP_SIZE));
        if (!buffer) {
          free_responses(responses, count);
          return PAM_BUF_ERR;
        }
        // Stored before the answer is asked for, so that a cancel below also wipes whatever was
        // already written into it.
        responses[i].resp = buffer;
        // The span is one byte shorter than the buffer to leave room for the terminator: an answer
        // of PAM_MAX_RESP_SIZE - 1 bytes puts its null on the last byte.
        long n = state->conversation->answer(message, std::span(buffer, PAM_MAX_RESP_SIZE - 1));
        if (n < 0 || n >= PAM_MAX_RESP_SIZE) {
          state->cancelled = true;
          free_responses(responses, count);
          return PAM_CONV_ERR;
        }
        buffer[n] = '\0';
        break;
      }
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        message.kind = messages[i]->msg_style == PAM_ERROR_MSG ? PamMessage::Kind::Error : PamMessage::Kind::Info;
        state->conversation->notice(message);
        break;
      default: free_responses(responses, count); return PAM_CONV_ERR;
    }
  }
  // Some modules pass no reply slot for messages that need no answer.
  if (out) {
    *out = responses;
  } else {
    free_responses(responses, count);
  }
  return PAM_SUCCESS;
}

}  // namespace

// The same code can mean different things by step: PAM_AUTH_ERR is WrongPassword from
// authentication but AccountRefused from the account check.
PamStatus pam_status_for(int auth_rc, int acct_rc) {
  switch (auth_rc) {
    case PAM_SUCCESS: break;
    case PAM_AUTH_ERR: return PamStatus::WrongPassword;
    case PAM_MAXTRIES: return PamStatus::TooManyTries;
    case PAM_CONV_ERR:
    case PAM_ABORT: return PamStatus::Cancelled;
    default: return PamStatus::Failed;
  }
  switch (acct_rc) {
    case PAM_SUCCESS: return PamStatus::Accepted;
    case PAM_ACCT_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_PERM_DENIED:
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN: return PamStatus::AccountRefused;
    default: return PamStatus::Failed;
  }
}

PamOutcome pam_check_login(std::string_view service, std::string_view user, PamConversation& conversation) {
  ConversationState state{&conversation, false};
  pam_conv conv{&converse, &state};
  pam_handle_t* handle = nullptr;
  std::string service_text(service), user_text(user);
  int rc = pam_start(service_text.c_str(), user_text.c_str(), &conv, &handle);
  if (rc != PAM_SUCCESS || !handle) {
    PamOutcome outcome{PamStatus::Failed, handle ? pam_strerror(handle, rc) : "PAM could not start"};
    if (handle) pam_end(handle, rc);
    return outcome;
  }
  // An empty password never proves anything, whatever the stack allows.
  int auth_rc = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
  int acct_rc = auth_rc == PAM_SUCCESS ? pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK) : auth_rc;
  PamOutcome outcome;
  // The flag wins over the codes because a module may turn the failed conversation into another
  // error, such as PAM_AUTH_ERR, which would read as WrongPassword.
  outcome.status = state.cancelled ? PamStatus::Cancelled : pam_status_for(auth_rc, acct_rc);
  if (outcome.status != PamStatus::Accepted)
    outcome.detail = pam_strerror(handle, auth_rc != PAM_SUCCESS ? auth_rc : acct_rc);
  // Ends the handle only after pam_strerror has used it; the last result is passed on to the
  // modules' cleanup.
  pam_end(handle, auth_rc != PAM_SUCCESS ? auth_rc : acct_rc);
  return outcome;
}

std::string current_login_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, and 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  // pw_name points into `buffer`, so the returned string copies it before the buffer goes.
  return found->pw_name;
}

}  // namespace kelvarin::os
