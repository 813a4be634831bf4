// The five vault operations: identity first, then the vault under
// `vault_lock`, with the key and every decrypted entry wiped on the way out.

#include "kelvarin/vault/vault_ops.h"

#include <algorithm>
#include <mutex>
#include <time.h>

#include "kelvarin/base/text.h"

namespace kelvarin::vault {
namespace {

// Held by a vault job from loading the key until the new file is written;
// never while the identity prompt is open (worker threads of vault jobs).
std::mutex vault_lock;

// An entry the passwords page once stored under a whole address
// ("https://a.example/login?x") belongs to the origin before its path.
bool same_site(std::string_view stored, std::string_view origin) {
  if (stored == origin) return true;
  return stored.size() > origin.size() && stored.starts_with(origin) &&
         (stored[origin.size()] == '/' || stored[origin.size()] == '?' || stored[origin.size()] == '#');
}

// Wall-clock seconds for `updated`, never negative. `ts` starts zeroed, so a failed clock call
// gives 0.
std::int64_t now_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec < 0 ? 0 : static_cast<std::int64_t>(ts.tv_sec);
}

// Runs `step` on the opened list under the lock; `changed` says whether to
// seal it again. The entries and the key are wiped by their destructors.
template <class Step>
auto with_vault(const std::filesystem::path& vault_dir, VaultGuard& guard, std::string_view reason, Step step)
    -> decltype(step(std::declval<std::vector<VaultEntry>&>(), std::declval<bool&>())) {
  // Asked before the lock is taken: an unanswered prompt would otherwise block the other vault
  // jobs. A refusal returns before the key is even loaded.
  if (auto verified = guard.verify_user(reason); !verified) return std::unexpected(verified.error());
  // Covers the whole read, change and write. Two saves that both read the old list would otherwise
  // each write their own copy, and the later one would drop the earlier one's entry.
  std::lock_guard lock(vault_lock);
  auto key = load_vault_key(vault_dir, guard);
  if (!key) return std::unexpected(key.error());
  auto entries = open_vault(vault_dir, *key);
  if (!entries) return std::unexpected(entries.error());
  bool changed = false;
  // The result has to own its data: the entries are wiped before it is returned, so a view or
  // pointer into them would dangle.
  auto result = step(*entries, changed);
  // A step that failed or only read leaves the file as it was. If sealing fails, the step's good
  // result is replaced by the error, so the caller isn't told of a change that never reached the
  // file.
  if (result && changed) {
    if (auto sealed = seal_vault(vault_dir, *key, *entries); !sealed) result = std::unexpected(sealed.error());
  }
  wipe_entry_list(*entries);
  return result;
}

}  // namespace

void wipe_credential(SavedLogin& login) noexcept {
  login.password.wipe();
  login.id = std::string();
  login.username = std::string();
}

void wipe_credential(Credential& credential) noexcept {
  credential.password.wipe();
  credential.origin = std::string();
  credential.username = std::string();
}

// The logins are wiped while they are still in the vector. The swap then gives the buffer back,
// which `clear()` would not do.
void wipe_credential_list(std::vector<SavedLogin>& logins) noexcept {
  for (auto& login : logins) wipe_credential(login);
  std::vector<SavedLogin>().swap(logins);
}

