#pragma once

// Fixture files the shield tests build at run time: Windows programs with
// chosen sections, ZIP archives with chosen headers, and plain files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/shield/verdict.h"

namespace kelvarin::shield::testing {

inline constexpr std::uint32_t kCode = 0x60000020;  // code, execute, read
inline constexpr std::uint32_t kData = 0xC0000040;  // initialised data, read, write
inline constexpr std::uint32_t kWriteExecute = 0xE0000020;

struct PeSection {
  std::string name;
  std::string raw;  // the section's bytes in the file
  std::uint32_t characteristics = kCode;
  std::uint32_t virtual_size = 0;  // 0: the raw length
  // Overrides for damaged tables: 0 keeps the laid-out value.
  std::uint32_t raw_size_override = 0;
  std::uint32_t raw_pointer_override = 0;
};

struct PeSpec {
  bool pe32plus = true;
  std::uint32_t entry_point = 0x1000;  // inside the first section
  std::uint32_t import_size = 0x28;    // 0: lists no libraries
  std::vector<PeSection> sections;
  std::uint64_t pad_headers_to = 0;  // move the first section's bytes this far into the file
};

// A well-formed image: sections at VirtualAddress 0x1000, 0x2000, ... and
// raw data aligned to 0x200 after the headers.
std::string build_pe(const PeSpec& spec);

struct ZipEntrySpec {
  std::string name;
  std::string data{};  // stored uncompressed
  bool encrypted = false;
  bool data_descriptor = false;
  // Claimed sizes; 0 keeps the data's length.
  std::uint32_t claimed_compressed = 0;
  std::uint32_t claimed_uncompressed = 0;
};
// Local headers, then a central directory and its end record.
std::string build_zip(const std::vector<ZipEntrySpec>& entries);

std::string random_bytes(std::size_t count, std::uint32_t seed = 1);
std::string utf16le(std::string_view ascii);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_whole(const std::filesystem::path& path);
// The findings' sentences, in order.
std::vector<std::string> finding_texts(const FileVerdict& verdict);
// The test string, built here so no committed file holds it whole.
std::string eicar();

}  // namespace kelvarin::shield::testing

namespace kelvarin::shield::testing {

// A ClamAV database folder holding one SHA-256 signature per file, made by
// sigtool from the files themselves; each signature carries the given name.
std::filesystem::path write_hash_database(const std::filesystem::path& folder,
                                          const std::vector<std::pair<std::filesystem::path, std::string>>& files);

}  // namespace kelvarin::shield::testing
