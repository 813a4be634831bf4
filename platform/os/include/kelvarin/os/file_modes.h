// Owner-only folders: the Linux counterpart of a folder whose access list
// grants only its user and is inherited by everything made inside it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kelvarin::os {

// Folder and file modes the user's data is kept under.
inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Gives `folder` mode 0700 and a default access list that makes every
// folder later made inside it 0700 and every file 0600, whatever the
// umask and the mode its maker asked for. Where the file system keeps no
// access lists only the mode is set (and that is not an error).
std::expected<void, std::string> make_owner_only(const std::filesystem::path& folder);

// make_owner_only on `folder` and on every folder under it, and mode 0600
// on every file under it. Links are neither followed nor changed, so
// nothing outside the tree is touched. Entries of another user are left
// as they are. The first error is returned after the whole tree was tried.
std::expected<void, std::string> make_tree_owner_only(const std::filesystem::path& folder);

}  // namespace kelvarin::os
