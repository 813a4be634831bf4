/*
 * Checks the request policy mostly through tables of addresses and expected answers: verdicts,
 * local hosts, sites, third parties and rewritten navigation addresses. Replaced allocation
 * functions feed a per-thread counter, which one test reads before and after the calls it
 * measures. Another test runs the same checks from several threads at once. Failures inside the
 * tables carry the row's name or address, so a new case usually needs just a new row.
 */
#include "kelvarin/privacy/request_policy.h"
#include "kelvarin/privacy/trackers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Counts allocations of the current thread, to hold the IO-thread paths to
// their promise of allocating nothing when a request is allowed. The C
// allocator is counted too, so that the suffix-list and hashing libraries
// are held to it as well (except under AddressSanitizer, which owns malloc).
namespace {
// Per thread, so allocations made by other threads do not disturb a measurement.
thread_local std::size_t g_allocations = 0;
}
#if defined(__SANITIZE_ADDRESS__)
// In this branch only operator new is counted, and the strdup check at the end of the allocation
// test is skipped.
constexpr bool kCountsCAllocator = false;
void* operator new(std::size_t n) {
  ++g_allocations;
  // malloc(0) may return null, which would look like a failure here, while operator new must
  // return a valid pointer even for size zero. Hence at least one byte is requested.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#else
constexpr bool kCountsCAllocator = true;
// These are glibc's own entry points. The replacements below forward to them, since calling malloc
// from within malloc would recurse without end.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t n) {
  ++g_allocations;
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  ++g_allocations;
  return __libc_calloc(n, size);
}
// Each call counts as one allocation, even when the block shrinks or stays where it is.
extern "C" void* realloc(void* p, std::size_t n) {
  ++g_allocations;
  return __libc_realloc(p, n);
}
// Does not raise the counter itself: std::malloc lands in the counting malloc above, and a second
// increment would count each new twice.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#endif
// Both forms must release with free, because the operator new above takes its memory from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kelvarin::privacy {
namespace {

// A bad address in a table is reported with its text, and the test goes on with an empty Url
// instead of dereferencing nothing.
base::Url url(std::string_view text) {
  auto parsed = base::parse_url(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(base::Url{});
}

// The arguments are tracker blocking, strict third-party blocking and https-only, in that order;
// other policy fields keep their defaults.
PrivacyPolicy policy(bool trackers, bool strict, bool https_only) {
  PrivacyPolicy p;
  p.tracker_blocking = trackers;
  p.block_third_party = strict;
  p.https_only = https_only;
  return p;
}

TEST(CheckRequest, Verdicts) {
  // One row of the verdict table. The default category 5 is what a refusal for a reason other than
  // a tracker must carry, so only tracker rows give a category and a matched domain.
  struct Case {
    const char* name;
    PrivacyPolicy policy;
    const char* page;  // null: no page address
    const char* request;
    bool navigation;
    std::string_view reason;  // empty: allowed
    int category = 5;
    const char* matched = nullptr;
  };
  // strict leaves https-only off on purpose: the row with a plain http resource on an https page
  // must reach the cross-site step and be refused there.
  const auto on = policy(true, false, true);
  const auto strict = policy(true, true, false);
  const auto off = policy(false, false, false);
  const Case cases[] = {
      {"data image of a page", on, "https://example.com/", "data:image/png;base64,AAAA", false, ""},
      {"blob of a page", on, "https://example.com/", "blob:https://example.com/1234", false, ""},
      {"data navigation", on, "https://example.com/", "data:text/html,hi", true, kReasonRestrictedProtocol},
      {"data without page", on, nullptr, "data:text/plain,x", false, kReasonRestrictedProtocol},
      {"ftp", off, nullptr, "ftp://example.com/file", true, kReasonRestrictedProtocol},
      {"file", off, "https://example.com/", "file:///etc/passwd", false, kReasonRestrictedProtocol},
      {"javascript", off, "https://example.com/", "javascript:alert(1)", true, kReasonRestrictedProtocol},
      {"user and password", off, nullptr, "https://user:pw@example.com/", true, kReasonEmbeddedCredentials},
      {"user only", off, nullptr, "https://user@example.com/", true, kReasonEmbeddedCredentials},
      {"password only", off, nullptr, "https://:pw@example.com/", true, kReasonEmbeddedCredentials},
      {"https-only private IPv4", on, nullptr, "http://192.168.1.10/", true, ""},
      {"https-only .local", on, nullptr, "http://printer.local/", true, ""},
      {"https-only single label", on, nullptr, "http://intranet:8080/", true, ""},
      {"https-only loopback IPv6", on, nullptr, "http://[::1]/", true, ""},
      {"https-only public", on, nullptr, "http://example.com/", true, kReasonHttpsOnly},
      {"https-only public IPv4", on, nullptr, "http://8.8.8.8/", true, kReasonHttpsOnly},
      {"plain http allowed when off", off, nullptr, "http://example.com/", true, ""},
      {"tracker navigation", on, nullptr, "https://ad.doubleclick.net/x", true, kReasonTracker, 1, "doubleclick.net"},
      {"tracker resource", on, "https://news.example/", "https://www.google-analytics.com/ga.js", false, kReasonTracker,
       2, "google-analytics.com"},
      {"tracker with a trailing dot", on, "https://news.example/", "https://www.google-analytics.com./collect", false,
       kReasonTracker, 2, "google-analytics.com"},
      {"listed tracker with a trailing dot", on, nullptr, "https://ad.doubleclick.net./x", true, kReasonTracker, 1,
       "doubleclick.net"},
      {"strict: a trailing dot is another site", strict, "https://www.example.com/", "https://img.example.com./a.png",
       false, kReasonCrossSite},
      {"https-only .local with a trailing dot", on, nullptr, "http://printer.local./", true, ""},
      {"tracker ignored when off", off, nullptr, "https://ad.doubleclick.net/x", true, ""},
      {"tracker off, resource judged further", off, "https://news.example/", "https://ad.doubleclick.net/x", false, ""},
      {"resource without page", off, nullptr, "https://cdn.example.com/a.js", false, kReasonCrossSite},
      {"third party allowed when not strict", on, "https://example.com/", "https://cdn.other.net/a.js", false, ""},
      {"strict third party", strict, "https://example.com/", "https://cdn.other.net/a.js", false, kReasonCrossSite},
      {"strict same site", strict, "https://www.example.com/", "https://img.example.com/a.png", false, ""},
      {"strict scheme is part of site", strict, "https://example.com/", "http://static.example.com/a.png", false,
       kReasonCrossSite},
      {"strict multi-label suffix", strict, "https://shop.example.co.uk/", "https://cdn.other.co.uk/x.js", false,
       kReasonCrossSite},
      {"strict navigation to other site", strict, "https://example.com/", "https://other.net/", true, ""},
      {"strict IP hosts differ", strict, "https://1.2.3.4/", "https://9.9.3.4/x", false, kReasonCrossSite},
      // The steps are taken in order: the first that refuses gives the reason.
      {"credentials before https-only", on, nullptr, "http://user@example.com/", true, kReasonEmbeddedCredentials},
      {"https-only before trackers", on, nullptr, "http://ad.doubleclick.net/x", true, kReasonHttpsOnly},
      {"blob navigation with a page", on, "https://example.com/", "blob:https://example.com/1", true,
       kReasonRestrictedProtocol},
      {"tracker before cross-site", strict, "https://example.com/", "https://stats.g.doubleclick.net/x", false,
       kReasonTracker, 1, "doubleclick.net"},
      {"local tracker-free http resource", on, "http://192.168.0.2/", "http://192.168.0.2:8080/api", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the parsed page alive for the pointer handed to both calls below; an empty optional
    // becomes a null page.
    std::optional<base::Url> page;
    if (c.page) page = url(c.page);
    const base::Url request = url(c.request);
    RequestVerdict v = check_request(c.policy, page ? &*page : nullptr, request, c.navigation);
    // Facts of the host worked out beforehand, as a caller that keeps them has them.
    EXPECT_EQ(check_request(c.policy, page ? &*page : nullptr, request_address(request), c.navigation, std::nullopt,
                            host_facts(request.scheme(), request.hostname())),
              v);
    // An empty expected reason stands for an allowed request, so the flag and the reason must
    // agree in both directions.
    EXPECT_EQ(v.blocked, !c.reason.empty());
    if (!c.reason.empty()) {
      EXPECT_EQ(v.reason, c.reason);
      EXPECT_EQ(v.category, c.category);
    } else {
      EXPECT_TRUE(v.reason.empty());
    }
    // Runs for allowed rows as well: without a tracker match, no matched domain may be left in the
    // verdict.
    if (c.matched)
      EXPECT_EQ(v.matched_domain, std::optional<std::string>(c.matched));
    else
      EXPECT_FALSE(v.matched_domain.has_value());
  }
}

// Measures check_request and tracker_match together for requests that are allowed, then
// is_third_party and is_local_host on their own.
TEST(CheckRequest, AllowingPathAllocatesNothing) {
  PrivacyPolicy strict;
  strict.block_third_party = true;
  struct Pair {
    base::Url page, request;
  };
  // Each request is either a data address or on the same site as its page, so strict blocking lets
  // it through. The rows cover a plain suffix, a two-label suffix, an IPv4 host with another port
  // and an IPv6 host.
  const Pair pairs[] = {
      {url("https://news.example.com/story"), url("https://img.news.example.com/a.jpg")},
      {url("https://news.example.com/story"), url("https://cdn.news.example.com/app.js?v=3")},
      {url("https://news.example.com/story"), url("data:image/png;base64,AAAA")},
      {url("https://www.example.co.uk/"), url("https://shop.example.co.uk/x")},
      {url("http://192.168.0.2/"), url("http://192.168.0.2:8080/api")},
      {url("https://[2001:db8::1]/"), url("https://[2001:db8::1]/x")},
  };
  // The tracker set and the suffix list are loaded once, outside the count.
  (void)check_request(strict, &pairs[0].page, pairs[0].request, false);
  for (const Pair& p : pairs) {
    for (bool navigation : {false, true}) {
      std::size_t before = g_allocations;
      RequestVerdict v = check_request(strict, &p.page, p.request, navigation);
      TrackerMatch m = tracker_match(p.request.hostname());
      // Read before the expectations and the scheme comparison, so that only the two calls above
      // lie between the readings.
      std::size_t after = g_allocations;
      bool data = p.request.scheme() == "data";
      // The data address is refused as a navigation and allowed as a resource. The refused
      // combination is left out of the allocation check, which covers allowed requests.
      EXPECT_EQ(v.blocked, data && navigation) << p.request.href() << " " << v.reason;
      // From tracker_match, category 5 means that no tracker matched; the data address has no host
      // to match at all.
      EXPECT_EQ(m.category, 5);
      if (!v.blocked) { EXPECT_EQ(after, before) << p.request.href() << " navigation " << navigation; }
    }
  }
  // These two sites differ, example.com against example.co.uk, so the third-party answer itself is
  // measured here, not just the same-site one used above.
  std::size_t before = g_allocations;
  (void)is_third_party(pairs[0].page, pairs[3].request);
  (void)is_local_host("printer.home.arpa");
  EXPECT_EQ(g_allocations, before);
  // The count does see what C libraries allocate.
  if (kCountsCAllocator) {
    // strdup calls malloc inside the C library, so a rising counter shows that library calls reach
    // the replacement. Without this, the equalities above could hold merely because nothing was
    // being counted.
    char* copy = strdup("news.example.com");
    EXPECT_GT(g_allocations, before);
    std::free(copy);
  }
}

// Six threads make 3000 rounds of three checks, 54000 in all, on the same policy and Url objects.
// The test covers the data that check_request shares between threads, such as the tracker set and
// the suffix list.
TEST(CheckRequest, SameAnswersFromManyThreads) {
  PrivacyPolicy strict;
  strict.block_third_party = true;
  const base::Url page = url("https://news.example.com/");
  const base::Url mine = url("https://img.news.example.com/a.jpg");
  const base::Url theirs = url("https://cdn.other.net/a.js");
  // Expecting category 1 below relies on tracker blocking being on by default, as this policy sets
  // only block_third_party. It also needs the tracker step to come before the cross-site step,
  // which would refuse this address too.
  const base::Url tracker = url("https://ad.doubleclick.net/x");
  // Threads only count mismatches here; the single expectation is made on the main thread after
  // they have ended.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The lambda captures the locals by reference, so the threads must be joined before this
    // function returns.
    threads.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        if (check_request(strict, &page, mine, false).blocked) ++wrong;
        if (check_request(strict, &page, theirs, false).reason != kReasonCrossSite) ++wrong;
        if (check_request(strict, &page, tracker, false).category != 1) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Covers IP ranges at their edges, local name endings, and text that is neither.
TEST(LocalHost, Classification) {
  struct Case {
    const char* host;
    bool local;
  };
  const Case cases[] = {
      {"[::1]", true},
      {"::1", true},
      {"LOCALHOST", true},
      {"localhost", true},
      {"nas.lan", true},
      {"NAS.LAN", true},
      {"intranet", true},
      {"printer.local", true},
      {"x.home", true},
      {"a.internal", true},
      {"box.localdomain", true},
      {"r.home.arpa", true},
      {"app.localhost", true},
      {"[printer.home]", true},
      {"fd12:3456::1", true},
      {"[fc00::1]", true},
      {"[fe80::1]", true},
      {"febf::1", true},
      {"10.1.2.3", true},
      {"127.0.0.1", true},
      {"169.254.1.1", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"192.168.0.1", true},
      {"0.0.0.0", false},
      {"8.8.8.8", false},
      {"172.32.0.1", false},
      {"192.169.0.1", false},
      {"::ffff:127.0.0.1", false},
      {"2001:db8::1", false},
      {"fec0::1", false},
      {"example.com", false},
      {"example.lan.com", false},
      {"xlan", true},
      {"mylan.com", false},
      {"", false},
      {"[]", false},
      {"1.2.3", false},
      {"010.0.0.1", false},
      {"256.1.1.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_local_host(c.host), c.local) << c.host;
}

// A site is the scheme plus the registrable domain, without the port. Addresses without a host,
// such as data and file ones, have none.
TEST(Site, OfAddresses) {
  struct Case {
    const char* address;
    const char* site;  // null: none
  };
  // A name that is itself a public suffix, like co.uk, stays whole, and github.io counts as a
  // suffix, so each name under it is its own site. The IPv4-mapped address is written in hex
  // groups: 1.2 becomes 102 and 3.4 becomes 304. The umlaut literal is split in two because the
  // "c" after \xBC would otherwise be read as another hex digit.
  const Case cases[] = {
      {"https://www.example.co.uk/a", "https://example.co.uk"},
      {"https://a.b.example.com/", "https://example.com"},
      {"http://example.com:8080/", "http://example.com"},
      {"https://co.uk/", "https://co.uk"},
      {"https://localhost:3000/", "https://localhost"},
      {"https://www.example.com./", "https://example.com."},
      {"https://someone.github.io/", "https://someone.github.io"},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example"},
      // An IP address is a site of its own, never split at its dots.
      {"https://1.2.3.4/", "https://1.2.3.4"},
      {"http://192.168.0.10:8080/", "http://192.168.0.10"},
      {"http://[2001:db8::1]:8080/", "http://[2001:db8::1]"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]"},
      {"file:///tmp/x", nullptr},
      {"data:text/plain,x", nullptr},
  };
  for (const Case& c : cases) {
    auto site = site_of(url(c.address));
    if (c.site)
      EXPECT_EQ(site, std::optional<std::string>(c.site)) << c.address;
    else
      EXPECT_FALSE(site.has_value()) << c.address;
  }
}

// Compares the sites of both addresses, so a differing scheme makes a third party and a differing
// port does not.
TEST(Site, ThirdParty) {
  struct Case {
    const char* page;
    const char* request;
    bool third;
  };
  const Case cases[] = {
      {"https://www.example.com/", "https://api.example.com/", false},
      {"https://example.com/", "http://example.com/", true},
      {"https://a.example.co.uk/", "https://b.example2.co.uk/", true},
      {"https://1.2.3.4/", "https://9.9.3.4/", true},
      {"https://1.2.3.4/", "https://1.2.3.4:8443/", false},
      {"https://[2001:db8::1]/", "https://[2001:db8::2]/", true},
      {"file:///a", "file:///b", false},
      {"file:///a", "https://example.com/", true},
      {"https://example.com/", "data:text/plain,x", true},
      {"https://www.example.com./", "https://example.com./", false},
      {"https://example.com./", "https://other.com./", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_third_party(url(c.page), url(c.request)), c.third) << c.page << " " << c.request;
}

// The two steps are switched separately: strip_only must leave http alone, and upgrade_only must
// leave the parameters alone.
TEST(UpgradeNavigation, HttpsAndTrackingParameters) {
  PrivacyPolicy both;
  both.https_only = true;
  both.strip_tracking_parameters = true;
  PrivacyPolicy strip_only = both;
  strip_only.https_only = false;
  PrivacyPolicy upgrade_only = both;
  upgrade_only.strip_tracking_parameters = false;
  struct Case {
    PrivacyPolicy policy;
    const char* in;
    const char* out;
  };
  // Names are compared without regard to case and after percent-decoding, so utm%5Fsource matches;
  // the prefix includes the underscore, so utm=3 stays while utm_=4 goes. Removing a pair also
  // drops empty ones, as in a=1&&utm_source=x, but leaves %7e as written. Port 443 disappears on
  // the upgrade because it is the https default, while 8080 stays. Local hosts keep http yet still
  // lose their tracking parameters.
  const Case cases[] = {
      {both, "http://example.com/p?UTM_Source=x&page=2", "https://example.com/p?page=2"},
      {both, "http://example.com/?utm_source=a&fbclid=b&GCLID=c&dclid=d&msclkid=e&mc_eid=f", "https://example.com/"},
      // Nothing removed: the address reaches the server byte for byte.
      {both, "https://example.com/?flag&x=1;y=2", "https://example.com/?flag&x=1;y=2"},
      {both, "https://example.com/?flag&x=%20y+z", "https://example.com/?flag&x=%20y+z"},
      {both, "https://example.com/?", "https://example.com/?"},
      {both, "https://example.com/?a=1&&b=2", "https://example.com/?a=1&&b=2"},
      // One removed: the other pairs keep their raw bytes.
      {both, "https://example.com/?flag&utm_source=x&x=1;y=2&s=a%2Fb+c", "https://example.com/?flag&x=1;y=2&s=a%2Fb+c"},
      {both, "https://example.com/?a=1&&utm_source=x&b=%7e", "https://example.com/?a=1&b=%7e"},
      {both, "https://example.com/?utm%5Fsource=x&k", "https://example.com/?k"},
      {both, "https://example.com/?ab=1&=x&utm=3&utm_=4", "https://example.com/?ab=1&=x&utm=3"},
      {both, "https://example.com/?utm_x=1#top", "https://example.com/#top"},
      {both, "https://example.com/?q=caf%C3%A9+au+lait&utm_medium=m", "https://example.com/?q=caf%C3%A9+au+lait"},
      {both, "http://192.168.1.1/?gclid=1", "http://192.168.1.1/"},
      {both, "http://printer.local:631/", "http://printer.local:631/"},
      {both, "http://example.com:443/", "https://example.com/"},
      {both, "http://example.com:8080/x", "https://example.com:8080/x"},
      {both, "https://example.com/path", "https://example.com/path"},
      {both, "http://[::1]:8080/?utm_source=x", "http://[::1]:8080/"},
      {both, "http://intranet/?Fbclid=1&id=2", "http://intranet/?id=2"},
      {both, "http://example.com/?a+b=c%26d&utm_id=1", "https://example.com/?a+b=c%26d"},
      {strip_only, "http://example.com/?utm_source=x&id=1", "http://example.com/?id=1"},
      {upgrade_only, "http://example.com/?utm_source=x", "https://example.com/?utm_source=x"},
  };
  // Compares the whole serialized address, so a re-encoded character or a lost separator in the
  // query fails the row.
  for (const Case& c : cases) EXPECT_EQ(upgrade_navigation_address(url(c.in), c.policy).href(), c.out) << c.in;
}

}  // namespace
}  // namespace kelvarin::privacy
