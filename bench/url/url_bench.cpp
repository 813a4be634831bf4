// URL parsing throughput: every request the browser makes is parsed once.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kelvarin/base/url.h"

namespace {

using kelvarin::base::parse_url;

const std::vector<std::string>& typical_addresses() {
  static const std::vector<std::string> addresses = {
      "https://www.example.com/",
      "https://cdn.example.net/assets/js/app.min.js?v=20261215",
      "http://user:pass@sub.domain.example.org:8080/a/b/../c/./d.html?x=1&y=2#frag",
      "https://search.example/results?q=kelvarin+browser&hl=en&start=10&num=20",
      "https://static.example.com/images/2026/12/photo%20one.jpg",
      "http://127.0.0.1:9222/json/version",
      "https://[2001:db8::1]/index.html",
      "file:///home/user/Documents/report.pdf",
  };
  return addresses;
}

void BM_ParseAbsolute(benchmark::State& state) {
  const auto& addresses = typical_addresses();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& a : addresses) {
      auto url = parse_url(a);
      benchmark::DoNotOptimize(url);
      bytes += a.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ParseAbsolute);

void BM_ResolveRelative(benchmark::State& state) {
  const auto base = parse_url("https://www.example.com/section/page/index.html?lang=en");
  const std::vector<std::string> refs = {"style.css", "../img/logo.png",          "/api/v1/items?page=2",
                                         "#top",      "//cdn.example.net/lib.js", "?sort=asc"};
  for (auto _ : state) {
    for (const auto& r : refs) {
      auto url = parse_url(r, &*base);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * refs.size()));
}
BENCHMARK(BM_ResolveRelative);

void BM_ParseInternationalHost(benchmark::State& state) {
  for (auto _ : state) {
    auto url = parse_url(
        "https://m\xC3\xBCnchen.example/stra\xC3\x9F"
        "e?q=\xC3\xA9t\xC3\xA9");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseInternationalHost);

void BM_FormParse(benchmark::State& state) {
  const std::string query = "utm_source=news&utm_medium=email&q=hello+world&lang=en&page=3&x=%E2%9C%93";
  for (auto _ : state) {
    auto pairs = kelvarin::base::form_urlencoded_parse(query);
    benchmark::DoNotOptimize(pairs);
  }
}
BENCHMARK(BM_FormParse);

}  // namespace

BENCHMARK_MAIN();
