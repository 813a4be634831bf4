#pragma once

// Pieces shared by the URL parser's source files; not part of the public API.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kelvarin/base/url.h"

namespace kelvarin::base::url_detail {

// One bit per byte value: set when the byte must be percent-encoded.
struct ByteSet {
  std::uint64_t bits[4];
  constexpr bool contains(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1U; }
};

const ByteSet& encode_set(PercentEncodeSet set);

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex(char c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }
inline int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Appends `bytes` to `out`, percent-encoding every byte in `set`.
void append_encoded(std::string& out, std::string_view bytes, const ByteSet& set);
inline void append_encoded_byte(std::string& out, unsigned char c, const ByteSet& set) {
  if (set.contains(c)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char enc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(enc, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Replaces invalid UTF-8 sequences with U+FFFD; returns false when `bytes`
// was already valid (and `out` is then left untouched).
bool repair_utf8(std::string_view bytes, std::string& out);

void append_ipv4(std::string& out, std::uint32_t address);
void append_ipv6(std::string& out, const std::uint16_t (&pieces)[8]);

// The host parser; `special` is the URL's specialness (non-special hosts are opaque).
// Appends the serialised host to `out`; a failure is a short reason.
std::expected<HostKind, const char*> parse_host_into(std::string_view input, bool special, std::string& out);

}  // namespace kelvarin::base::url_detail
