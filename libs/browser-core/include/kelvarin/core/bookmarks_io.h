#pragma once

// The text side of bookmark files: export as a Netscape bookmark file and
// import from one or from a Chromium-family JSON bookmark file. Pure
// functions, safe on any thread; only `store_imported_bookmarks` touches
// the database.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/core/profile_database.h"
#include "kelvarin/core/store_error.h"

namespace kelvarin::core {

// One bookmark found in a file.
struct ImportedBookmark {
  std::string address{};
  std::string title{};

  friend bool operator==(const ImportedBookmark&, const ImportedBookmark&) = default;
};

// The whole file text: a fixed header, one anchor row per entry in the order
// given (HREF only, no folders), the closing line. LF line ends.
std::string export_bookmarks_html(std::span<const BookmarkEntry> entries);

// The distinct http and https bookmarks of a file text, in the order found
// (the first title of an address wins). JSON when the text, after leading
// byte-order marks and white space, starts with "{"; bookmark HTML
// otherwise. Unreadable input (malformed JSON, nesting of 128 levels or
// more, text that is not UTF-8) gives an empty list.
std::vector<ImportedBookmark> import_bookmarks(std::string_view text);

// "&", "<", ">" and the quotation mark as entities (not the apostrophe).
std::string escape_bookmark_html(std::string_view text);
// "&lt;", "&gt;", "&quot;", "&#39;", then "&amp;", each decoded once.
std::string unescape_bookmark_html(std::string_view text);

// Appends every object with "type": "url" and a string "url" found in the
// value: the object first, then its members in ascending byte order of
// their names, array elements in order.
void collect_json_bookmarks(const nlohmann::json& value, std::vector<ImportedBookmark>& out);

// Stores imported bookmarks in one transaction (an address already stored
// takes the new title). Addresses the database refuses are skipped; any
// other failure rolls the whole import back. Returns how many were stored.
std::expected<std::size_t, StoreError> store_imported_bookmarks(ProfileDatabase& db,
                                                                std::span<const ImportedBookmark> bookmarks);

}  // namespace kelvarin::core
