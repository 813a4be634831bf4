#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvarin::os {

// The running executable's own path (/proc/self/exe).
std::expected<std::filesystem::path, std::string> executable_path();

// Restricts a folder to its owner: mode 0700 for the effective user.
std::expected<void, std::string> restrict_to_owner(const std::filesystem::path& folder);

// An environment variable, none when unset.
std::optional<std::string> env_var(const char* name);

// The per-user local application-data folder: LOCALAPPDATA when set (as on
// Windows), else XDG_DATA_HOME, else ~/.local/share; none without a home.
std::optional<std::filesystem::path> local_app_data_folder();

// True when a file can be created in `folder` (tries one and removes it).
bool folder_is_writable(const std::filesystem::path& folder);

}  // namespace kelvarin::os
