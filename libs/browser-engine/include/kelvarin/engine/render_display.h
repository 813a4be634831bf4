#pragma once

// Small formatters of the render and display bodies that others share.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::engine {

// One "0A"-style text per byte; the security summary joins them with ":".
std::vector<std::string> hex_byte_list(std::span<const uint8_t> bytes);

// CEF's B, G, R, A pixels as R, G, B, A: `count` pixels from `from` to `to`.
void bgra_to_rgba(const uint8_t* from, uint8_t* to, size_t count);

// The first `limit` code points of UTF-8 text (an invalid byte counts as one).
std::string first_code_points(std::string_view text, size_t limit);

}  // namespace kelvarin::engine
