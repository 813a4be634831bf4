#pragma once

// The element-hiding style sheet of a page's host.

#include <string>
#include <string_view>

#include "kelvarin/filters/filter_list.h"

namespace kelvarin::filters {

// Selectors per ":is(...)" group of the style sheet.
inline constexpr std::size_t kSelectorsPerGroup = 800;

// The style sheet that hides what the engine says to hide on `host` (ASCII
// lower case): groups of ":is(" selectors "){display:none!important}\n".
// Empty when no selector applies.
std::string element_hiding_css(const FilterEngine& engine, std::string_view host);

// `css` as a JSON string literal (quotes included) that is also safe inside
// a script: quotes, backslashes, controls, "<", ">", "&", U+2028 and U+2029
// are escaped, and invalid UTF-8 becomes U+FFFD.
std::string style_text_json(std::string_view css);

// A selector that cannot leave the style rule it is written into: no "{",
// "}", "/*" or NUL, quotes and brackets balanced, no dangling backslash.
bool is_safe_selector(std::string_view selector);

}  // namespace kelvarin::filters
