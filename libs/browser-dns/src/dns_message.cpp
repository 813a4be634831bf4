/*
 * Converts between the library's address and query types and their text or wire forms. A lookup
 * starts with encode_dns_query, which builds the bytes of one question, and ends with
 * decode_dns_answer, which has the wire reader check the reply and copies its result into the
 * public types. Literal addresses go through parse_ip_literal instead and need no query. The
 * functions share no state, and bad input comes back as an error text.
 */
#include "kelvarin/dns/dns_message.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "dns_wire.h"

namespace kelvarin::dns {

namespace {

constexpr std::size_t kMaxQueryBytes = 300;

// DNS integers are big-endian, so the high byte goes first whatever the host's byte order.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.family = AddressFamily::V4;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress ip;
  ip.family = AddressFamily::V6;
  ip.bytes = bytes;
  return ip;
}

std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (family == AddressFamily::V4) {
    inet_ntop(AF_INET, bytes.data(), buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
  }
  return buf;
}

std::expected<IpAddress, std::string> parse_ip_literal(std::string_view text) {
  // The longest text accepted is one byte shorter than the buffer, so the zero that inet_pton
  // needs at the end survives the copy.
  if (text.size() >= INET6_ADDRSTRLEN) return std::unexpected("not an IP address");
  char buf[INET6_ADDRSTRLEN] = {};
  std::memcpy(buf, text.data(), text.size());
  IpAddress ip;
  if (inet_pton(AF_INET, buf, ip.bytes.data()) == 1) {
    ip.family = AddressFamily::V4;
    return ip;
  }
  if (inet_pton(AF_INET6, buf, ip.bytes.data()) == 1) {
    ip.family = AddressFamily::V6;
    return ip;
  }
  return std::unexpected("not an IP address");
}

std::expected<std::vector<std::uint8_t>, std::string> encode_dns_query(std::string_view name,
                                                                       std::uint16_t record_type) {
  const std::string invalid = "Invalid host name";
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return std::unexpected(invalid);

  std::vector<std::uint8_t> out;
  // The exact final size: "example.com" takes 12 header bytes, 13 for the name and 4 for type and
  // class, which is 29, or 11 + 18.
  out.reserve(12 + name.size() + 6);
  // Id 0, the recursion-desired flag, one question and three empty sections. The fixed id makes
  // equal questions byte-identical, so their GET addresses are equal too.
  for (std::uint16_t v : {std::uint16_t{0}, std::uint16_t{0x0100}, std::uint16_t{1}, std::uint16_t{0}, std::uint16_t{0},
                          std::uint16_t{0}}) {
    put16(out, v);
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label means a leading dot or two dots in a row. Above 63 the length byte would run
    // into the bits that mark compression pointers.
    if (label.empty() || label.size() > 63) return std::unexpected(invalid);
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  out.push_back(0);
  put16(out, record_type);
  put16(out, 1);
  if (out.size() > kMaxQueryBytes) return std::unexpected(invalid);
  return out;
}

std::expected<DnsAnswer, std::string> decode_dns_answer(std::span<const std::uint8_t> reply,
                                                        std::uint16_t record_type) {
  wire::RawAnswer raw;
  std::string error;
  if (!wire::decode_answer(reply.data(), reply.size(), record_type, raw, error)) return std::unexpected(error);
  DnsAnswer answer;
  answer.ttl = raw.ttl;
  answer.addresses.reserve(raw.addresses.size());
  for (const auto& a : raw.addresses) {
    IpAddress ip;
    ip.family = a.v6 ? AddressFamily::V6 : AddressFamily::V4;
    ip.bytes = a.bytes;
    answer.addresses.push_back(ip);
  }
  return answer;
}

}  // namespace kelvarin::dns
