/*
 * Writes a fixture file, creating its missing parent folders and replacing what was there, and
 * reads one back whole, byte for byte.
 */
#pragma once

// Small helpers for the extension tests' fixture folders.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kelvarin::extensions::testing {

inline void put(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes when this statement ends, so a reader called next finds the
  // complete text.
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kelvarin::extensions::testing
