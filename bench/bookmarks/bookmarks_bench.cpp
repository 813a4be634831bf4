// Importing a 10,000-bookmark Netscape bookmark file and a 10,000-bookmark
// Chromium-family JSON file (both generated here, with nested folders,
// entities and attributes as real exports have them), exporting those
// bookmarks again, and storing an import into a profile database.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvarin/core/bookmarks_io.h"
#include "kelvarin/core/profile_database.h"

namespace fs = std::filesystem;
using namespace kelvarin;

namespace {

// A multiple of kPerFolder, so the import generators fill 10,000 / 50 = 200 folders and the last
// one is full.
constexpr int kBookmarks = 10'000;
constexpr int kPerFolder = 50;

// The ampersand is already written as an entity because the result goes straight into an HREF
// attribute. The path carries i itself, so addresses stay distinct although hosts repeat every 613
// entries: 0 and 613 share site0 but differ in path and query.
std::string address(int i) {
  return "https://site" + std::to_string(i % 613) + ".example.test/articles/" + std::to_string(i) +
         "?ref=menu&amp;p=" + std::to_string(i % 7);
}

std::string title(int i) { return "Article " + std::to_string(i) + " &amp; notes &quot;saved&quot; for later"; }

// Built on the first call and kept for the life of the process, so repeated benchmark runs parse
// the same text and callers may hold the reference.
const std::string& html_file() {
  static const std::string text = [] {
    std::string out =
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\r\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
        "charset=UTF-8\">\r\n<TITLE>Bookmarks</TITLE>\r\n<H1>Bookmarks</H1>\r\n<DL><p>\r\n";
    for (int i = 0; i < kBookmarks; ++i) {
      if (i % kPerFolder == 0) {
        // Each folder opens two lists, its own and Inner, so both are closed before the next one
        // starts. At i = 0 nothing is open yet; at i = 50 this ends Folder 0 before Folder 1
        // begins.
        if (i) out += "        </DL><p>\r\n    </DL><p>\r\n";
        out += "    <DT><H3 ADD_DATE=\"1690000000\">Folder " + std::to_string(i / kPerFolder) +
               "</H3>\r\n    <DL><p>\r\n        <DT><H3>Inner</H3>\r\n        <DL><p>\r\n";
      }
      out += "            <DT><A HREF=\"" + address(i) + "\" ADD_DATE=\"" + std::to_string(1690000000 + i) +
             "\" ICON=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9h\">" + title(i) +
             "</A>\r\n            <DD>Description of bookmark " + std::to_string(i) + "\r\n";
    }
    // Closes the last Inner list, its folder and the outermost list from the header, which the
    // loop never closes.
    out += "        </DL><p>\r\n    </DL><p>\r\n</DL><p>\r\n";
    return out;
  }();
  return text;
}

const std::string& json_file() {
  static const std::string text = [] {
    std::string out =
        "{\n   \"checksum\": \"0f1e2d3c4b5a69788796a5b4c3d2e1f0\",\n   \"roots\": {\n      \"bookmark_bar\": {\n"
        "         \"children\": [ ";
    for (int i = 0; i < kBookmarks; ++i) {
      // Commas must fall only between items: the first child of a folder follows the opening
      // bracket directly, and later children get a leading comma. At i = 50 the previous folder is
      // closed with its own trailing comma before the new one opens.
      if (i % kPerFolder == 0) {
        if (i) out += " ], \"name\": \"Folder\", \"type\": \"folder\" }, ";
        out += "{ \"children\": [ ";
      } else {
        out += ", ";
      }
      out += "{ \"date_added\": \"1334000000000" + std::to_string(10000 + i) +
             "\", \"guid\": \"00000000-0000-4000-8000-" + std::to_string(100000000000 + i) + "\", \"id\": \"" +
             std::to_string(i + 10) +
             "\", \"meta_info\": { \"last_visited_desktop\": \"13340000000000000\" }, \"name\": \"Article " +
             std::to_string(i) + " \\u00e9 notes\", \"type\": \"url\", \"url\": \"https://site" +
             std::to_string(i % 613) + ".example.test/articles/" + std::to_string(i) + "?ref=menu\" }";
    }
    out +=
        " ], \"name\": \"Folder\", \"type\": \"folder\" } ],\n         \"name\": \"Bookmarks bar\", \"type\": "
        "\"folder\"\n"
        "      },\n      \"other\": { \"children\": [ ], \"name\": \"Other bookmarks\", \"type\": \"folder\" },\n"
        "      \"synced\": { \"children\": [ ], \"name\": \"Mobile bookmarks\", \"type\": \"folder\" }\n   },\n"
        "   \"version\": 1\n}\n";
    return out;
  }();
  return text;
}

std::vector<core::BookmarkEntry> as_entries(const std::vector<core::ImportedBookmark>& pairs) {
  std::vector<core::BookmarkEntry> entries;
  for (const auto& p : pairs) entries.push_back(core::BookmarkEntry{.title = p.title, .url = p.address});
  return entries;
}

// The text is fetched before the timed loop, so generating it is not measured.
void BM_Import(benchmark::State& state, const std::string& (*file)()) {
  const std::string& text = file();
  std::size_t found = 0;
  for (auto _ : state) {
    auto pairs = core::import_bookmarks(text);
    found = pairs.size();
    benchmark::DoNotOptimize(pairs);
  }
  // Guards against a fast but incomplete parse being reported as a good result; the count comes
  // from the last iteration.
  if (found != kBookmarks) state.SkipWithError("the file did not give every bookmark");
  state.counters["bookmarks"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Export(benchmark::State& state, const std::string& (*file)()) {
  // Parsing and conversion happen once as setup, leaving only the HTML writing in the timed loop.
  const auto entries = as_entries(core::import_bookmarks(file()));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string html = core::export_bookmarks_html(entries);
    bytes = html.size();
    benchmark::DoNotOptimize(html);
  }
  state.counters["bookmarks"] = static_cast<double>(entries.size());
  // Throughput here counts the HTML produced, not the size of the file that was imported.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Storing a whole import in one transaction into a real database file.
void BM_StoreImport(benchmark::State& state) {
  std::string templ = "/tmp/kelvarin-bench-bookmarks-XXXXXX";
  // mkdtemp replaces the trailing X characters in place, so it needs a writable string, and root
  // must be taken from templ only afterwards.
  if (!::mkdtemp(templ.data())) std::abort();
  const fs::path root = templ;
  const auto pairs = core::import_bookmarks(html_file());
  {
    // The inner scope destroys db before the directory is removed. All iterations of a run share
    // this database, so only the first stores into a fresh one; later ones store the same
    // bookmarks again.
    auto db = core::open_database(root / "browser.sqlite");
    if (!db) std::abort();
    for (auto _ : state) {
      auto stored = core::store_imported_bookmarks(*db, pairs);
      if (!stored) state.SkipWithError(stored.error().detail.c_str());
    }
  }
  state.counters["bookmarks"] = static_cast<double>(pairs.size());
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing, and the result is ignored.
  fs::remove_all(root, ec);
}

}  // namespace

// The generator is passed as a function pointer, so its text is built only when a benchmark that
// uses it runs.
BENCHMARK_CAPTURE(BM_Import, html, &html_file)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Import, json, &json_file)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, from_html, &html_file)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, from_json, &json_file)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreImport)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
