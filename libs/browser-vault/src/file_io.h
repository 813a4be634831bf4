#pragma once

// Plain POSIX file steps of the vault folder: never through a link at the
// last component, with the system's error text in Rust's "(os error N)" form.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::vault::io {

std::string os_error_text(int err);

struct ReadFailure {
  int err = 0;  // ENOENT when the file is missing
};

// Reads a regular file whole; a link or a folder is refused.
std::expected<std::vector<std::uint8_t>, ReadFailure> read_private_file(const std::filesystem::path& path);

// Creates `folder` with its parents and narrows the folder itself to 0700.
std::expected<void, int> make_private_folder(const std::filesystem::path& folder);

// True when something stands at `path` (a dangling link counts).
bool exists_no_follow(const std::filesystem::path& path);

// fsync of a folder after a rename in it.
int sync_folder(const std::filesystem::path& folder);

}  // namespace kelvarin::vault::io
