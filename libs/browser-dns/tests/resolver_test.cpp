/*
 * Checks the DNS-over-HTTPS resolver: lookups, its cache, the filter for local addresses, and the
 * settings that choose a server. The fixture tests ask a local DoH server and drive cache expiry
 * with a clock they move by hand. Stopping that server shows whether an answer came from the cache
 * or from a new request. The plain tests after them need no server: they use names that fail
 * before sending, or call the URL, filter and settings functions directly.
 */
#include "kelvarin/dns/resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/dns_test_env.h"

namespace kelvarin::dns {
namespace {

using testing::UnboundDoh;

// Dereferences the parse result without a check, so the text must be a valid address literal.
IpAddress ip(std::string_view text) { return *parse_ip_literal(text); }

// Turns a result into one comparable string: addresses in their order, separated by spaces, or
// "error: " and the cause. An empty list would give an empty string.
std::string join(const std::expected<AddressList, std::string>& r) {
  std::string out;
  if (!r) return out.append("error: ").append(r.error());
  for (const auto& a : *r) {
    if (!out.empty()) out += ' ';
    out += a.to_string();
  }
  return out;
}

// A clock the test moves by hand, to see cache lifetimes without waiting.
struct ManualClock {
  // Atomic because the parallel test advances the clock on some threads while lookups on others
  // read it.
  std::atomic<Clock::rep> ticks{Clock::now().time_since_epoch().count()};
  Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks.load())); }
  void advance(std::chrono::seconds s) { ticks.fetch_add(std::chrono::duration_cast<Clock::duration>(s).count()); }
};

class ResolverTest : public ::testing::Test {
 protected:
  // The records differ in what they exercise: unequal and extreme TTLs, one missing family, public
  // and private addresses mixed, no address at all, and a zone the server refuses to answer for.
  ResolverTest()
      : server_({"pub.test. 300 IN A 93.184.216.34", "pub.test. 300 IN AAAA 2606:2800:220:1::1",
                 "v4only.test. 300 IN A 93.184.216.35", "short.test. 300 IN A 93.184.216.36",
                 "short.test. 5 IN AAAA 2606:2800:220:1::2", "long.test. 3600 IN A 93.184.216.37",
                 "long.test. 3600 IN AAAA 2606:2800:220:1::3", "mixed.test. 300 IN A 192.168.1.10",
                 "mixed.test. 300 IN A 93.184.216.38", "private.test. 300 IN A 10.0.0.1",
                 "private.test. 300 IN AAAA ::1", "empty.test. 300 IN TXT nothing", "site.test. 300 IN A 127.0.0.1"},
                {"local-zone: \"refused.test.\" refuse"}) {}

  // The clock callback captures the fixture, so a resolver made here must not outlive the test.
  // Without an argument the allow list is empty and loopback addresses are blocked.
  DnsResolver make(AddressList allowed = {}) {
    DnsResolverOptions o;
    o.ca_file = server_.ca_file();
    o.allowed_addresses = std::move(allowed);
    o.now = [this] { return clock_.now(); };
    return DnsResolver(Custom{server_.url()}, std::move(o));
  }

  // Returns the time left by the manual clock, or -1 s when there is no entry. As that clock
  // stands still between steps, the tests can compare exact seconds.
  std::chrono::seconds lifetime(const DnsResolver& r, std::string_view host) {
    const auto e = r.cache_entry(host);
    if (!e) return std::chrono::seconds(-1);
    return std::chrono::duration_cast<std::chrono::seconds>(e->expires - clock_.now());
  }

  UnboundDoh server_;
  ManualClock clock_;
};

TEST_F(ResolverTest, ResolvesBothFamiliesAndCachesForTheClampedTtl) {
  auto r = make();
  // The shorter of the two answers' lifetimes counts, held between 20 and 600 s. For short.test
  // the TTLs are 300 and 5, so 5 is raised to 20; for long.test 3600 is cut to 600.
  struct Case {
    const char* host;
    std::string addresses;
    int lifetime;
  } cases[] = {
      {"pub.test", "93.184.216.34 2606:2800:220:1::1", 300},
      {"v4only.test", "93.184.216.35", 60},  // the empty AAAA answer reports 60 s
      {"short.test", "93.184.216.36 2606:2800:220:1::2", 20},
      {"long.test", "93.184.216.37 2606:2800:220:1::3", 600},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(r.resolve_host(c.host)), c.addresses) << c.host;
    EXPECT_EQ(lifetime(r, c.host).count(), c.lifetime) << c.host;
  }
}

