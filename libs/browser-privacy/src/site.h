#pragma once

// Allocation-free helpers shared by the request policy and the spam check.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvarin/base/url.h"
#include "kelvarin/privacy/site.h"

namespace kelvarin::privacy {

// Strict a.b.c.d with decimal parts, no leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_dotted_ipv4(std::string_view text);
// Standard IPv6 text without brackets.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6_text(std::string_view text);
bool is_private_ipv4(const std::array<std::uint8_t, 4>& a);
bool is_local_ipv6(const std::array<std::uint8_t, 16>& a);

}  // namespace kelvarin::privacy
