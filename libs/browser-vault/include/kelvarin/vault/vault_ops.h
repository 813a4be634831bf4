#pragma once

// The five vault operations (each proves the user's identity, then works on
// the vault under `vault_lock`), and the never-save list of sites.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/base/hash.h"
#include "kelvarin/vault/secret.h"
#include "kelvarin/vault/vault_error.h"
#include "kelvarin/vault/vault_files.h"
#include "kelvarin/vault/vault_guard.h"

namespace kelvarin::vault {

// A fill candidate; the password is wiped when the record goes.
struct SavedLogin {
  std::string id{};
  std::string username{};
  SecretText password{};
};

// A sign-in on its way to the vault (the save offer and the save command).
struct Credential {
  std::string origin{};
  std::string username{};
  SecretText password{};
};

void wipe_credential(SavedLogin& login) noexcept;
void wipe_credential(Credential& credential) noexcept;
void wipe_credential_list(std::vector<SavedLogin>& logins) noexcept;

// One row of the unlocked passwords list; no password.
struct VaultListItem {
  std::string id{};
  std::string origin{};
  std::string username{};
  std::int64_t updated = 0;
};

// Each runs on a vault job's worker thread and blocks on the guard's prompt.
std::expected<VaultListItem, VaultError> vault_save(const std::filesystem::path& vault_dir, VaultGuard& guard,
                                                    std::string_view origin, std::string_view username,
                                                    const SecretText& password);
std::expected<std::vector<SavedLogin>, VaultError> vault_fill(const std::filesystem::path& vault_dir, VaultGuard& guard,
                                                              std::string_view origin);
std::expected<std::vector<VaultListItem>, VaultError> vault_list(const std::filesystem::path& vault_dir,
                                                                 VaultGuard& guard);
std::expected<void, VaultError> vault_delete(const std::filesystem::path& vault_dir, VaultGuard& guard,
                                             std::string_view id);
std::expected<SecretText, VaultError> vault_show(const std::filesystem::path& vault_dir, VaultGuard& guard,
                                                 std::string_view id);

// SHA-256 of the bytes.
base::Sha256Digest site_digest(std::string_view bytes);

// The strings of "never-save.json"; empty when missing or unreadable.
std::vector<std::string> read_never_save(const std::filesystem::path& vault_dir);
// UI thread, no identity check, no lock.
bool is_never_save_site(const std::filesystem::path& vault_dir, std::string_view site);
// Adds the site's digest and rewrites the list. A present file that does not
// read as a list is first moved aside to "never-save.json.bad".
std::expected<void, VaultError> never_save_site(const std::filesystem::path& vault_dir, std::string_view site);

}  // namespace kelvarin::vault