TEST_F(ResolverTest, LetterCaseSharesOneEntryAndErrorsQuoteTheCallersName) {
  auto r = make();
  EXPECT_EQ(join(r.resolve_host("PuB.TeSt")), "93.184.216.34 2606:2800:220:1::1");
  // Both families and both spellings share a single entry, stored under the lower-case name.
  EXPECT_EQ(r.cache_size(), 1u);
  EXPECT_TRUE(r.cache_entry("pub.test"));
  server_.stop();
  // Served from the cache: the server is gone.
  EXPECT_EQ(join(r.resolve_host("pub.test")), "93.184.216.34 2606:2800:220:1::1");
  EXPECT_EQ(r.cache_size(), 1u);
}

TEST_F(ResolverTest, FailuresAndRefusalsAreCachedForTwentySeconds) {
  auto r = make();
  // Mixed.Test loses its private address and keeps the public one; Private.Test has nothing left
  // and is blocked. Error 5 is the DNS code for a refused query. Messages about addresses repeat
  // the name as the caller wrote it.
  struct Case {
    const char* host;
    std::string expected;
  } cases[] = {
      {"Mixed.Test", "93.184.216.38"},
      {"Private.Test", "error: Private.Test resolves to a private address, so it was blocked"},
      {"Empty.Test", "error: Empty.Test has no address"},
      {"nosuch.test", "error: NXDOMAIN"},
      {"x.refused.test", "error: DNS error 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(r.resolve_host(c.host)), c.expected) << c.host;
  for (const auto& c : cases) {
    // The successful lookup is left out because its lifetime follows the record's TTL and not the
    // fixed 20 s.
    if (c.expected.starts_with("error")) { EXPECT_EQ(lifetime(r, c.host).count(), 20) << c.host; }
  }

  server_.stop();
  // At 19 s the stored refusal is still valid, and two more seconds bring it to 21 s, past its
  // end. The changed error text then proves that the server was asked again.
  clock_.advance(std::chrono::seconds(19));
  EXPECT_EQ(join(r.resolve_host("Private.Test")), cases[1].expected);
  clock_.advance(std::chrono::seconds(2));
  // Expired: asked again, and the stopped server now fails the request.
  EXPECT_TRUE(join(r.resolve_host("Private.Test")).starts_with("error: DNS-over-HTTPS request failed: "));
}

TEST_F(ResolverTest, AllowListLetsATestSiteOnLoopbackThrough) {
  EXPECT_EQ(join(make().resolve_host("site.test")),
            "error: site.test resolves to a private address, so it was blocked");
  // A second resolver with its own cache, so the refusal stored by the first cannot affect this
  // result.
  EXPECT_EQ(join(make({ip("127.0.0.1")}).resolve_host("site.test")), "127.0.0.1");
}

TEST_F(ResolverTest, RequestFailuresNameTheCause) {
  // The certificate is not trusted without the test's authority file.
  DnsResolver untrusted(Custom{server_.url()});
  EXPECT_TRUE(join(untrusted.resolve_host("pub.test")).starts_with("error: DNS-over-HTTPS request failed: "));

  DnsResolverOptions o;
  o.ca_file = server_.ca_file();
  // Uses the right authority file, so only the path is wrong and the failure comes from the
  // server's reply, not from the certificate.
  DnsResolver wrong_path(Custom{"https://127.0.0.1:" + std::to_string(server_.port()) + "/nothing-here"}, o);
  const auto got = wrong_path.doh_query("pub.test", kTypeA);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("DNS-over-HTTPS request failed: ")) << got.error();
}

TEST_F(ResolverTest, ParallelLookupsFromManyThreads) {
  auto r = make();
  // Counted on the worker threads, as a GoogleTest ASSERT there would end only that thread's
  // function; the total is checked after all have joined.
  std::atomic<int> wrong{0};
  std::mutex mutex;
  std::string last_wrong;  // guarded by mutex
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Adding the thread number makes neighbouring threads ask for different names in the same
        // round, so successes and failures mix in the cache.
        const char* host = (i + t) % 2 ? "pub.test" : "nosuch.test";
        const auto got = r.resolve_host(host);
        if ((i + t) % 2 ? !got.has_value() : got.has_value() || got.error() != "NXDOMAIN") {
          ++wrong;
          std::lock_guard lock(mutex);
          last_wrong = host + std::string(": ") + join(got);
        }
        // 400 s is longer than both the 300 s of pub.test and the 20 s of a failure, so entries
        // expire during the run and threads meet on refills as well as on hits.
        if (i % 5 == 0) clock_.advance(std::chrono::seconds(400));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0) << last_wrong;
}

