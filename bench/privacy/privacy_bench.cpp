// Per-call cost of the request policy, the tracker matcher and address-bar
// resolution over a mix shaped like a news page's requests.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kelvarin/base/url.h"
#include "kelvarin/privacy/request_policy.h"
#include "kelvarin/privacy/trackers.h"
#include "kelvarin/search/input_resolution.h"

namespace {

using namespace kelvarin;

// Roughly what one article page loads: its own assets, CDNs, fonts, a few
// analytics and ad hosts, inline data and the odd blocked scheme.
const char* const kRequests[] = {
    "https://news.example.com/assets/app.4f2a.js",
    "https://news.example.com/assets/site.css",
    "https://img.news.example.com/2026/12/lead-photo.jpg?w=1200",
    "https://img.news.example.com/2026/12/thumb-1.webp",
    "https://img.news.example.com/2026/12/thumb-2.webp",
    "https://cdnjs.cloudflare.com/ajax/libs/jquery/3.7.1/jquery.min.js",
    "https://fonts.googleapis.com/css2?family=Inter:wght@400;700",
    "https://fonts.gstatic.com/s/inter/v13/UcCO3Fwr.woff2",
    "https://www.google-analytics.com/g/collect?v=2&tid=G-XXXX",
    "https://www.googletagmanager.com/gtag/js?id=G-XXXX",
    "https://securepubads.g.doubleclick.net/tag/js/gpt.js",
    "https://static.hotjar.com/c/hotjar-123.js?sv=6",
    "https://connect.facebook.net/en_US/sdk.js",
    "https://api.news.example.com/v1/comments?article=991",
    "https://video.cdn.example.net/stream/master.m3u8",
    "https://sb.scorecardresearch.com/beacon.js",
    "https://pixel.2cnt.net/track?e=view",
    "https://cdn.jsdelivr.net/npm/swiper@11/swiper-bundle.min.js",
    "https://a.b.c.metrics.00px.net/x.gif",
    "data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=",
    "http://legacy-ads.example.org/banner.gif",
    "https://www.youtube-nocookie.com/embed/abc123",
    "https://ib.adnxs.com/ut/v3/prebid",
    "https://news.example.com/favicon.ico",
};

// Covers bare hosts, full addresses, plain words, an IP address with a port, special schemes,
// non-ASCII letters and surrounding blanks. The literal with the UTF-8 bytes is split in two
// because a hex escape takes in all hex digits that follow, and the "c" of "cher" would become
// part of it.
const char* const kTyped[] = {
    "example.com",
    "https://www.wikipedia.org/wiki/Kelvin",
    "cats and dogs",
    "weather",
    "192.168.1.1:8080",
    "kelvarin://settings",
    "view-source:example.com",
    "b\xC3\xBC"
    "cher.example",
    "  news.example.com/2026/12/15/story?ref=home  ",
    "how to bake bread without yeast",
};

// The benchmarks call this before their loops, so parsing is not part of the time they report.
std::vector<base::Url> parsed_requests() {
  std::vector<base::Url> out;
  for (const char* r : kRequests) out.push_back(base::parse_url(r).value());
  return out;
}

// Runs twice, with third-party blocking off for argument 0 and on for argument 1. The page sits on
// news.example.com, so the mix holds requests from its own site as well as foreign ones.
void BM_CheckRequest(benchmark::State& state) {
  const auto requests = parsed_requests();
  const base::Url page = base::parse_url("https://news.example.com/2026/12/15/story").value();
  privacy::PrivacyPolicy policy;
  policy.block_third_party = state.range(0) != 0;
  std::size_t i = 0;
  for (auto _ : state) {
    auto v = privacy::check_request(policy, &page, requests[i], false);
    // Keeps the optimizer from discarding a result that nothing else uses.
    benchmark::DoNotOptimize(v);
    // Wraps by comparison instead of a division, which would add to a very short call. The
    // reported time is therefore an average over the whole mix, not the cost of one address.
    if (++i == requests.size()) i = 0;
  }
}
// Nine repetitions are summarized, and only figures such as mean, median and deviation are
// printed.
BENCHMARK(BM_CheckRequest)->Arg(0)->Arg(1)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_TrackerMatch(benchmark::State& state) {
  const auto requests = parsed_requests();
  std::vector<std::string> hosts;
  // Stores the hosts as strings of their own, so reading them out of the parsed address is not
  // timed.
  for (const auto& u : requests) hosts.emplace_back(u.hostname());
  privacy::tracker_match("warm.up");  // build the set outside the timing
  std::size_t i = 0;
  for (auto _ : state) {
    auto m = privacy::tracker_match(hosts[i]);
    benchmark::DoNotOptimize(m);
    if (++i == hosts.size()) i = 0;
  }
}
BENCHMARK(BM_TrackerMatch)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_ResolveInput(benchmark::State& state) {
  std::size_t i = 0;
  // Number of array entries, ten here, worked out by the compiler so that the list can grow
  // freely.
  constexpr std::size_t n = sizeof kTyped / sizeof kTyped[0];
  for (auto _ : state) {
    auto r = search::resolve_input(kTyped[i]);
    benchmark::DoNotOptimize(r);
    if (++i == n) i = 0;
  }
}
BENCHMARK(BM_ResolveInput)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
