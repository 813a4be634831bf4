#pragma once

// The error of every vault operation and the sentence shown for it.

#include <string>
#include <variant>

namespace kelvarin::vault {

struct VerificationCancelled {};
struct GuardMessage {
  std::string text{};
};
struct DecryptFailed {};
struct VaultFileError {
  std::string text{};  // the system's description of the file error
};
struct EntryMissing {};

using VaultError = std::variant<VerificationCancelled, GuardMessage, DecryptFailed, VaultFileError, EntryMissing>;

// "Verification was cancelled.", the guard's own text, "The password vault
// could not be decrypted.", "Password vault file error: ..." or "That password
// no longer exists.".
std::string vault_error_text(const VaultError& error);

}  // namespace kelvarin::vault
