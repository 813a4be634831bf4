/*
 * Keeps a fixed table of search engines and one process-wide choice among them, and builds the
 * search address for a text. The choice is held as a table id under a reader-writer lock, so many
 * threads can read it while another changes it. Building an address reads the choice once, then
 * looks up its row without holding the lock.
 */
#include "kelvarin/search/search_engines.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "kelvarin/base/url.h"

namespace kelvarin::search {

namespace {

constexpr std::array<SearchEngine, 5> kEngines{{
    {"kelvarin", "Kelvarin", "https://kelvarin.com/search", "q"},
    {"duckduckgo", "DuckDuckGo", "https://duckduckgo.com/", "q"},
    {"google", "Google", "https://www.google.com/search", "q"},
    {"bing", "Bing", "https://www.bing.com/search", "q"},
    {"brave", "Brave Search", "https://search.brave.com/search", "q"},
}};

std::shared_mutex g_choice_lock;
std::string_view g_choice = kEngines[0].id;  // guarded by g_choice_lock; always a table id

}  // namespace

std::span<const SearchEngine> search_engines() { return kEngines; }

void set_search_engine(std::string_view id) {
  // An unknown id falls back to the first row. The table's own id is kept, not the caller's view,
  // whose characters may not outlive the call.
  std::string_view chosen = kEngines[0].id;
  for (const SearchEngine& e : kEngines)
    if (e.id == id) chosen = e.id;
  std::unique_lock lock(g_choice_lock);
  g_choice = chosen;
}

std::string_view current_search_engine() {
  std::shared_lock lock(g_choice_lock);
  return g_choice;
}

std::optional<SearchEngine> find_search_engine(std::string_view id) {
  for (const SearchEngine& e : kEngines)
    if (e.id == id) return e;
  return std::nullopt;
}

base::Url search_address(std::string_view text) {
  SearchEngine engine = find_search_engine(current_search_engine()).value_or(kEngines[0]);
  auto url = base::parse_url(engine.search_url);
  if (!url) {
    // The table's constants always parse; anything else is a broken build.
    std::fputs("static search URL\n", stderr);
    std::abort();
  }
  std::string query;
  query.append(engine.query_key).append("=").append(base::form_urlencode(text));
  return base::with_query(*url, query);
}

}  // namespace kelvarin::search
