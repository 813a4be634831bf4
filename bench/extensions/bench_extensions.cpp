// The scan of other browsers: 5 browsers x 3 profiles x 200 extensions, each
// with two version folders, a localised name, icons and a rule file; the
// folders are made once, so the runs after the first are warm.

#include <benchmark/benchmark.h>

#include <fstream>

#include "kelvarin/extensions/browser_import.h"
#include "kelvarin/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvarin::extensions;

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Writes n as eight base-16 digits with the letters a to p, lowest digit last, after 24 times 'a'.
// For n = 27, or 1 * 16 + 11, the id ends in "bl".
std::string id_for(unsigned n) {
  std::string id(32, 'a');
  for (int i = 0; i < 8; ++i) id[31 - i] = static_cast<char>('a' + ((n >> (4 * i)) & 15));
  return id;
}

// `temp` must stay declared before `rows`, whose initialiser uses its path.
struct Profiles {
  kelvarin::testing::TempDir temp{"kelvarin-bench-ext"};
  std::vector<BrowserRow> rows = browser_rows(temp.path().string(), std::nullopt);
  Profiles() {
    // Counts on across browsers and profiles, so no id comes twice and the scan cannot merge
    // entries for sharing one.
    unsigned n = 0;
    for (const auto& row : rows)
      for (const char* profile : {"Default", "Profile 1", "Profile 2"})
        for (int e = 0; e < 200; ++e, ++n) {
          fs::path id = row.user_data / profile / "Extensions" / id_for(n);
          // As plain text "1.0.10_0" sorts before "1.0.9_0", so finding the newer folder takes a
          // comparison by number. Only that folder gets the messages, icon and rules below.
          for (const char* version : {"1.0.9_0", "1.0.10_0"}) {
            put(id / version / "manifest.json",
                R"({"manifest_version":3,"name":"__MSG_name__","version":"1.0","default_locale":"en",)"
                R"("icons":{"16":"i16.png","48":"i48.png","128":"i128.png"},)"
                R"("declarative_net_request":{"rule_resources":[{"path":"rules.json"}]},)"
                R"("permissions":["tabs","storage"],"host_permissions":["<all_urls>"]})");
          }
          fs::path newest = id / "1.0.10_0";
          put(newest / "_locales" / "en" / "messages.json",
              R"({"name":{"message":"Extension )" + std::to_string(n) + R"("}})");
          put(newest / "i48.png", "png");
          put(newest / "rules.json", "[]");
        }
  }
};

void BM_ScanOtherBrowsers(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the folders are built outside the timed loop.
  static Profiles profiles;
  std::size_t found = 0;
  for (auto _ : state) {
    auto list = scan_other_browsers({}, profiles.rows);
    found = list.size();
    benchmark::DoNotOptimize(list);
  }
  // Reports how many entries the last scan returned, so a faster time that comes from finding
  // fewer can be told apart.
  state.counters["extensions"] = static_cast<double>(found);
}

BENCHMARK(BM_ScanOtherBrowsers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
