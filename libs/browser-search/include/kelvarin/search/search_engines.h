#pragma once

// The built-in search engines, the one process-wide choice among them, and
// the address a search text becomes.

#include <optional>
#include <span>
#include <string_view>

#include "kelvarin/base/url.h"

namespace kelvarin::search {

struct SearchEngine {
  std::string_view id;
  std::string_view name;
  std::string_view search_url;  // https, without a query
  std::string_view query_key;
};

// The five rows in the order the settings page offers them; row 0 is the default.
std::span<const SearchEngine> search_engines();

// Chooses the row whose id equals `id` byte for byte, else row 0.
void set_search_engine(std::string_view id);
// The chosen id; it points into the table and lives for the process.
std::string_view current_search_engine();
std::optional<SearchEngine> find_search_engine(std::string_view id);

// The chosen engine's address for `text` (used as typed), the text
// form-encoded as the value of the engine's query key.
base::Url search_address(std::string_view text);

}  // namespace kelvarin::search
