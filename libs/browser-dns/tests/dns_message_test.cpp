/*
 * Checks the DNS wire format byte by byte: encoding a query, decoding a reply and parsing IP
 * literals, with no network involved. Reply assembles messages, including broken ones, and its
 * chained calls append sections in wire order. text_of turns a decoded result into one line, so
 * tables of cases can compare addresses, TTL and error text with a single string.
 */
#include "kelvarin/dns/dns_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvarin::dns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A reply built field by field, so each case shows the bytes that matter.
struct Reply {
  Bytes bytes;

  // The counts are written as given and never checked against what is appended later, which lets a
  // case claim more questions or records than it holds.
  Reply(std::uint8_t rcode, std::uint16_t qd, std::uint16_t an) {
    // The 12-byte header: ID 0, then the flags with the response bit set and rcode in the low four
    // bits, then four 16-bit counts.
    bytes = {0, 0, 0x81, static_cast<std::uint8_t>(0x80 | rcode), 0, 0, 0, 0, 0, 0, 0, 0};
    set16(4, qd);
    set16(6, an);
  }
  void set16(std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<std::uint8_t>(v >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(v);
  }
  Reply& raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  // Adds 12 bytes: 8 for the name a.test with its final zero, 2 for the type and 2 for the class.
  // The type's high byte is fixed at 0, so types above 255 do not fit.
  Reply& question(std::uint16_t type) {
    return raw({1, 'a', 4, 't', 'e', 's', 't', 0, 0, static_cast<std::uint8_t>(type), 0, 1});
  }
  // Owner name as a pointer to the question.
  Reply& record(std::uint16_t type, std::uint32_t ttl, const Bytes& rdata, std::uint16_t rdlength_override = 0) {
    // An override of 0 means the true size. Another value makes the length field disagree with the
    // data, such as 5 for a 4-byte address.
    const std::uint16_t len = rdlength_override ? rdlength_override : static_cast<std::uint16_t>(rdata.size());
    // 0xC00C points to offset 12, where the question starts. In a reply without a question the
    // record itself starts there, so the pointer refers to itself, and the "no question" case
    // shows that this still decodes.
    raw({0xC0, 0x0C, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1,
         static_cast<std::uint8_t>(ttl >> 24), static_cast<std::uint8_t>(ttl >> 16),
         static_cast<std::uint8_t>(ttl >> 8), static_cast<std::uint8_t>(ttl), static_cast<std::uint8_t>(len >> 8),
         static_cast<std::uint8_t>(len)});
    return raw(rdata);
  }
};

// Addresses keep the order of the decoder, so a changed order fails a comparison too.
std::string text_of(const std::expected<DnsAnswer, std::string>& r) {
  std::string out;
  if (!r) {
    out.append("error: ").append(r.error());
    return out;
  }
  out.append("ttl ").append(std::to_string(r->ttl)).append(":");
  for (const auto& a : r->addresses) out.append(" ").append(a.to_string());
  return out;
}

TEST(DnsQuery, EncodesHeaderLabelsTypeAndClass) {
  const auto q = encode_dns_query("example.com", kTypeAaaa);
  ASSERT_TRUE(q);
  // The ID is 0 and the flags 0x0100 ask for recursion. The type 0x001C is 28, AAAA, and the class
  // 1 is IN.
  const Bytes expected = {0,   0,   0x01, 0x00, 0,   1, 0,   0,   0,   0, 0,    0,    7,    'e', 'x',
                          'a', 'm', 'p',  'l',  'e', 3, 'c', 'o', 'm', 0, 0x00, 0x1C, 0x00, 0x01};
  EXPECT_EQ(*q, expected);
  // Trailing dots are dropped; letter case and non-ASCII bytes are kept.
  EXPECT_EQ(encode_dns_query("example.com...", kTypeAaaa), q);
  const auto mixed = encode_dns_query("B\xC3\xA9.x", kTypeA);
  ASSERT_TRUE(mixed);
  // Cuts off the 12 header bytes and the 4 bytes of type and class, leaving the encoded name.
  EXPECT_EQ(Bytes(mixed->begin() + 12, mixed->end() - 4), (Bytes{3, 'B', 0xC3, 0xA9, 1, 'x', 0}));
}

TEST(DnsQuery, LabelAndMessageLimits) {
  const std::string l63(63, 'a');
  // 12 header + 4 type/class + name bytes: four 63-byte labels and one of
  // 15 bytes make 4*64 + 16 + 1 = 273 name bytes -> 289; grow to the edge.
  auto name_of_message_size = [&](std::size_t total) {
    // For 300 this gives 283: four labels of 63 use 64 bytes each with their length byte, and the
    // remaining 27 become a label of 26.
    std::size_t name_bytes = total - 16 - 1;  // without the final zero
    std::string name;
    while (name_bytes > 0) {
      // One byte is kept back for the label's length. A total that leaves exactly 1, such as 274,
      // would produce an empty last label, so this helper does not suit such sizes.
      const std::size_t label = std::min<std::size_t>(63, name_bytes - 1);
      if (!name.empty()) name += '.';
      name += std::string(label, 'b');
      name_bytes -= label + 1;
    }
    return name;
  };
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {l63 + ".com", true},
      {l63 + "a.com", false},
      {"a..com", false},
      {".a.com", false},
      {"", false},
      {"...", false},
      {name_of_message_size(300), true},
      {name_of_message_size(301), false},
  };
  // The limit tested is on the whole message. The 300-byte case has a name of 282 characters,
  // which the encoder accepts although request_url turns away names above 255.
  for (const auto& c : cases) {
    const auto q = encode_dns_query(c.name, kTypeA);
    EXPECT_EQ(q.has_value(), c.ok) << c.name.size() << " bytes: " << c.name.substr(0, 20);
    if (q) {
      EXPECT_LE(q->size(), 300u);
    } else {
      EXPECT_EQ(q.error(), "Invalid host name");
    }
  }
  // The loop would also pass if the helper built names that were too short; this proves that the
  // case sits right on the limit.
  EXPECT_EQ(encode_dns_query(name_of_message_size(300), kTypeA)->size(), 300u);
}

