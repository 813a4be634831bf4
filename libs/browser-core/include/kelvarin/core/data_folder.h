#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvarin::core {

// Where the data folder came from. Only the portable folder beside the
// executable uses the portable layout (profiles directly inside it, shared
// data in "Shared"); the others keep profiles under "profiles" and shared
// data in the data folder itself.
enum class DataFolderSource { Environment, Portable, LocalAppData };

struct DataFolder {
  std::filesystem::path path{};
  DataFolderSource source = DataFolderSource::Environment;
};

// What the choice depends on, read from the process by `current_data_folder_inputs`.
struct DataFolderInputs {
  std::optional<std::string> kelvarin_data_dir{};     // KELVARIN_DATA_DIR
  std::optional<std::filesystem::path> executable{};  // the running program
  std::optional<std::string> local_app_data{};        // LOCALAPPDATA
  std::filesystem::path temp_folder{};                // used when LOCALAPPDATA is unset
};

DataFolderInputs current_data_folder_inputs();

// Chooses the folder: KELVARIN_DATA_DIR as given; else "Users" beside the
// executable when a file can be written there (then locked down); else
// "Kelvarin" in LOCALAPPDATA or the temporary folder.
DataFolder choose_data_folder(const DataFolderInputs& inputs);

// The process-wide data folder, chosen on first use and then fixed.
const DataFolder& data_folder();
std::filesystem::path data_dir();

std::filesystem::path profile_folder(std::string_view name);
std::filesystem::path profile_folder_in(const DataFolder& data, std::string_view name);
std::filesystem::path shared_folder();
std::filesystem::path shared_folder_in(const DataFolder& data);

// Restricts `folder` to the effective user (mode 0700) once and records it
// with ".protected"; silent on failure, so the next start tries again.
void lock_down_folder(const std::filesystem::path& folder);

// Copies the tree under `source` into `target` without following symbolic
// links (a link is copied as a link) and without any "profile.lock".
// Returns the first error; what was copied before it stays.
std::expected<void, std::error_code> copy_folder_tree(const std::filesystem::path& source,
                                                      const std::filesystem::path& target);

}  // namespace kelvarin::core
