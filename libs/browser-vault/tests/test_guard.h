#pragma once

// A guard for the vault's own tests: the identity check answers as the test
// says (the real PAM check has its own tests), the key is wrapped for real
// by LinuxGuard into a key file in the test's folder.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "kelvarin/vault/linux_guard.h"

namespace kelvarin::vault::testing {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

class TestGuard final : public VaultGuard {
 public:
  explicit TestGuard(const std::filesystem::path& key_folder)
      : keys_(LinuxGuardOptions{
            .prompt = {}, .pam_service = "kelvarin", .use_keyring = false, .key_folder = key_folder}) {}

  std::expected<void, VaultError> verify_user(std::string_view reason) override {
    std::lock_guard lock(mu_);
    reasons.emplace_back(reason);
    if (answer) return std::unexpected(*answer);
    return {};
  }
  std::expected<std::vector<std::uint8_t>, VaultError> protect_vault_key(std::string_view label,
                                                                         std::span<const std::uint8_t> key) override {
    ++protects;
    return keys_.protect_vault_key(label, key);
  }
  std::expected<SecretBytes, VaultError> unprotect_vault_key(std::string_view label,
                                                             std::span<const std::uint8_t> blob) override {
    if (unwrap_override) return SecretBytes(unwrap_override->begin(), unwrap_override->end());
    return keys_.unprotect_vault_key(label, blob);
  }

  std::optional<VaultError> answer{};                          // set: the check fails with it
  std::optional<std::vector<std::uint8_t>> unwrap_override{};  // set: what the key unwraps to
  std::vector<std::string> reasons{};
  int protects = 0;

 private:
  LinuxGuard keys_;
  std::mutex mu_;
};

}  // namespace kelvarin::vault::testing