TEST(DnsAnswerDecode, ReadsAddressesAndTtl) {
  struct Case {
    const char* what;
    Reply reply;
    std::uint16_t type;
    // The TTL is the lowest among records of the requested type: 300 and 120 give 120, and the
    // CNAME's 30 is ignored. Without such a record it is 60. An A record with 16 data bytes still
    // lends its TTL but adds no address.
    std::string expected;
  } cases[] = {
      {"cname then two A",
       Reply(0, 1, 3)
           .question(1)
           .record(5, 30, {1, 'b', 0xC0, 0x0C})
           .record(1, 300, {93, 184, 216, 34})
           .record(1, 120, {1, 2, 3, 4}),
       kTypeA, "ttl 120: 93.184.216.34 1.2.3.4"},
      {"only a cname", Reply(0, 1, 1).question(1).record(5, 30, {1, 'b', 0xC0, 0x0C}), kTypeA, "ttl 60:"},
      {"no answers", Reply(0, 1, 0).question(1), kTypeA, "ttl 60:"},
      {"A of 16 bytes counts its ttl only", Reply(0, 1, 1).question(1).record(1, 42, Bytes(16, 1)), kTypeA, "ttl 42:"},
      {"AAAA",
       Reply(0, 1, 2)
           .question(28)
           .record(28, 500, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})
           .record(1, 5, {1, 2, 3, 4}),
       kTypeAaaa, "ttl 500: 2001:db8::1"},
      {"no question", Reply(0, 0, 1).record(1, 7, {9, 9, 9, 9}), kTypeA, "ttl 7: 9.9.9.9"},
      // A pointer in the question is skipped as two bytes, never followed.
      {"pointer loop in question", Reply(0, 1, 0).raw({0xC0, 0x0C, 0, 1, 0, 1}), kTypeA, "ttl 60:"},
      {"rcode 3", Reply(3, 0, 0), kTypeA, "error: NXDOMAIN"},
      {"rcode 2", Reply(2, 0, 0), kTypeA, "error: DNS error 2"},
      {"ANCOUNT larger than data", Reply(0, 1, 2).question(1).record(1, 300, {1, 2, 3, 4}), kTypeA,
       "error: Bad DNS answer"},
      {"rdlength past the end", Reply(0, 1, 1).question(1).record(1, 300, {1, 2, 3, 4}, 5), kTypeA,
       "error: Truncated DNS record"},
      {"fixed fields cut", Reply(0, 1, 1).question(1).raw({0xC0, 0x0C, 0, 1, 0, 1, 0}), kTypeA,
       "error: Truncated DNS answer"},
      {"owner name runs past the end", Reply(0, 0, 1).raw({5, 'a', 'b'}), kTypeA, "error: Bad DNS answer"},
      {"question runs past the end", Reply(0, 2, 0).question(1), kTypeA, "error: Bad DNS question"},
      {"label past the end in question", Reply(0, 1, 0).raw({40, 'x'}), kTypeA, "error: Bad DNS question"},
  };
  for (const auto& c : cases) { EXPECT_EQ(text_of(decode_dns_answer(c.reply.bytes, c.type)), c.expected) << c.what; }
}

TEST(DnsAnswerDecode, ShortRepliesAndEveryTruncation) {
  // One byte less than the 12-byte header.
  const Bytes eleven(11, 0);
  EXPECT_EQ(text_of(decode_dns_answer(eleven, kTypeA)), "error: The DNS answer was too short.");
  // Every prefix of a good reply ends in an error or a shorter answer, and
  // reads stay inside the prefix (AddressSanitizer builds check the reads).
  const Reply full = Reply(0, 1, 2).question(1).record(1, 300, {1, 2, 3, 4}).record(1, 100, {5, 6, 7, 8});
  // The full reply has 56 bytes: 12 header, 12 question and two records of 16. The prefix of 40
  // bytes ends cleanly after the first record but still fails, because the header promises two.
  for (std::size_t n = 0; n < full.bytes.size(); ++n) {
    // A separate copy, not a view into the full reply, so that a read past n leaves the buffer.
    const Bytes prefix(full.bytes.begin(), full.bytes.begin() + static_cast<long>(n));
    const auto r = decode_dns_answer(prefix, kTypeA);
    EXPECT_FALSE(r.has_value()) << n;
  }
  EXPECT_EQ(text_of(decode_dns_answer(full.bytes, kTypeA)), "ttl 100: 1.2.3.4 5.6.7.8");
}

TEST(IpLiteral, ParsesWholeLiteralsOnly) {
  EXPECT_EQ(parse_ip_literal("127.0.0.1")->to_string(), "127.0.0.1");
  EXPECT_EQ(parse_ip_literal("::1")->family, AddressFamily::V6);
  // Brackets, missing or extra parts, host names, empty text and trailing characters must each be
  // rejected, not parsed in part.
  for (const char* bad : {"[::1]", "1.2.3", "1.2.3.4.5", "host.test", "", "01.2.3.4x"}) {
    EXPECT_FALSE(parse_ip_literal(bad)) << bad;
  }
}

}  // namespace
}  // namespace kelvarin::dns
