#pragma once

// The profile's installed extensions: one private copy per extension under
// the "extensions" folder, and "extensions.json" saying which are installed
// and which are switched on. UI thread only; no lock.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::extensions {

struct Stored {
  std::string id{};
  bool enabled = false;
};

struct ExtensionStore {
  std::filesystem::path root{};
  std::vector<Stored> records{};
  // Ids enabled when the store was loaded: what the running engine has.
  std::set<std::string> started_enabled{};
  // "extensions.json" was there but did not read; it is moved aside to
  // "extensions.json.bad" before the next save so its records survive.
  mutable bool keep_unreadable_file = false;
};

// 32 letters from "a" to "p": the only ids that are ever joined to a path.
bool is_extension_id(std::string_view id);

// Copies are made under this prefix and the id, and renamed once complete.
inline constexpr std::string_view kUnfinishedCopyPrefix = ".partial-";

// Also removes the unfinished copies a cut-off add left under `root`.
ExtensionStore load_extension_store(std::filesystem::path root);
// Writes "extensions.tmp", syncs it and moves it over "extensions.json"; the
// error text says what failed.
std::expected<void, std::string> save_extension_store(const ExtensionStore& store);
// The text of "extensions.json" for these records.
std::string extension_store_text(const std::vector<Stored>& records);

struct FolderCursor {
  std::size_t position = 0;
  std::size_t end = 0;
  const ExtensionStore* store = nullptr;
};
FolderCursor folder_cursor(const ExtensionStore& store);
std::optional<std::filesystem::path> next_enabled_folder(FolderCursor& cursor);
// Folders of enabled records whose "manifest.json" is a regular file.
std::vector<std::filesystem::path> enabled_extension_folders(const ExtensionStore& store);

bool extensions_need_restart(const ExtensionStore& store);

// Deletes the folder and every record of the id, then saves. Refuses any id
// that is not an extension id, so nothing outside the root is touched. The
// error is the save's; a refused or unknown id is no error.
std::expected<void, std::string> remove_extension(ExtensionStore& store, std::string_view id);

// Switches the first record of the id on, or appends one, then saves.
std::expected<void, std::string> adopt_extension(ExtensionStore& store, const std::string& id);

}  // namespace kelvarin::extensions
