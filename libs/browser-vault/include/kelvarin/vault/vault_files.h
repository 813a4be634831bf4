#pragma once

// The vault folder on disk: "vault.key" (the key as the guard wrapped it) and
// "passwords.vault" (the sign-in list sealed with XChaCha20-Poly1305), the
// atomic write every vault file goes through, and the small helpers with it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/vault/secret.h"
#include "kelvarin/vault/vault_error.h"
#include "kelvarin/vault/vault_guard.h"

namespace kelvarin::vault {

// One saved sign-in; only the password is secret.
struct VaultEntry {
  std::string id{};
  std::string origin{};
  std::string username{};
  SecretText password{};
  std::int64_t updated = 0;
};

// Releases the entry with its password zeroed.
void wipe_entry(VaultEntry& entry) noexcept;
void wipe_entry_list(std::vector<VaultEntry>& entries) noexcept;

// The fixed associated data of every seal; a file sealed under another tag
// does not open.
inline constexpr std::string_view kVaultFormatTag = "kelvarin-vault-v1";
static_assert(kVaultFormatTag.size() == 17);

// Makes the folder (0700) and the key on first use, else unwraps the stored
// key. A missing or unreadable "vault.key" beside an existing
// "passwords.vault" is DecryptFailed: a fresh key would orphan every password.
std::expected<VaultKey, VaultError> load_vault_key(const std::filesystem::path& vault_dir, VaultGuard& guard);

// The entries in file order; empty when there is no "passwords.vault".
std::expected<std::vector<VaultEntry>, VaultError> open_vault(const std::filesystem::path& vault_dir,
                                                              const VaultKey& key);

// Seals the whole list under a fresh nonce and replaces "passwords.vault".
std::expected<void, VaultError> seal_vault(const std::filesystem::path& vault_dir, const VaultKey& key,
                                           const std::vector<VaultEntry>& entries);

// Writes a sibling with the extension "tmp" (0600, never through a link),
// syncs it, renames it over `target` and syncs the folder. The target keeps
// its old content unless the rename happened.
std::expected<void, VaultError> write_file_atomically(const std::filesystem::path& target,
                                                      std::span<const std::uint8_t> bytes);

// From the kernel's generator; GuardMessage "No secure random source: ..."
// when it fails.
std::expected<void, VaultError> secure_random_bytes(std::span<std::uint8_t> buffer);

// Two lower-case hex digits for each of the first `count` bytes.
std::string hex_prefix(std::span<const std::uint8_t> bytes, std::size_t count);
// Nothing for odd length or a non-hex character; either case of digit.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// The label handed to the guard with the key: 16 hex digits of the SHA-256 of
// the folder's path text.
std::string vault_key_label(const std::filesystem::path& vault_dir);

}  // namespace kelvarin::vault
