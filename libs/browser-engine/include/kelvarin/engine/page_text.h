#pragma once

// Writing outside text into the pages the browser generates: HTML
// escaping, JSON literals safe inside a script element, and data: addresses.

#include <string>
#include <string_view>

namespace kelvarin::engine {

// "&", "<", ">", the double and the single quote as entities.
std::string escape_html(std::string_view text);

// A JSON string literal that cannot end a script element or a line of
// script: "<", ">", "&", U+2028 and U+2029 are written as \uXXXX too.
// Invalid UTF-8 becomes U+FFFD.
std::string script_string(std::string_view text);

// "data:text/html;charset=utf-8," and every byte but ASCII letters and
// digits as %XX.
std::string data_url_page(std::string_view html);

}  // namespace kelvarin::engine
