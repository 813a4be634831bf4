#pragma once

// Unicode white space as the list parsers and the keyword trimming see it.

#include <string_view>

#include "kelvarin/base/text.h"

namespace kelvarin::shield {

inline bool is_white(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0d);
    return base::is_unicode_whitespace(cp);
}

// `text` without Unicode white space at either end.
inline std::string_view trim_white(std::string_view text) {
    std::size_t pos = 0, begin = std::string_view::npos, end = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        if (!is_white(base::next_code_point(text, pos))) {
            if (begin == std::string_view::npos) begin = start;
            end = pos;
        }
    }
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, end - begin);
}

}  // namespace kelvarin::shield
