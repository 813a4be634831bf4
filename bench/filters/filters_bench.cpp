// Filter engine: time to parse and build EasyList + EasyPrivacy, heap held
// by the built engine, and the median and 99th percentile of one request
// decision over a fixed set of page requests. With --requests-out and
// --json-out it also leaves the request set and its figures for the peer
// engines' run (run_bench.sh).

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "kelvarin/base/url.h"
#include "kelvarin/filters/element_hiding.h"
#include "kelvarin/filters/filter_list.h"
#include "kelvarin/filters/request_matching.h"
#include "kelvarin/privacy/request_policy.h"
#include "request_set.h"

// ---- a counting allocator: live heap bytes of this process

namespace {
// Signed running total of usable heap bytes, raised by the operator new overloads and lowered by
// operator delete. main reads it before and after building one engine, and the difference is the
// heap that engine holds. Memory taken by direct malloc calls never reaches it.
std::atomic<long long> g_live{0};
}

// Takes its memory from malloc, so it does not call itself. A zero-byte request becomes one byte
// because malloc(0) may return null, which would be mistaken for running out of memory.
void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  // Counts the usable block size rather than n, because plain operator delete is given only the
  // pointer and must subtract the very same figure. Relaxed order is enough for a sum that guards
  // no other data.
  g_live.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
// The array forms forward to the single-object forms, so a block is counted once whichever form is
// called.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n == 0 ? 1 : n);
  // A failed request leaves the counter alone, since the caller gets null and has nothing to give
  // back later.
  if (p != nullptr) g_live.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  // The size has to be read before the free, because afterwards the block no longer belongs to
  // this code.
  g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The size argument is ignored in favour of malloc_usable_size, which keeps the subtraction equal
// to what was added.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace kelvarin;
using Clock = std::chrono::steady_clock;

using bench::kEasyList;
using bench::kEasyPrivacy;
using bench::read_all;

// Resident memory in KiB as the Linux kernel reports it. atol starts after the six characters of
// "VmRSS:", skips the blanks and stops at the unit. The result is 0 if the file or the line cannot
// be found.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Maps web extension type names to the engine's kinds. A name that is not in the table becomes
// other, so an odd type in a request file still gets measured.
filters::ResourceType kind_of(const std::string& type) {
  using namespace filters::kind;
  if (type == "main_frame") return document;
  if (type == "sub_frame") return subdocument;
  if (type == "stylesheet") return stylesheet;
  if (type == "script") return script;
  if (type == "image") return image;
  if (type == "font") return font;
  if (type == "xmlhttprequest") return xmlhttprequest;
  if (type == "ping") return ping;
  if (type == "media") return media;
  if (type == "websocket") return websocket;
  if (type == "object") return object;
  return other;
}

// Figures in microseconds, while the samples they come from are in nanoseconds.
struct Stats {
  double median_us = 0, p99_us = 0, mean_us = 0;
};

// Sorts the caller's vector in place, so the link between position and request is lost afterwards.
// It needs at least one sample. With 200 samples the median is element 100 and the 99th percentile
// is element 198, with no interpolation between neighbours.
Stats stats_of(std::vector<double>& ns) {
  std::sort(ns.begin(), ns.end());
  Stats s;
  s.median_us = ns[ns.size() / 2] / 1000.0;
  s.p99_us = ns[ns.size() * 99 / 100] / 1000.0;
  double sum = 0;
  for (double v : ns) sum += v;
  s.mean_us = sum / static_cast<double>(ns.size()) / 1000.0;
  return s;
}

// Three timed passes after a warm-up pass; each request counts with its
// fastest pass, which keeps preemption by other work on a shared machine out
// of the tail while a request that is slow every time stays slow.
template <class F>
Stats time_each(std::size_t n, F&& f) {
  // 1e18 ns is over thirty years, so the first timed pass replaces the starting value.
  std::vector<double> best(n, 1e18);
  for (std::size_t i = 0; i < n; ++i) f(i);  // warm caches and per-thread buffers
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      f(i);
      auto t1 = Clock::now();
      // Keeps one value per request, so the percentiles are taken over n requests and not over 3n
      // timings.
      best[i] = std::min(best[i], std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
  }
  return stats_of(best);
}

