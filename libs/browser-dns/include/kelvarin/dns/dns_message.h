#pragma once

// The DNS wire format (RFC 1035), reduced to what the resolver needs: a
// one-question A or AAAA query, and the addresses of the asked type from a
// reply.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::dns {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeAaaa = 28;

enum class AddressFamily { V4, V6 };

// An IPv4 address (first 4 bytes used) or an IPv6 address, tagged by family.
struct IpAddress {
  AddressFamily family = AddressFamily::V4;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);
  // Dotted quad or RFC 5952 text (no brackets).
  std::string to_string() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Parses a whole IPv4 dotted quad or a bare IPv6 literal (no brackets).
std::expected<IpAddress, std::string> parse_ip_literal(std::string_view text);

struct DnsAnswer {
  std::vector<IpAddress> addresses;  // in record order
  std::uint32_t ttl = 0;             // seconds
};

// The query message, or "Invalid host name".
std::expected<std::vector<std::uint8_t>, std::string> encode_dns_query(std::string_view name,
                                                                       std::uint16_t record_type);

// Reads a reply for `record_type`; every read is bounds-checked, so any bytes
// give either an answer or one of the error texts.
std::expected<DnsAnswer, std::string> decode_dns_answer(std::span<const std::uint8_t> reply, std::uint16_t record_type);

}  // namespace kelvarin::dns
