// Exchanges the unbound peer cannot produce on demand (one family failing
// while the other answers, oversized bodies, HTTP errors), from a small DoH
// server of our own that answers from a table.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "kelvarin/base/url.h"
#include "kelvarin/dns/resolver.h"
#include "kelvarin/testing/http_server.h"

namespace kelvarin::dns {
namespace {

using kelvarin::testing::HttpTestServer;
using kelvarin::testing::TestRequest;
using kelvarin::testing::TestResponse;

std::string base64url_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '-' ? 62 : c == '_' ? 63 : -1;
  };
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return {};
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// What the table answers for one name and type.
struct Answer {
  int status = 200;
  std::uint8_t rcode = 0;
  std::vector<IpAddress> addresses;
  std::uint32_t ttl = 300;
  std::size_t padding = 0;  // extra body bytes after the message
};

struct Seen {
  std::string name;
  std::uint16_t type = 0;
  std::string accept, user_agent, method;
};

class TableDoh {
 public:
  explicit TableDoh(std::map<std::pair<std::string, std::uint16_t>, Answer> table)
      : table_(std::move(table)), server_([this](const TestRequest& r) { return answer(r); }, /*tls=*/true) {}

  std::string url() const { return server_.base_url() + "/dns-query"; }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  TestResponse answer(const TestRequest& request) {
    std::string query;
    for (const auto& [k, v] : base::form_urlencoded_parse(request.query)) {
      if (k == "dns") query = base64url_decode(v);
    }
    if (query.size() < 17) return TestResponse{400, {}, "bad query", 0};
    // The question's name, read back label by label.
    std::string name;
    std::size_t p = 12;
    while (p < query.size() && query[p] != 0) {
      const auto len = static_cast<std::uint8_t>(query[p]);
      if (!name.empty()) name += '.';
      name.append(query, p + 1, len);
      p += len + 1;
    }
    const std::string question = query.substr(12, p + 5 - 12);
    const auto type = static_cast<std::uint16_t>((static_cast<std::uint8_t>(query[p + 1]) << 8) |
                                                 static_cast<std::uint8_t>(query[p + 2]));
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({name, type, request.header("accept"), request.header("user-agent"), request.method});
    }
    const auto it = table_.find({name, type});
    const Answer a = it == table_.end() ? Answer{200, 3, {}, 0, 0} : it->second;
    if (a.status != 200) return TestResponse{a.status, {}, "failure" + std::string(a.padding, 'x'), 0};

    std::string reply = {0,
                         0,
                         static_cast<char>(0x81),
                         static_cast<char>(0x80 | a.rcode),
                         0,
                         1,
                         0,
                         static_cast<char>(a.addresses.size()),
                         0,
                         0,
                         0,
                         0};
    reply += question;
    for (const auto& ip : a.addresses) {
      const bool v6 = ip.family == AddressFamily::V6;
      reply += std::string{static_cast<char>(0xC0),
                           0x0C,
                           0,
                           static_cast<char>(v6 ? 28 : 1),
                           0,
                           1,
                           static_cast<char>(a.ttl >> 24),
                           static_cast<char>(a.ttl >> 16),
                           static_cast<char>(a.ttl >> 8),
                           static_cast<char>(a.ttl),
                           0,
                           static_cast<char>(v6 ? 16 : 4)};
      reply.append(reinterpret_cast<const char*>(ip.bytes.data()), v6 ? 16 : 4);
    }
    reply.append(a.padding, '\0');
    return TestResponse{200, {{"Content-Type", "application/dns-message"}}, reply, 0};
  }

  std::map<std::pair<std::string, std::uint16_t>, Answer> table_;
  mutable std::mutex mutex_;  // guards seen_
  std::vector<Seen> seen_;
  HttpTestServer server_;
};

IpAddress ip(std::string_view text) { return *parse_ip_literal(text); }

TEST(DohExchange, MergesFamiliesAndReportsFailures) {
  TableDoh doh({
      {{"nx4.test", kTypeA}, Answer{200, 3, {}, 0, 0}},
      {{"nx4.test", kTypeAaaa}, Answer{200, 0, {ip("2001:db8::5")}, 300, 0}},
      {{"big.test", kTypeA}, Answer{200, 0, {ip("1.2.3.4")}, 300, 70000}},
      {{"big.test", kTypeAaaa}, Answer{500, 0, {}, 0, 0}},
      // 12 header + 15 question + 16 record bytes, padded to 65536 and to one more.
      {{"edge.test", kTypeA}, Answer{200, 0, {ip("1.2.3.5")}, 300, 65536 - 43}},
      {{"edge.test", kTypeAaaa}, Answer{200, 0, {}, 0, 0}},
      {{"over.test", kTypeA}, Answer{200, 0, {ip("1.2.3.7")}, 300, 65536 - 43 + 1}},
      {{"over.test", kTypeAaaa}, Answer{200, 0, {}, 0, 0}},
      {{"down6.test", kTypeA}, Answer{200, 0, {ip("1.2.3.6")}, 300, 0}},
      {{"down6.test", kTypeAaaa}, Answer{503, 0, {}, 0, 0}},
      {{"fail4.test", kTypeA}, Answer{500, 0, {}, 0, 0}},
      // A failure status with an oversized error page is still a failed request.
      {{"bigerr.test", kTypeA}, Answer{502, 0, {}, 0, 70000}},
      {{"bigerr.test", kTypeAaaa}, Answer{502, 0, {}, 0, 70000}},
  });
  DnsResolverOptions options;
  options.ca_file = kelvarin::testing::test_tls_files().cert_file;
  DnsResolver resolver(Custom{doh.url()}, options);

  struct Case {
    const char* host;
    std::string expected;
  } cases[] = {
      // A fails with NXDOMAIN, AAAA answers: the IPv6 address alone.
      {"NX4.test", "2001:db8::5"},
      // Both fail: the A lookup's text is the one reported.
      {"big.test", "DNS-over-HTTPS answer unreadable: "},
      {"edge.test", "1.2.3.5"},  // exactly 65536 bytes of body still read
      {"over.test", "DNS-over-HTTPS answer unreadable: "},
      {"down6.test", "1.2.3.6"},  // the failure of the other family is forgotten
      {"fail4.test", "DNS-over-HTTPS request failed: "},
      {"bigerr.test", "DNS-over-HTTPS request failed: "},
  };
  for (const auto& c : cases) {
    const auto got = resolver.resolve_host(c.host);
    std::string text = got ? got->front().to_string() : got.error();
    EXPECT_TRUE(text.starts_with(c.expected)) << c.host << ": " << text;
  }
  // The lower-case name is what is asked, as a GET with the DoH media type.
  bool saw_nx4 = false;
  for (const auto& s : doh.seen()) {
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.accept, "application/dns-message");
    EXPECT_EQ(s.user_agent, "Kelvarin-Browser");
    EXPECT_NE(s.name, "NX4.test");
    saw_nx4 = saw_nx4 || s.name == "nx4.test";
  }
  EXPECT_TRUE(saw_nx4);
  EXPECT_EQ(doh.seen().size(), 14u);  // two exchanges per name
}

}  // namespace
}  // namespace kelvarin::dns
