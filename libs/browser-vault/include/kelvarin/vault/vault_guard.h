#pragma once

// What the vault asks of the platform: proof of the user's identity before a
// password is touched, and the wrapping of the vault key for "vault.key".

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "kelvarin/vault/secret.h"
#include "kelvarin/vault/vault_error.h"

namespace kelvarin::vault {

class VaultGuard {
 public:
  // Blocks the calling worker until the user has answered; gives only
  // VerificationCancelled or GuardMessage.
  virtual std::expected<void, VaultError> verify_user(std::string_view reason) = 0;
  // The bytes stored as "vault.key" for `key`; gives only GuardMessage.
  virtual std::expected<std::vector<std::uint8_t>, VaultError> protect_vault_key(std::string_view label,
                                                                                 std::span<const std::uint8_t> key) = 0;
  // The key back from the content of "vault.key"; gives only GuardMessage.
  virtual std::expected<SecretBytes, VaultError> unprotect_vault_key(std::string_view label,
                                                                     std::span<const std::uint8_t> blob) = 0;

 protected:
  ~VaultGuard() = default;
};

}  // namespace kelvarin::vault