// Median gap between two clock readings with nothing in between. It is printed beside the results
// and not subtracted from them.
double clock_overhead_ns() {
  std::vector<double> ns(100000);
  for (double& v : ns) {
    auto t0 = Clock::now();
    auto t1 = Clock::now();
    v = std::chrono::duration<double, std::nano>(t1 - t0).count();
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

// Reads the tab-separated lines that --requests-out writes: address, page, type. For
// "u\tp\tscript", a is 1 and b is 3, which gives "u", "p" and "script".
std::vector<bench::BenchRequest> read_requests(const std::string& path) {
  std::vector<bench::BenchRequest> out;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // With no tab at all, a is npos and a + 1 wraps to 0, so the second search also finds nothing
    // and the line is skipped.
    std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string requests_out, requests_in, json_out, decisions_out, baseline, set_name;
  std::vector<std::string> list_paths, held_back;
  std::size_t count = 200000;
  // Arguments are read as flag and value pairs. A last flag without a value is never looked at,
  // and an unknown flag is passed over together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--requests-out")
      requests_out = argv[i + 1];
    else if (flag == "--requests-in")
      requests_in = argv[i + 1];
    else if (flag == "--json-out")
      json_out = argv[i + 1];
    else if (flag == "--decisions-out")
      decisions_out = argv[i + 1];
    else if (flag == "--baseline")
      baseline = argv[i + 1];
    else if (flag == "--set")
      set_name = argv[i + 1];
    else if (flag == "--list")
      list_paths.push_back(argv[i + 1]);
    // In the engine like --list, but no request of the set is made from it.
    else if (flag == "--hold-back") {
      list_paths.push_back(argv[i + 1]);
      held_back.push_back(argv[i + 1]);
    } else if (flag == "--count")
      count = std::strtoul(argv[i + 1], nullptr, 10);
  }
  if (list_paths.empty()) {
    // The default set label is used only with the default lists, so a run with its own --list
    // flags is not reported under their name.
    list_paths = {kEasyList, kEasyPrivacy};
    if (set_name.empty()) set_name = "EasyList + EasyPrivacy";
  }

  std::vector<std::string> texts;
  for (const std::string& path : list_paths) {
    texts.push_back(read_all(path.c_str()));
    // read_all returns an empty text for an unreadable file, so an empty file and an absent one
    // both end the run here.
    if (texts.back().empty()) {
      std::fprintf(stderr, "%s is missing: apt-get install webext-ublock-origin-chromium\n", path.c_str());
      return 1;
    }
  }
  std::vector<bench::BenchRequest> requests;
  if (!requests_in.empty()) {
    requests = read_requests(requests_in);
  } else {
    std::vector<std::string_view> views;
    // texts and list_paths run in parallel, so index i names the path that text i came from. The
    // views point into texts, which must not change while they are in use.
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (std::find(held_back.begin(), held_back.end(), list_paths[i]) == held_back.end()) views.push_back(texts[i]);
    requests = bench::make_request_set(views, count);
  }
  // The code below needs at least one request: stats_of indexes into the samples and the blocked
  // share is divided by the request count.
  if (requests.empty()) {
    std::fprintf(stderr, "no requests\n");
    return 1;
  }
  if (!requests_out.empty()) {
    // The stream closes at the end of this block, so the file is complete before the timing
    // starts.
    std::ofstream out(requests_out, std::ios::binary);
    for (const auto& r : requests) out << r.url << '\t' << r.page << '\t' << r.type << '\n';
  }

  // (a) parse and build, five times; (b) heap and RSS held by one engine.
  std::vector<double> build_ms;
  // Each run builds a fresh engine. The time is taken before the engine goes out of scope, so
  // tearing it down is not counted. After sorting, element 2 of the five is the median and element
  // 0 the best.
  for (int run = 0; run < 5; ++run) {
    auto t0 = Clock::now();
    filters::FilterEngine engine;
    for (const std::string& text : texts) filters::parse_filter_list(engine, text);
    build_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(build_ms.begin(), build_ms.end());

  // Hands free pages left by the five earlier engines back to the system. Otherwise the next
  // engine would reuse pages that are already resident, and the RSS difference would come out too
  // small.
  malloc_trim(0);
  long long heap_before = g_live.load();
  long rss_before = rss_kib();
  filters::FilterEngine engine;
  std::uint64_t rules = 0;
  for (const std::string& text : texts) rules += filters::parse_filter_list(engine, text);
  malloc_trim(0);
  long long heap_bytes = g_live.load() - heap_before;
  long rss_delta = rss_kib() - rss_before;
  // Must be read before the engine is moved away on the next line.
  std::size_t table_bytes = engine.memory_bytes();
  filters::install_filter_engine(std::move(engine));
  filters::FilterEngineHandle installed = filters::installed_filter_engine();

  // (c) one decision, from the address texts as the page engine has them.
  std::vector<filters::ResourceType> kinds;
  kinds.reserve(requests.size());
  // Type names are converted up front so that no string comparison falls inside the timed calls.
  for (const auto& r : requests) kinds.push_back(kind_of(r.type));
  std::size_t blocked = 0;
  std::string decisions(requests.size(), '0');
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // url_matches_rule is handed no engine, so this has to follow the install above. This untimed
    // pass records one character per request, '1' for blocked, which later serves both the
    // cross-check and the baseline comparison.
    bool b = filters::url_matches_rule(requests[i].url, requests[i].page, kinds[i]);
    blocked += b;
    decisions[i] = b ? '1' : '0';
  }
  Stats from_text = time_each(requests.size(), [&](std::size_t i) {
    bool b = filters::url_matches_rule(requests[i].url, requests[i].page, kinds[i]);
    // Claims to read the result from a register, which stops the optimizer from dropping the call
    // as unused. It emits no instruction of its own.
    asm volatile("" : : "r"(b));
  });

  // The same from parsed addresses (what the request handler already holds),
  // and the matcher alone on lower-cased requests.
  std::vector<base::Url> urls, pages;
  // Parsed once outside the timing, so the next measurement differs from the first by the cost of
  // starting from text.
  for (const auto& r : requests) {
    urls.push_back(*base::parse_url(r.url));
    pages.push_back(*base::parse_url(r.page));
  }
  Stats from_parsed = time_each(requests.size(), [&](std::size_t i) {
    bool b = filters::url_matches_rule(urls[i], pages[i], kinds[i]);
    asm volatile("" : : "r"(b));
  });
  // Every path must give the same answers.
  std::size_t disagree = 0;
  for (std::size_t i = 0; i < requests.size(); ++i)
    disagree += filters::url_matches_rule(urls[i], pages[i], kinds[i]) != (decisions[i] == '1');
  std::vector<filters::FilterRequest> prepared;
  for (std::size_t i = 0; i < requests.size(); ++i)
    prepared.push_back({urls[i].href(), urls[i].hostname(), pages[i].href(), pages[i].hostname(), kinds[i],
                        static_cast<std::uint8_t>(privacy::is_third_party(pages[i], urls[i]) ? 1 : 0)});
  // Calls the matcher on the installed handle with the third-party flag already worked out, which
  // leaves out the parsing and the party check.
  Stats matcher = time_each(requests.size(), [&](std::size_t i) {
    bool b = filters::should_block(*installed, prepared[i]);
    asm volatile("" : : "r"(b));
  });

  // The same host is asked for twice, so the gap between the two times shows work that only the
  // first call has to do.
  auto t0 = Clock::now();
  std::string css = filters::element_hiding_css(*installed, "www.example.com");
  double first_css_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  t0 = Clock::now();
  css = filters::element_hiding_css(*installed, "www.example.com");
  double css_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

  double overhead = clock_overhead_ns();
  std::printf("Kelvarin filter engine, %s (%llu rules)\n", set_name.c_str(), static_cast<unsigned long long>(rules));
  std::printf("  parse and build: median %.1f ms, best %.1f ms (5 runs)\n", build_ms[2], build_ms[0]);
  // RSS is in KiB and the other figures are in bytes, so it is multiplied by 1024 before the
  // division: 10000 KiB prints as 10.24 MB.
  std::printf("  heap after building: %.2f MB (tables %.2f MB), RSS delta %.2f MB\n", heap_bytes / 1e6,
              table_bytes / 1e6, rss_delta * 1024 / 1e6);
  std::printf("  requests: %zu, blocked %zu (%.1f%%); clock overhead %.0f ns, included below\n", requests.size(),
              blocked, 100.0 * static_cast<double>(blocked) / static_cast<double>(requests.size()), overhead);
  std::printf("  decision from address texts:  median %.3f us, p99 %.3f us, mean %.3f us\n", from_text.median_us,
              from_text.p99_us, from_text.mean_us);
  std::printf("  decision from parsed Urls:    median %.3f us, p99 %.3f us, mean %.3f us\n", from_parsed.median_us,
              from_parsed.p99_us, from_parsed.mean_us);
  std::printf("  matcher alone (should_block): median %.3f us, p99 %.3f us, mean %.3f us\n", matcher.median_us,
              matcher.p99_us, matcher.mean_us);
  std::printf("  element hiding for a host: first call %.2f ms, later %.3f ms (%zu bytes)\n", first_css_ms, css_ms,
              css.size());
  if (disagree != 0) std::printf("  WRONG: parsed Urls and address texts disagree on %zu requests\n", disagree);
  // Against an earlier run's answers (run_bench.sh keeps the last ones).
  if (!baseline.empty()) {
    std::string before = read_all(baseline.c_str());
    // Answers are compared by position, so equal length is required. An unreadable baseline
    // arrives as an empty text and is reported here as 0 requests.
    if (before.size() != decisions.size()) {
      std::printf("  decisions against the previous run: not comparable (%zu against %zu requests)\n", before.size(),
                  decisions.size());
    } else {
      std::size_t now_blocked = 0, now_allowed = 0;
      for (std::size_t i = 0; i < decisions.size(); ++i) {
        if (before[i] == decisions[i]) continue;
        (decisions[i] == '1' ? now_blocked : now_allowed)++;
        // Prints the first five changed requests only; the counting goes on for the summary line.
        if (now_blocked + now_allowed <= 5)
          std::printf("    now %s: %s from %s (%s)\n", decisions[i] == '1' ? "blocked" : "allowed",
                      requests[i].url.c_str(), requests[i].page.c_str(), requests[i].type.c_str());
      }
      std::printf("  decisions against the previous run: %zu differ (%zu now blocked, %zu now allowed)\n",
                  now_blocked + now_allowed, now_blocked, now_allowed);
    }
  }
  // The temporary stream is closed at the end of the statement. The baseline was read before this,
  // so both flags may name the same file.
  if (!decisions_out.empty()) std::ofstream(decisions_out, std::ios::binary) << decisions;

  if (!json_out.empty()) {
    std::ofstream out(json_out);
    // Reports the median build time, the counted heap and the timings taken from address texts,
    // not those of the parsed or matcher-only runs.
    out << "{\"engine\":\"kelvarin\",\"set\":\"" << set_name << "\",\"parse_ms\":" << build_ms[2]
        << ",\"memory_mb\":" << heap_bytes / 1e6 << ",\"median_us\":" << from_text.median_us
        << ",\"p99_us\":" << from_text.p99_us << ",\"mean_us\":" << from_text.mean_us << ",\"blocked\":" << blocked
        << ",\"requests\":" << requests.size() << ",\"clock_overhead_ns\":" << overhead << "}\n";
  }
  return 0;
}
