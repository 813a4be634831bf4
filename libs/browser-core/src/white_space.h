#pragma once

// Trimming by Unicode White_Space (not only ASCII), as the address checks,
// the list downloads, the bookmark import and the icon scan need it.

#include <string_view>

#include "kelvarin/base/text.h"

namespace kelvarin::core::detail {

// Drops white space at the start; an invalid byte counts as text.
inline std::string_view trim_start_white_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t cp = base::next_code_point(text, next);
        if (!base::is_unicode_whitespace(cp)) break;
        pos = next;
    }
    return text.substr(pos);
}

// Drops white space at the end, walking back over whole UTF-8 sequences.
inline std::string_view trim_end_white_space(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        const char32_t cp = base::next_code_point(text, pos);
        if (pos != end || !base::is_unicode_whitespace(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

inline std::string_view trim_white_space(std::string_view text) {
    return trim_end_white_space(trim_start_white_space(text));
}

}  // namespace kelvarin::core::detail
