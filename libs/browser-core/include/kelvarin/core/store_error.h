#pragma once

#include <string>
#include <string_view>

namespace kelvarin::core {

enum class StoreErrorKind { DatabaseFailed, DecodeFailed, AddressRefused, NewerProfile };

// A failure of the profile storage. Users see only the sentence of `kind`;
// `detail` (SQLite's message, the reader's reason) is for logs.
struct StoreError {
  StoreErrorKind kind = StoreErrorKind::DatabaseFailed;
  std::string detail{};

  friend bool operator==(const StoreError&, const StoreError&) = default;
};

// The sentence shown for a kind.
std::string_view store_error_sentence(StoreErrorKind kind);
// Appends the error's sentence to `sink`.
void store_error_text(const StoreError& error, std::string& sink);
// The error's sentence as an owned string.
std::string store_error_message(StoreError error);

}  // namespace kelvarin::core
