/*
 * Maps an error kind to one fixed sentence, which the other two functions append to a string or
 * return as a new one. They read only the kind, so an error's detail text doesn't reach these
 * messages.
 */
#include "kelvarin/core/store_error.h"

namespace kelvarin::core {

std::string_view store_error_sentence(StoreErrorKind kind) {
  switch (kind) {
    case StoreErrorKind::DatabaseFailed: return "Local database operation failed.";
    case StoreErrorKind::DecodeFailed: return "Local data could not be decoded.";
    case StoreErrorKind::AddressRefused: return "Invalid or restricted address.";
    case StoreErrorKind::NewerProfile: return "Profile was created by a newer browser version.";
  }
  return "Local database operation failed.";
}

void store_error_text(const StoreError& error, std::string& sink) { sink += store_error_sentence(error.kind); }

std::string store_error_message(StoreError error) { return std::string(store_error_sentence(error.kind)); }

}  // namespace kelvarin::core
