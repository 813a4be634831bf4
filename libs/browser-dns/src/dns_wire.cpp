/*
 * Reads a DNS reply from untyped bytes and keeps the addresses of the asked record type with their
 * smallest lifetime. decode_answer checks the header, steps over the questions, then walks the
 * answer records, using skip_name to pass each name. One offset moves forward through the reply
 * and is compared with the size before bytes are read.
 */
#include "dns_wire.h"

#include <algorithm>
#include <cstring>

namespace kelvarin::dns::wire {

namespace {

constexpr std::uint32_t kNoTtl = 0xFFFFFFFFu;
constexpr std::uint32_t kTtlWithoutRecords = 60;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAaaa = 28;

std::uint16_t get16(const std::uint8_t* b, std::size_t p) { return static_cast<std::uint16_t>((b[p] << 8) | b[p + 1]); }

std::uint32_t get32(const std::uint8_t* b, std::size_t p) {
  return (std::uint32_t{b[p]} << 24) | (std::uint32_t{b[p + 1]} << 16) | (std::uint32_t{b[p + 2]} << 8) |
         std::uint32_t{b[p + 3]};
}

// Moves `p` past one encoded name without following pointers. False when a
// byte to be read lies outside the reply.
bool skip_name(std::size_t size, const std::uint8_t* reply, std::size_t& p) {
  for (;;) {
    if (p >= size) return false;
    const std::uint8_t len = reply[p];
    if (len == 0) {
      p += 1;
      return true;
    }
    // The two top bits mark a compression pointer, which is two bytes long and ends the name. The
    // offset may now lie past the reply, so callers check it again.
    if (len >= 192) {
      p += 2;
      return true;
    }
    p += std::size_t{len} + 1;
  }
}

bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

}  // namespace

bool decode_answer(const std::uint8_t* reply, std::size_t size, std::uint16_t record_type, RawAnswer& answer,
                   std::string& error) {
  answer = RawAnswer{};
  if (size < 12) return fail(error, "The DNS answer was too short.");
  const unsigned rcode = reply[3] & 0x0F;
  if (rcode == 3) return fail(error, "NXDOMAIN");
  if (rcode != 0) return fail(error, "DNS error " + std::to_string(rcode));

  const std::uint16_t qdcount = get16(reply, 4);
  const std::uint16_t ancount = get16(reply, 6);
  std::size_t p = 12;
  for (unsigned i = 0; i < qdcount; ++i) {
    if (!skip_name(size, reply, p)) return fail(error, "Bad DNS question");
    // Type and class of the question. A step past the end is caught at the first answer record.
    p += 4;
  }

  std::uint32_t ttl = kNoTtl;
  for (unsigned i = 0; i < ancount; ++i) {
    if (p >= size) return fail(error, "Bad DNS answer");
    if (!skip_name(size, reply, p)) return fail(error, "Bad DNS answer");
    // The order matters: with `p` beyond `size` the unsigned difference would wrap to a huge
    // number and pass the test.
    if (p > size || size - p < 10) return fail(error, "Truncated DNS answer");
    const std::uint16_t type = get16(reply, p);
    const std::uint32_t record_ttl = get32(reply, p + 4);
    const std::uint16_t rdlength = get16(reply, p + 8);
    p += 10;
    if (size - p < rdlength) return fail(error, "Truncated DNS record");
    const std::size_t rdata = p;
    p += rdlength;
    // Other types, such as a CNAME leading to the address, are passed over and their lifetime is
    // not counted.
    if (type != record_type) continue;
    // Records with lifetimes 300 and 60 give 60, so no address is kept longer than its own record
    // allows.
    ttl = std::min(ttl, record_ttl);
    if ((type == kTypeA && rdlength == 4) || (type == kTypeAaaa && rdlength == 16)) {
      RawAddress a;
      a.v6 = type == kTypeAaaa;
      std::memcpy(a.bytes.data(), reply + rdata, rdlength);
      answer.addresses.push_back(a);
    }
  }
  // The largest value is never a real minimum: no record of the asked type.
  answer.ttl = ttl == kNoTtl ? kTtlWithoutRecords : ttl;
  return true;
}

}  // namespace kelvarin::dns::wire
