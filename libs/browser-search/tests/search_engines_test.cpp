/*
 * Checks the engine table row by row, the fallback to the first row, the encoding of search text,
 * and reads of the choice while another thread changes it. The choice is process-wide, so the
 * tests that change it set it back to "kelvarin" at the end.
 */
#include "kelvarin/search/search_engines.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kelvarin::search {
namespace {

TEST(SearchEngines, TableOrderAndAddresses) {
  auto rows = search_engines();
  ASSERT_EQ(rows.size(), 5u);
  const char* ids[] = {"kelvarin", "duckduckgo", "google", "bing", "brave"};
  const char* names[] = {"Kelvarin", "DuckDuckGo", "Google", "Bing", "Brave Search"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, ids[i]);
    EXPECT_EQ(rows[i].name, names[i]);
    EXPECT_EQ(rows[i].query_key, "q");
    auto url = base::parse_url(rows[i].search_url);
    ASSERT_TRUE(url.has_value()) << rows[i].search_url;
    EXPECT_EQ(url->scheme(), "https");
    // The search address has to come without a query, because the query is added when a text is
    // searched.
    EXPECT_FALSE(url->query().has_value());
    // Row 1 is DuckDuckGo, which searches at the root path.
    EXPECT_EQ(url->pathname(), i == 1 ? "/" : "/search");
  }
}

TEST(SearchEngines, ChoiceAndSearchAddress) {
  // Before any choice the first row is used.
  EXPECT_EQ(current_search_engine(), "kelvarin");
  EXPECT_EQ(search_address("cats").href(), "https://kelvarin.com/search?q=cats");

  set_search_engine("Google");  // ids match byte for byte
  EXPECT_EQ(current_search_engine(), "kelvarin");
  set_search_engine("google");
  EXPECT_EQ(current_search_engine(), "google");
  set_search_engine("");
  EXPECT_EQ(current_search_engine(), "kelvarin");

  set_search_engine("duckduckgo");
  EXPECT_EQ(search_address("rock & roll").href(), "https://duckduckgo.com/?q=rock+%26+roll");
  // Bytes of UTF-8 text, upper-case hex; the safe four stay.
  EXPECT_EQ(search_address("caf\xC3\xA9 *-._~/+?#").href(), "https://duckduckgo.com/?q=caf%C3%A9+*-._%7E%2F%2B%3F%23");
  EXPECT_EQ(search_address("AbC").href(), "https://duckduckgo.com/?q=AbC");

  EXPECT_FALSE(find_search_engine("nope").has_value());
  EXPECT_EQ(find_search_engine("brave")->name, "Brave Search");
  set_search_engine("kelvarin");
}

TEST(SearchEngines, ChoiceFromManyThreads) {
  std::vector<std::thread> threads;
  // Each thread writes only its own counter, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Thread 0 alternates the engine while it and the other three read.
        if (t == 0) set_search_engine(i % 2 ? "bing" : "brave");
        std::string_view id = current_search_engine();
        // "kelvarin" is allowed because a thread may read before the first change.
        if (id != "bing" && id != "brave" && id != "kelvarin") ++bad[t];
        std::string href = search_address("x").href();
        // Every row uses the key "q", so this holds whichever engine is current.
        if (href.find("?q=x") == std::string::npos) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
  set_search_engine("kelvarin");
}

}  // namespace
}  // namespace kelvarin::search
