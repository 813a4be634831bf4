#pragma once

// Judging one file on disk: one pass that hashes every byte and keeps the
// first 6 MiB, then a fixed sequence of checks on that head.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "kelvarin/shield/defender.h"
#include "kelvarin/shield/verdict.h"

namespace kelvarin::shield {

inline constexpr std::size_t kScanChunkBytes = 0x40000;  // 256 KiB per read
inline constexpr std::size_t kScanHeadBytes = 0x600000;  // every check works on this much

// True when the lower-case hex digest is a known malware sample. The shield
// feed's threat lists answer it; an empty function knows no samples.
using MalwareHashLookup = std::function<bool(std::string_view sha256)>;

struct ScanServices {
  MalwareHashLookup is_malware_hash{};
  ScannerSetup scanner = system_scanner_setup();
};

// Blocks until done (with the second opinion, up to its time limit). The
// error is one sentence for the user. Only regular files are scanned: a
// link, folder, pipe or device is refused without being read.
std::expected<FileVerdict, std::string> scan_file(const std::filesystem::path& path, bool use_defender,
                                                  const ScanServices& services = {});
// The same, with the second opinion a batch run already gave for this file
// (a folder scan asks the scanner once for many files).
std::expected<FileVerdict, std::string> scan_file(const std::filesystem::path& path, const DefenderResult& answer,
                                                  const ScanServices& services = {});

}  // namespace kelvarin::shield
