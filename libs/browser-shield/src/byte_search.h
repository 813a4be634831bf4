#pragma once

// Substring tests over the kept head. glibc's memmem skips ahead by a shift
// table, so the many patterns over a few MiB of text stay cheap where a
// first-byte memchr stalls on common letters.

#include <string.h>

#include <string_view>

namespace kelvarin::shield {

inline bool contains_bytes(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace kelvarin::shield
