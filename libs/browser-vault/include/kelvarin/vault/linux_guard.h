#pragma once

// The vault's guard on Linux. The identity check is the user's login
// password through PAM (service "kelvarin") for the user running the
// browser; the browser's own prompt asks for it while the job waits. The
// vault key is sealed under a random wrapping key that lives in the desktop
// keyring when one answers, else in a private key file outside the profile.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvarin/vault/vault_guard.h"

namespace kelvarin::vault {

// What the prompt shows: `message` ("{reason}. Enter your login password."),
// PAM's own prompt text, and PAM's messages since the last prompt.
struct PromptRequest {
  std::string message{};
  std::string pam_prompt{};
  std::vector<std::string> notices{};
  bool echo = false;
};

struct PromptReply {
  bool cancelled = true;
  SecretText answer{};
};

// The seam to the browser's modal prompt: `ask` is called on the job's worker
// thread and returns once the user has answered; `tell` shows a message of
// PAM's that came after the last prompt (may be empty).
struct IdentityPrompt {
  std::function<PromptReply(const PromptRequest&)> ask{};
  std::function<void(const std::string&)> tell{};
};

struct LinuxGuardOptions {
  IdentityPrompt prompt{};
  std::string pam_service = "kelvarin";
  // Try the Secret Service before the key file.
  bool use_keyring = true;
  // Folder of the key files; default $XDG_DATA_HOME/kelvarin/vault-keys.
  std::optional<std::filesystem::path> key_folder{};
};

class LinuxGuard final : public VaultGuard {
 public:
  explicit LinuxGuard(LinuxGuardOptions options);
  std::expected<void, VaultError> verify_user(std::string_view reason) override;
  std::expected<std::vector<std::uint8_t>, VaultError> protect_vault_key(std::string_view label,
                                                                         std::span<const std::uint8_t> key) override;
  std::expected<SecretBytes, VaultError> unprotect_vault_key(std::string_view label,
                                                             std::span<const std::uint8_t> blob) override;

 private:
  LinuxGuardOptions options_;
};

// $XDG_DATA_HOME/kelvarin/vault-keys, else ~/.local/share/kelvarin/vault-keys.
std::optional<std::filesystem::path> default_key_folder();

}  // namespace kelvarin::vault
