#pragma once

// Reading a file that an extension folder brings (its manifest, translations
// and icons). The folder may come from anywhere, so a name there may be a
// FIFO, a device or a link: only a regular file is read, opened without
// following a link and without blocking, and only up to a cap.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace kelvarin::extensions {

inline constexpr std::size_t kMaxManifestBytes = 4 * 1024 * 1024;

// The whole file, or why not as the end of a sentence about it ("is a
// link", "is not a regular file", "is too large", "could not be opened: …").
std::expected<std::string, std::string> read_extension_file(const std::filesystem::path& path, std::size_t max_bytes);

// A regular file that is not itself a link (a later read would refuse it).
bool is_plain_file(const std::filesystem::path& path);

}  // namespace kelvarin::extensions
