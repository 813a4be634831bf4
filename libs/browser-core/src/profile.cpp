/*
 * Opens a profile and loads and saves its settings and session. Opening runs in a fixed order:
 * name, folder, lock, database, settings with their one-time default changes, session, history
 * pruning. A failure in these steps returns a sentence for the user, except that a session which
 * cannot be restored only sets the status and leaves a fresh tab list. A private profile gets
 * neither folder nor lock, and its database is opened without a path. The save functions report
 * failures through profile.status.
 */
#include "kelvarin/core/profile.h"

#include <algorithm>
#include <span>
#include <variant>

#include "kelvarin/base/text.h"
#include "kelvarin/os/file_modes.h"
#include "kelvarin/os/paths.h"

namespace fs = std::filesystem;

namespace kelvarin::core {

namespace {

constexpr std::string_view kBadName = "Profile names may contain only letters, numbers, hyphens, and underscores.";
constexpr std::string_view kNoFolder = "Could not create the profile directory.";
constexpr std::string_view kNoLock = "Could not lock the profile.";
constexpr std::string_view kAlreadyOpen =
    "This profile is already open. Use a different profile for a separate window.";
constexpr std::string_view kNotRestored = "The previous session could not be restored.";
constexpr std::string_view kUnsafeAddresses = "Unsafe recovery addresses were rejected.";
constexpr std::string_view kInvalidRecovery = "Recovery data was invalid; opened a fresh tab.";

// Everything of the user's lies in folders only they can open: the data
// folder and the folders on the way to the profile, the profile's whole
// tree and the shared stores, including what an older version left open.
// New entries inherit it from their folder. Best effort: a file system
// without modes still opens.
void restrict_to_owner(const DataFolder& data, const fs::path& profile) {
  (void)os::make_owner_only(data.path);
  // "profiles" between them in the standard layout; nothing above the
  // data folder is ever touched.
  if (const fs::path between = profile.parent_path(); between != data.path && between.parent_path() == data.path)
    (void)os::make_owner_only(between);
  (void)os::make_tree_owner_only(profile);
  const fs::path shared = shared_folder_in(data);
  std::error_code ec;
  // A shared folder of its own is tightened as a whole. If it is the data folder itself, only the
  // two stores in it are, since the rest is not shared data.
  if (shared != data.path) {
    // symlink_status does not follow links, so a link in this place is not a directory here and
    // the tree behind it stays untouched. An error counts as no directory too.
    if (fs::is_directory(fs::symlink_status(shared, ec))) (void)os::make_tree_owner_only(shared);
    return;
  }
  for (const char* store : {"shield", "filters"}) {
    if (fs::is_directory(fs::symlink_status(shared / store, ec))) (void)os::make_tree_owner_only(shared / store);
  }
}

std::unexpected<std::string> failure(std::string_view sentence) { return std::unexpected(std::string(sentence)); }
std::unexpected<std::string> failure(const StoreError& e) { return std::unexpected(store_error_message(e)); }

// True when `inner` is `outer` or lies below it, compared after resolving
// what exists of both paths.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(fs::absolute(inner, ec), ec);
  const fs::path b = fs::weakly_canonical(fs::absolute(outer, ec), ec);
  auto ai = a.begin();
  // Compares whole components, so "/a/bc" does not lie inside "/a/b" although the text begins
  // alike. Equal paths count as inside.
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// Carries a profile of an older version over from local application data.
// Best effort: nothing here stops the opening.
void move_legacy_profile(const fs::path& local_app_data, std::string_view name, const fs::path& folder) {
  std::error_code ec;
  const fs::path legacy = local_app_data / "Kelvarin" / "profiles" / fs::path(name);
  // Without a real directory at the old place there is nothing to carry over; a link is not
  // followed.
  if (!fs::is_directory(fs::symlink_status(legacy, ec))) return;
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : folder;
  // An old profile at or below the folder that holds the new one stays where it is.
  if (lies_inside(legacy, parent)) return;
  // The old tree is removed only after the copy has succeeded. After a failed copy the partial
  // target goes instead, and the old tree remains the complete one.
  if (copy_folder_tree(legacy, folder)) {
    fs::remove_all(legacy, ec);
  } else {
    fs::remove_all(folder, ec);
  }
}

// Each failure leaves the tab list as it was and explains itself in the status; the opening
// continues.
void apply_restore(Profile& p) {
  auto saved = load_saved_session(p.database);
  if (!saved) {
    p.status = std::string(kNotRestored);
    return;
  }
  // No stored session is normal, so it leaves no message.
  if (!saved->has_value()) return;
  const Session& session = **saved;
  if (session.version != 1) {
    p.status = std::string(kNotRestored);
    return;
  }
  // The addresses are checked before any tab is built from them; a failure rejects the whole
  // session, not single tabs.
  if (!tabs::check_restored_addresses(session.tabs)) {
    p.status = std::string(kUnsafeAddresses);
    return;
  }
  auto restored = tabs::restore_tab_list(session.tabs, session.active);
  if (!restored) {
    p.status = std::string(kInvalidRecovery);
    return;
  }
  // Replaced only here, after all checks, so a half-restored list never shows.
  p.tabs = std::move(*restored);
}

}  // namespace

// The name becomes a folder name: without dots and separators neither ".." nor "a/b" can lead out
// of the profiles folder. Only ASCII passes, so 40 bytes are 40 characters.
bool is_valid_profile_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    if (!base::is_ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

std::expected<Profile, std::string> open_profile(std::string_view name, bool is_private) {
  std::optional<fs::path> local_app_data;
  if (auto v = os::local_app_data_folder()) local_app_data = *v;
  // A private window never looks at the disk, not even to choose a folder.
  if (is_private) return open_profile_in(DataFolder{}, std::nullopt, name, true);
  return open_profile_in(data_folder(), local_app_data, name, false);
}

std::expected<Profile, std::string> open_profile_in(const DataFolder& data,
                                                    const std::optional<fs::path>& local_app_data,
                                                    std::string_view name, bool is_private) {
  if (!is_valid_profile_name(name)) return failure(kBadName);

  std::optional<os::FileLock> lock;
  std::optional<fs::path> folder;
  if (!is_private) {
    // One rule for every user of the folder, the address hand-off included.
    folder = profile_folder_in(data, name);
    std::error_code ec;
    // Must run before create_directories, after which the folder would exist. The move is for a
    // profile not there yet, and not for a data folder set through the environment. As links are
    // not followed, even a dangling link counts as present.
    if (data.source != DataFolderSource::Environment && local_app_data &&
        fs::symlink_status(*folder, ec).type() == fs::file_type::not_found) {
      move_legacy_profile(*local_app_data, name, *folder);
    }
    fs::create_directories(*folder, ec);
    if (ec || !fs::is_directory(*folder, ec)) return failure(kNoFolder);
    // Done before the lock and database files are created, so that new ones inherit the restricted
    // access.
    restrict_to_owner(data, *folder);
    // Taken before the database is opened, so a second window is turned away before it reads or
    // changes anything. The lock moves into the profile below and stays with it.
    auto locked = os::FileLock::acquire(*folder / "profile.lock");
    if (!locked) { return failure(locked.error().kind == os::LockError::AlreadyLocked ? kAlreadyOpen : kNoLock); }
    lock.emplace(std::move(*locked));
  }

  auto db = open_database(folder ? std::optional<fs::path>(*folder / "browser.sqlite") : std::nullopt);
  if (!db) return failure(db.error());

  auto stored = kv_get(*db, "settings");
  if (!stored) return failure(stored.error());
  // The defaults hold only when nothing is stored. An oversized or unreadable record refuses the
  // opening instead of being silently replaced by defaults, which a later save would write over
  // it.
  Settings settings = default_settings();
  if (stored->has_value()) {
    if ((*stored)->size() > kMaxRecordBytes) return failure(StoreError{StoreErrorKind::AddressRefused, {}});
    auto parsed = parse_settings(**stored);
    if (!parsed) return failure(StoreError{StoreErrorKind::DecodeFailed, parsed.error().message});
    settings = std::move(*parsed);
  }

  // Each of these three steps changes a default once and raises its version, stored right away, so
  // that a choice the user makes afterwards is not reset at the next opening.
  if (settings.privacy_defaults_version == 0) {
    settings.privacy.block_third_party = false;
    settings.privacy_defaults_version = 1;
    if (auto r = store_settings(*db, settings); !r) return failure(r.error());
  }
  // Covers versions 0 and 1. Only the built-in list is switched on; a user's own list of the same
  // name is left alone.
  if (settings.filter_defaults_version < 2) {
    for (FilterList& list : settings.filter_lists) {
      if (list.builtin && list.name == "AdGuard Annoyances") list.enabled = true;
    }
    settings.filter_defaults_version = 2;
    if (auto r = store_settings(*db, settings); !r) return failure(r.error());
  }
  if (settings.sidebar_defaults_version == 0) {
    settings.sidebar = false;
    settings.sidebar_defaults_version = 1;
    if (auto r = store_settings(*db, settings); !r) return failure(r.error());
  }

  // lock, settings, folder and db are moved from here; everything below must use the profile's
  // members.
  Profile profile{std::move(lock),   tabs::new_tab_list(), std::move(settings), std::string(name),
                  std::move(folder), std::nullopt,         std::move(*db),      is_private};

  if (profile.settings.restore_session) apply_restore(profile);

  // The settings offer 1 to 365 days: a stored 0 must not empty the
  // history while the slider shows one day.
  const std::uint32_t keep_days = std::clamp<std::uint32_t>(profile.settings.history_days, 1, 365);
  // A failure here refuses the opening even though the profile is otherwise complete.
  if (auto r = prune_history(profile.database, keep_days); !r) return failure(r.error());
  return profile;
}

// Two layers: an error means that the record could not be read, an empty optional that no session
// is stored.
std::expected<std::optional<Session>, StoreError> load_saved_session(ProfileDatabase& db) {
  auto stored = kv_get(db, "session");
  if (!stored) return std::unexpected(stored.error());
  if (!stored->has_value()) return std::optional<Session>{};
  // Checked before parsing, so an oversized record costs no parsing work.
  if ((*stored)->size() > kMaxRecordBytes) {
    return std::unexpected(StoreError{StoreErrorKind::AddressRefused, "stored session too large"});
  }
  auto session = parse_session(**stored);
  if (!session) return std::unexpected(StoreError{StoreErrorKind::DecodeFailed, session.error().message});
  return std::optional<Session>{std::move(*session)};
}

void save_settings(Profile& profile) {
  if (auto r = store_settings(profile.database, profile.settings); !r) profile.status = store_error_message(r.error());
}

// A private profile returns first and neither writes nor deletes. With restoring switched off, the
// stored session is deleted, so old tabs do not remain on disk as a record.
void save_session(Profile& profile) {
  if (profile.is_private) return;
  if (!profile.settings.restore_session) {
    if (auto r = kv_delete(profile.database, "session"); !r) profile.status = store_error_message(r.error());
    return;
  }
  if (profile.database.in_memory()) return;
  // The 1 is the version that apply_restore demands; changing one without the other makes saved
  // sessions unrestorable.
  Session session{1, profile.tabs.tabs, profile.tabs.active};
  auto text = session_to_json(session);
  if (!text) {
    profile.status = std::string(store_error_sentence(StoreErrorKind::DecodeFailed));
    return;
  }
  // The same limit as in load_saved_session, so a record that could not be read back is not
  // written. The session stored before stays in place.
  if (text->size() > kMaxRecordBytes) {
    profile.status = std::string(store_error_sentence(StoreErrorKind::AddressRefused));
    return;
  }
  if (auto r = kv_put(profile.database, "session", *text); !r) profile.status = store_error_message(r.error());
}

}  // namespace kelvarin::core
