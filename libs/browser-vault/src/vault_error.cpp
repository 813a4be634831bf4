// The sentences of vault errors.

#include "kelvarin/vault/vault_error.h"

namespace kelvarin::vault {

// Picks the sentence by visiting the error variant: guard messages pass through unchanged, file
// errors get a prefix and the rest are fixed. An alternative that no overload accepts stops the
// build.
std::string vault_error_text(const VaultError& error) {
  struct Text {
    std::string operator()(const VerificationCancelled&) const { return "Verification was cancelled."; }
    std::string operator()(const GuardMessage& m) const { return m.text; }
    std::string operator()(const DecryptFailed&) const { return "The password vault could not be decrypted."; }
    std::string operator()(const VaultFileError& e) const { return "Password vault file error: " + e.text; }
    std::string operator()(const EntryMissing&) const { return "That password no longer exists."; }
  };
  return std::visit(Text{}, error);
}

}  // namespace kelvarin::vault
