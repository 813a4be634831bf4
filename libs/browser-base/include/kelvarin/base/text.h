#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "kelvarin/base/error.h"

namespace kelvarin::base {

// UTF-8 <-> UTF-16. Invalid input is refused rather than silently replaced.
std::expected<std::u16string, Error> utf8_to_utf16(std::string_view text);
std::expected<std::string, Error> utf16_to_utf8(std::u16string_view text);
bool is_valid_utf8(std::string_view text);
// Replaces each invalid sequence with U+FFFD.
std::string sanitize_utf8(std::string_view text);

// ASCII-only case mapping and comparison (hosts, schemes, header names).
char ascii_lower(char c);
std::string ascii_lowercase(std::string_view text);
std::string ascii_uppercase(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
bool ascii_iends_with(std::string_view text, std::string_view suffix);
bool is_ascii_alpha(char c);
bool is_ascii_digit(char c);
bool is_ascii_alnum(char c);
bool is_ascii_hex_digit(char c);
bool is_ascii_whitespace(char c);  // tab, LF, FF, CR, space
std::string_view trim_ascii_whitespace(std::string_view text);

// Unicode full case folding (ICU) for case-insensitive search of user text.
std::string unicode_fold_case(std::string_view utf8);
// Unicode lower case (ICU, root locale).
std::string unicode_lowercase(std::string_view utf8);

// Unicode character classes of one code point (ICU).
bool is_unicode_letter(char32_t cp);
bool is_unicode_digit(char32_t cp);
bool is_unicode_whitespace(char32_t cp);

// `text` without Unicode White_Space at both ends, or at the start only. A
// byte that is not UTF-8 counts as text, so nothing invalid is ever cut.
std::string_view trim_unicode_whitespace(std::string_view text);
std::string_view trim_leading_unicode_whitespace(std::string_view text);
// Bytes of the White_Space code point that starts at `pos` (< size), or 0.
std::size_t unicode_whitespace_length(std::string_view text, std::size_t pos);

// Decodes the code point at `pos` and advances it; returns U+FFFD and skips
// one byte for an invalid sequence.
char32_t next_code_point(std::string_view utf8, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);
// The UTF-8 bytes of one code point (U+FFFD for a non-scalar value) into
// `out`; returns how many (1 to 4). For buffers that are not std::string.
std::size_t encode_utf8(char32_t cp, char (&out)[4]);

}  // namespace kelvarin::base