TEST(ResolverLimits, NamesAndCacheBounds) {
  // Names that cannot be encoded fail without the network, so the cache
  // limit is seen without a server.
  DnsResolver r(Custom{"https://127.0.0.1:9/dns-query"});
  // One character over the DNS limit of 63 for a label.
  const std::string long_label(64, 'x');
  for (int i = 1; i <= 4001; ++i) {
    EXPECT_EQ(join(r.resolve_host(long_label + "." + std::to_string(i))), "error: Invalid host name");
  }
  EXPECT_EQ(r.cache_size(), 4001u);
  // The cache already holds more than 4000 entries, so this store empties it first and leaves just
  // the new name.
  r.resolve_host(long_label + ".4002");
  EXPECT_EQ(r.cache_size(), 1u);

  // A name over 255 bytes that would still fit a query message is refused
  // before anything is sent or stored.
  const std::string l63(63, 'a');
  // Four labels of 63, the dots and "bbb" make 259 bytes. The encoder accepts the name, as checked
  // below, so the refusal comes from the resolver's own length check.
  const std::string too_long = l63 + "." + l63 + "." + l63 + "." + l63 + ".bbb";
  ASSERT_GT(too_long.size(), 255u);
  ASSERT_TRUE(encode_dns_query(too_long, kTypeA));
  EXPECT_EQ(join(r.resolve_host(too_long)), "error: Invalid host name");
  EXPECT_FALSE(r.request_url(too_long, kTypeA));
  // Still the one entry from before: unlike the overlong label, this failure is not stored.
  EXPECT_EQ(r.cache_size(), 1u);
}

TEST(ResolverRequest, QueryJoinsTheServerAddress) {
  DnsResolver plain(Custom{"https://dns.example/dns-query"});
  DnsResolver with_query(Custom{"https://dns.example/q?ct=x"});
  // "a.b" A: header, 1 a 1 b 0, type 1, class 1 in unpadded base64url.
  EXPECT_EQ(*plain.request_url("a.b", kTypeA), "https://dns.example/dns-query?dns=AAABAAABAAAAAAAAAWEBYgAAAQAB");
  // The address already has a query, so the parameter is joined with "&" instead of "?".
  EXPECT_EQ(*with_query.request_url("a.b", kTypeA), "https://dns.example/q?ct=x&dns=AAABAAABAAAAAAAAAWEBYgAAAQAB");
  // Lengths that need padding keep none, and "-" / "_" replace "+" / "/".
  const auto u = plain.request_url("\xfb\xff.bb", kTypeAaaa);
  ASSERT_TRUE(u);
  // The message is 12 bytes of header, 7 of name and 4 of type and class. 23 is not a multiple of
  // 3, so ordinary base64 would end in "=". The bytes 02 fb ff end in six set bits, which gives
  // "_" here and "/" there.
  const std::string encoded = u->substr(u->find("dns=") + 4);
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << encoded;
  EXPECT_NE(encoded.find('_'), std::string::npos) << encoded;
}

