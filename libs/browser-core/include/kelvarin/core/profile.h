#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/core/data_folder.h"
#include "kelvarin/core/profile_database.h"
#include "kelvarin/core/session.h"
#include "kelvarin/core/settings.h"
#include "kelvarin/core/store_error.h"
#include "kelvarin/os/file_lock.h"
#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::core {

// An opened profile. The application moves it into its window record; it
// belongs to the UI thread from then on.
struct Profile {
  std::optional<os::FileLock> lock{};  // held on "profile.lock"; none when private
  tabs::TabList tabs{};
  Settings settings{};
  std::string name{};
  std::optional<std::filesystem::path> folder{};  // none when private
  std::optional<std::string> status{};            // the window's status line
  ProfileDatabase database;
  bool is_private = false;
};

// True for 1 to 40 ASCII letters, digits, "-" and "_".
bool is_valid_profile_name(std::string_view name);

// Opens (or creates) the profile under the process's data folder. Failure
// is one sentence for the user; a text containing "already open" means
// another process holds the profile.
std::expected<Profile, std::string> open_profile(std::string_view name, bool is_private);

// The same under an explicit data folder; `local_app_data` is where a
// profile of an older version may wait to be moved over.
std::expected<Profile, std::string> open_profile_in(const DataFolder& data,
                                                    const std::optional<std::filesystem::path>& local_app_data,
                                                    std::string_view name, bool is_private);

// The saved session, none when nothing is stored.
std::expected<std::optional<Session>, StoreError> load_saved_session(ProfileDatabase& db);

// Both report a failure through `profile.status` and never fail otherwise.
void save_settings(Profile& profile);
void save_session(Profile& profile);

}  // namespace kelvarin::core
