// Per-call cost of the Shield's address check with full-size threat lists
// loaded (alone and with four threads reading at once), of the page and
// adult-content checks on large reports, and of loading the lists.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelvarin/base/url.h"
#include "kelvarin/shield/address_check.h"
#include "kelvarin/shield/adult.h"
#include "kelvarin/shield/page.h"
#include "kelvarin/shield/threat_lists.h"

namespace {

using namespace kelvarin;
namespace fs = std::filesystem;

constexpr int kHosts = 40000;   // URLhaus hosts file: some tens of thousands
constexpr int kLinks = 100000;  // online malware links: about a hundred thousand
constexpr int kHashes = 5000;   // recent MalwareBazaar samples

const char* const kTlds[] = {"com", "net", "org", "ru", "cn", "xyz", "top", "info", "co.uk", "com.br"};

std::string listed_host(int i) {
  return "cdn" + std::to_string(i % 97) + ".host" + std::to_string(i) + "-files." + kTlds[i % 10];
}

std::string listed_link(int i) {
  switch (i % 4) {
    case 0:
      return "http://" + std::to_string(45 + i % 150) + "." + std::to_string(i % 251) + "." +
             std::to_string(i / 251 % 251) + ".77:" + std::to_string(1024 + i % 50000) + "/i";
    case 1: return "http://" + listed_host(i) + "/bins/mozi" + std::to_string(i) + ".m";
    case 2:
      return "https://drive-share" + std::to_string(i) + ".example/download/invoice_" + std::to_string(i) + ".zip";
    default:
      return "http://update" + std::to_string(i) +
             ".example.net/wp-content/uploads/2026/12/setup.exe?id=" + std::to_string(i);
  }
}

// Writes the three files as the services send them and loads them.
fs::path write_lists() {
  fs::path folder = fs::temp_directory_path() / "kelvarin-bench-shield";
  fs::create_directories(folder);
  std::ofstream hosts(folder / shield::kHostListFile, std::ios::binary);
  hosts << "################################################################\n"
           "# abuse.ch URLhaus Host file                                   #\n"
           "################################################################\n";
  for (int i = 0; i < kHosts; ++i) hosts << "127.0.0.1\t" << listed_host(i) << "\n";
  std::ofstream links(folder / shield::kLinkListFile, std::ios::binary);
  links << "# abuse.ch URLhaus online URLs\r\n";
  for (int i = 0; i < kLinks; ++i) links << listed_link(i) << "\r\n";
  std::ofstream hashes(folder / shield::kHashListFile, std::ios::binary);
  for (int i = 0; i < kHashes; ++i) {
    char digest[65];
    std::snprintf(digest, sizeof digest, "%016x%016x%016x%016x", i * 2654435761u, i * 40503u, i * 97u, i);
    hashes << digest << "\n";
  }
  return folder;
}

shield::ThreatLists& loaded_lists() {
  static shield::ThreatLists* lists = [] {
    auto* l = new shield::ThreatLists;
    l->load(write_lists());
    return l;
  }();
  return *lists;
}

// A page's requests: mostly clean hosts, some listed hosts and links, a miner.
std::vector<base::Url> request_mix() {
  std::vector<std::string> texts = {
      "https://news.example.com/assets/app.4f2a.js",
      "https://img.news.example.com/2026/12/lead-photo.jpg?w=1200",
      "https://cdnjs.cloudflare.com/ajax/libs/jquery/3.7.1/jquery.min.js",
      "https://fonts.gstatic.com/s/inter/v13/UcCO3Fwr.woff2",
      "https://www.googletagmanager.com/gtag/js?id=G-XXXX",
      "https://securepubads.g.doubleclick.net/tag/js/gpt.js",
      "https://a.b.c.metrics.deep.example.net/x.gif?cb=123456",
      "https://video.cdn.example.net/stream/master.m3u8",
      "https://cdn.coinhive.com/lib/coinhive.min.js",
      "http://www." + listed_host(1234) + "/",
      listed_link(5678) + "#top",
      listed_link(99999),
      "http://" + listed_host(4321) + "/not-listed-path",
  };
  std::vector<base::Url> out;
  for (const std::string& t : texts) out.push_back(base::parse_url(t).value());
  return out;
}

void BM_CheckUrl(benchmark::State& state) {
  const shield::ThreatLists& lists = loaded_lists();
  static const std::vector<base::Url> requests = request_mix();
  std::size_t i = 0;
  for (auto _ : state) {
    auto threat = shield::check_url(lists, requests[i]);
    benchmark::DoNotOptimize(threat);
    if (++i == requests.size()) i = 0;
  }
  state.SetLabel("40k hosts, 100k links");
}
BENCHMARK(BM_CheckUrl)->Repetitions(9)->ReportAggregatesOnly(true);
// The UI thread and the IO thread (and more) reading at once.
BENCHMARK(BM_CheckUrl)->Threads(4)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_CheckUrlCleanOnly(benchmark::State& state) {
  const shield::ThreatLists& lists = loaded_lists();
  const base::Url url =
      base::parse_url("https://img.news.example.com/2026/12/15/lead-photo-of-the-day.jpg?w=1200&q=80").value();
  for (auto _ : state) {
    auto threat = shield::check_url(lists, url);
    benchmark::DoNotOptimize(threat);
  }
}
BENCHMARK(BM_CheckUrlCleanOnly)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_CheckPage(benchmark::State& state) {
  // Every test runs: a password page with a foreign form on a deep host
  // whose title names brands late in the table, plus frames and scripts.
  shield::Signals s;
  s.host = "secure-login.account-verify.icici.example.co.in";
  s.title = std::string(4000, 'x') + " verify your ICICI and HDFC account login ";
  s.hidden_frames = 7;
  s.obfuscated = 4;
  s.has_password = true;
  s.foreign_form = "collect.form-handler.example.net";
  s.scam_text = true;
  for (auto _ : state) {
    auto verdict = shield::check_page(s);
    benchmark::DoNotOptimize(verdict);
  }
}
BENCHMARK(BM_CheckPage)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_CheckAdultContent(benchmark::State& state) {
  std::string text;
  while (text.size() < 6000) text += "The city council met on Tuesday to discuss the new tram line and the budget. ";
  text.resize(6000);
  std::vector<std::string> keywords = {"casino", "betting", "jackpot"};
  for (auto _ : state) {
    auto words = shield::check_adult_content("www.news-example.com", "/2026/12/15/council-meets-on-tram-line",
                                             "Council meets on tram line | City News", text, keywords);
    benchmark::DoNotOptimize(words);
  }
}
BENCHMARK(BM_CheckAdultContent)->Repetitions(9)->ReportAggregatesOnly(true);

// What the UI thread pays once at start-up, and the feed after each refresh.
void BM_LoadLists(benchmark::State& state) {
  fs::path folder = write_lists();
  shield::ThreatLists lists;
  for (auto _ : state) lists.load(folder);
  state.SetLabel(std::to_string(lists.status().link_count) + " links");
}
BENCHMARK(BM_LoadLists)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
