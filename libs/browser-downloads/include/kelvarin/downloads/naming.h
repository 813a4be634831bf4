#pragma once

// Every name a download is stored under passes through here: made safe for
// any desktop file system, then made unique in its folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvarin::downloads {

// The target and its partial file (the target followed by ".part").
struct TargetPaths {
  std::filesystem::path path;
  std::filesystem::path part_path;
};

// Keeps the last path component, replaces control and reserved characters by
// "_", trims white space and dots, shortens names over 150 characters and
// guards device names. An empty result means there is no usable name.
std::string safe_file_name(std::string_view proposed);

// "%XX" becomes the byte; anything else stays. Invalid UTF-8 becomes U+FFFD.
std::string percent_decode_name(std::string_view text);

// The first of name, "name (1).ext" ... "name (9999).ext" in `folder` for
// which neither the file nor its ".part" exists. Looks only; creates nothing.
TargetPaths unique_target_name(const std::filesystem::path& folder, std::string_view name);

// Like `unique_target_name`, but also creates the ".part" file exclusively,
// so two downloads named at the same moment never share a file. When the
// folder cannot take the file the names are still given, not reserved.
TargetPaths claim_target_name(const std::filesystem::path& folder, std::string_view name);

// Executable and script types the download list refuses to open, by the
// name: Windows programs and scripts, and Linux ones (.desktop launchers,
// shell scripts, AppImages).
bool is_risky_file_type(std::string_view name);
// The same for a finished file, which also counts as a program when its
// content is an ELF binary or starts with "#!", or when it may be executed.
bool is_risky_file(const std::filesystem::path& path, std::string_view name);

// The file name of a Content-Disposition value (visible ASCII), before
// `safe_file_name`; the extended "filename*=" form wins over "filename=".
std::optional<std::string> disposition_file_name(std::string_view value);

// The extension of a name with its ".", or empty (for tests of numbering).
std::string_view name_extension(std::string_view name);

}  // namespace kelvarin::downloads
