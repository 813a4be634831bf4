#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kelvarin::dns {

// RFC 4648 base64; `url` picks the "-_" alphabet, `pad` the "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes, bool url, bool pad);

}  // namespace kelvarin::dns
