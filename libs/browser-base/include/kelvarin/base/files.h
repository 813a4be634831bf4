#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvarin/base/error.h"

namespace kelvarin::base {

// Writes `bytes` to a sibling of `target` (same folder, unique name), flushes
// it to disk, then renames it over `target` in one step, so a reader sees the
// old file or the new one, never a torn one. The sibling is removed on failure.
std::expected<void, Error> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Reads a whole file; refuses files larger than `max_bytes` (0 = no limit).
std::expected<std::string, Error> read_file(const std::filesystem::path& path, std::size_t max_bytes = 0);

}  // namespace kelvarin::base