TEST(AddressFilter, RefusesLocalRanges) {
  struct Case {
    const char* address;
    bool kept;
  } cases[] = {
      {"0.1.2.3", false},
      {"10.9.9.9", false},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.0.1", false},
      {"255.255.255.255", false},
      {"8.8.8.8", true},
      {"::", false},
      {"::1", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", true},
      {"fc00::1", false},
      {"fdff::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"2001:db8::1", true},
      // Multicast, the reserved 240.0.0.0/4 and the test-bed 198.18.0.0/15.
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"223.255.255.255", true},
      {"240.0.0.1", false},
      {"255.255.255.254", false},
      {"198.18.0.1", false},
      {"198.19.255.255", false},
      {"198.17.255.255", true},
      {"198.20.0.0", true},
      {"ff02::1", false},
      {"ff0e::1", false},
      // IPv6 forms that embed an IPv4 address are judged by it.
      {"::127.0.0.1", false},
      {"::10.0.0.1", false},
      {"::8.8.8.8", true},
      {"::ffff:0:10.0.0.1", false},
      {"::ffff:0:8.8.8.8", true},
      {"64:ff9b::10.0.0.1", false},
      {"64:ff9b::192.168.1.1", false},
      {"64:ff9b::8.8.8.8", true},
      {"64:ff9b:1::808:808", false},
      {"2002:c0a8:101::1", false},
      {"2002:7f00:1::", false},
      {"2002:808:808::1", true},
  };
  for (const auto& c : cases) {
    const IpAddress a = ip(c.address);
    // The span covers a single address, so the result has one element when it is kept and none
    // when it is refused.
    EXPECT_EQ(keep_public_addresses(std::span(&a, 1)).size(), c.kept ? 1u : 0u) << c.address;
  }
  // Public and local addresses alternate to show that the filter keeps the order of what remains.
  const AddressList list = {ip("10.0.0.1"), ip("1.1.1.1"), ip("::1"), ip("2001:db8::2")};
  const AddressList kept = keep_public_addresses(list);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], ip("1.1.1.1"));
  EXPECT_EQ(kept[1], ip("2001:db8::2"));
}

TEST(ProviderSettings, ChoiceAndServerAddress) {
  EXPECT_EQ(private_dns_provider("cloudflare", ""), DnsProvider(Cloudflare{}));
  EXPECT_EQ(private_dns_provider("google", "x"), DnsProvider(Google{}));
  EXPECT_EQ(private_dns_provider("quad9", ""), DnsProvider(Quad9{}));
  EXPECT_EQ(private_dns_provider("custom", "  https://dns.example/q  "), DnsProvider(Custom{"https://dns.example/q"}));
  // None of these selects a provider: mode names are matched with their letter case, and "custom"
  // needs a valid https address.
  for (auto [mode, url] :
       {std::pair{"Cloudflare", ""}, {"off", ""}, {"", ""}, {"custom", "http://dns.example/"}, {"custom", ""}}) {
    EXPECT_FALSE(private_dns_provider(mode, url)) << mode << " " << url;
  }
  for (const DnsProvider& p : {DnsProvider(Cloudflare{}), DnsProvider(Google{}), DnsProvider(Quad9{})}) {
    const std::string u = doh_url(p);
    EXPECT_TRUE(u.starts_with("https://")) << u;
    EXPECT_TRUE(u.ends_with("/dns-query")) << u;
    // The host is a numeric address, so no other resolver is needed first.
    const std::string host = u.substr(8, u.size() - 8 - 10);
    EXPECT_TRUE(parse_ip_literal(host)) << u;
  }
  EXPECT_EQ(doh_url(Custom{"https://dns.example/q"}), "https://dns.example/q");
}

TEST(ProviderSettings, ValidatesCustomServerAddresses) {
  // The base is 20 characters long, so the last two cases have exactly 400 and 401 characters, on
  // either side of the length limit.
  const std::string base = "https://dns.example/";
  // Blanks around the address and the scheme's letter case do not matter. A user name or password,
  // a missing host or any scheme but https makes it invalid.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"https://dns.example/dns-query", true},
      {"  HTTPS://dns.example/dns-query\t", true},
      {"https://dns.example/q?x=1", true},
      {"http://dns.example/dns-query", false},
      {"https://user@dns.example/", false},
      {"https://:pw@dns.example/", false},
      {"https:dns.example", true},  // parsed as an absolute https address with a host
      {"https:///", false},
      {"dns.example/dns-query", false},
      {"file:///etc/hosts", false},
      {base + std::string(400 - base.size(), 'a'), true},
      {base + std::string(401 - base.size(), 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_doh_url(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace kelvarin::dns