// Updates the matching sign-in or adds a new one, and returns its list item without the password.
// An updated entry keeps its id, so an id the caller already holds still works with `vault_show`
// and `vault_delete`.
std::expected<VaultListItem, VaultError> vault_save(const std::filesystem::path& vault_dir, VaultGuard& guard,
                                                    std::string_view origin, std::string_view username,
                                                    const SecretText& password) {
  // The sealed list must stay readable JSON: one bad text would lock out
  // every other password at the next open.
  if (!base::is_valid_utf8(origin) || !base::is_valid_utf8(username) || !base::is_valid_utf8(password.view()))
    return std::unexpected(GuardMessage{"The sign-in could not be saved: it is not valid text."});
  return with_vault(
      vault_dir, guard, "Save a password",
      [&](std::vector<VaultEntry>& entries, bool& changed) -> std::expected<VaultListItem, VaultError> {
        // The exact entry first, else one stored under a whole address.
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const VaultEntry& e) { return e.origin == origin && e.username == username; });
        if (found == entries.end()) {
          found = std::find_if(entries.begin(), entries.end(), [&](const VaultEntry& e) {
            return same_site(e.origin, origin) && e.username == username;
          });
        }
        if (found != entries.end()) {
          found->origin = std::string(origin);
          found->password = password;
          found->updated = now_seconds();
          // Copies the old path-keyed saves left behind go: one sign-in, one entry.
          const std::string kept = found->id;
          // The predicate is true for entries that stay. `kept` is a copy because the partition
          // moves entries about, after which `found` may point at a different one.
          auto extra = std::stable_partition(entries.begin(), entries.end(), [&](const VaultEntry& e) {
            return e.id == kept || e.username != username || !same_site(e.origin, origin);
          });
          for (auto it = extra; it != entries.end(); ++it) wipe_entry(*it);
          entries.erase(extra, entries.end());
          // Looked up again by id, since the partition and the erase leave the old iterator
          // meaningless. It is there to be found: the predicate above keeps it.
          found = std::find_if(entries.begin(), entries.end(), [&](const VaultEntry& e) { return e.id == kept; });
        } else {
          // Twelve random bytes become an id of 24 hex digits. If they cannot be drawn, the step
          // returns before the list is touched and nothing is written.
          std::array<std::uint8_t, 12> id{};
          if (auto random = secure_random_bytes(id); !random) return std::unexpected(random.error());
          VaultEntry entry;
          entry.id = hex_prefix(id, id.size());
          entry.origin = std::string(origin);
          entry.username = std::string(username);
          entry.password = password;
          entry.updated = now_seconds();
          entries.push_back(std::move(entry));
          // Taken after `push_back`, which may move the whole vector to a new buffer.
          found = entries.end() - 1;
        }
        changed = true;
        return VaultListItem{found->id, found->origin, found->username, found->updated};
      });
}

std::expected<std::vector<SavedLogin>, VaultError> vault_fill(const std::filesystem::path& vault_dir, VaultGuard& guard,
                                                              std::string_view origin) {
  // No match is an empty list, not an error. The logins hold copies of the passwords that outlive
  // the wiped entries; `wipe_credential_list` clears them.
  return with_vault(vault_dir, guard, "Fill in a saved password",
                    [&](std::vector<VaultEntry>& entries, bool&) -> std::expected<std::vector<SavedLogin>, VaultError> {
                      std::vector<SavedLogin> logins;
                      for (const auto& e : entries)
                        if (same_site(e.origin, origin)) logins.push_back(SavedLogin{e.id, e.username, e.password});
                      return logins;
                    });
}

std::expected<std::vector<VaultListItem>, VaultError> vault_list(const std::filesystem::path& vault_dir,
                                                                 VaultGuard& guard) {
  return with_vault(
      vault_dir, guard, "View your saved passwords",
      [&](std::vector<VaultEntry>& entries, bool&) -> std::expected<std::vector<VaultListItem>, VaultError> {
        std::vector<VaultListItem> items;
        items.reserve(entries.size());
        for (const auto& e : entries) items.push_back({e.id, e.origin, e.username, e.updated});
        std::stable_sort(items.begin(), items.end(), [](const VaultListItem& a, const VaultListItem& b) {
          if (a.origin != b.origin) return a.origin < b.origin;
          return a.username < b.username;
        });
        return items;
      });
}

std::expected<void, VaultError> vault_delete(const std::filesystem::path& vault_dir, VaultGuard& guard,
                                             std::string_view id) {
  return with_vault(vault_dir, guard, "Delete a saved password",
                    [&](std::vector<VaultEntry>& entries, bool& changed) -> std::expected<void, VaultError> {
                      auto first = std::stable_partition(entries.begin(), entries.end(),
                                                         [&](const VaultEntry& e) { return e.id != id; });
                      // An unknown id is reported with `changed` still false, so the vault file is
                      // not rewritten.
                      if (first == entries.end()) return std::unexpected(EntryMissing{});
                      for (auto it = first; it != entries.end(); ++it) wipe_entry(*it);
                      entries.erase(first, entries.end());
                      changed = true;
                      return {};
                    });
}

std::expected<SecretText, VaultError> vault_show(const std::filesystem::path& vault_dir, VaultGuard& guard,
                                                 std::string_view id) {
  return with_vault(vault_dir, guard, "Show a saved password",
                    [&](std::vector<VaultEntry>& entries, bool&) -> std::expected<SecretText, VaultError> {
                      // Hands out a copy of the first match, since the entry itself is wiped
                      // before `with_vault` returns.
                      for (const auto& e : entries)
                        if (e.id == id) return e.password;
                      return std::unexpected(EntryMissing{});
                    });
}

}  // namespace kelvarin::vault
