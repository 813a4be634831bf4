#pragma once

// The quarantine: a dangerous file is kept, masked so it cannot be opened as
// what it was, beside a JSON record of what it was and why it was taken. The
// folder is the whole state; every operation is a plain function of it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/shield/verdict.h"

namespace kelvarin::shield {

struct QuarantineEntry {
  std::string id;
  std::string name;           // the flagged file's name
  std::string original_path;  // where it lay
  std::string sha256;         // the verdict's digest text, unchanged
  std::uint64_t size = 0;
  std::vector<std::string> reasons;  // every finding's text, in verdict order
  std::string source_url;            // at most 500 characters; empty when unknown
  std::uint64_t time = 0;            // Unix seconds when the record was built

  friend bool operator==(const QuarantineEntry&, const QuarantineEntry&) = default;
};

// Owner-only, so other local users can neither read the kept files nor plant
// records.
inline constexpr std::filesystem::perms kQuarantineFolderPerms = std::filesystem::perms::owner_all;

// Copies in masked form, writes the record, then removes the file. An id
// already in use gets "-2", "-3", ... so an earlier item is never overwritten.
std::expected<QuarantineEntry, std::string> quarantine_file(const std::filesystem::path& folder,
                                                            const std::filesystem::path& file,
                                                            const FileVerdict& verdict, std::string_view source_url);

// Every readable record, newest first; never fails.
std::vector<QuarantineEntry> list_quarantine(const std::filesystem::path& folder);

// Puts the item back into `target_folder` under a safe, unused name and
// returns its path.
std::expected<std::filesystem::path, std::string> restore_quarantined(const std::filesystem::path& folder,
                                                                      std::string_view id,
                                                                      const std::filesystem::path& target_folder);

// True when at least one of the item's two files was removed.
bool delete_quarantined(const std::filesystem::path& folder, std::string_view id);

enum class RecordFailure { Unreadable, Damaged };
struct RecordError {
  RecordFailure failure = RecordFailure::Damaged;
  std::string detail;
};
std::expected<QuarantineEntry, RecordError> load_quarantine_entry(const std::filesystem::path& record_file);
// The record as written: pretty-printed, keys in field order, no final line end.
std::string quarantine_record_text(const QuarantineEntry& entry);

// Writes the masked form of `source` to `destination` (created or truncated).
// The error is the system's detail text.
std::expected<void, std::string> copy_masked_file(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination);

// The id's own rule: non-empty, ASCII letters, digits and '-' only, so every
// name built from it stays inside the quarantine folder.
bool is_valid_quarantine_id(std::string_view id);

}  // namespace kelvarin::shield
