#include "kelvarin/ui/window/suggestion_searches.h"

#include <gtest/gtest.h>

namespace kelvarin::ui {
namespace {

using namespace std::chrono_literals;

TEST(SuggestionSearches, TheProfileIsAskedOncePerTextAndAgainWhenTheRowsAreOld) {
  int asked = 0;
  auto search = [&](std::string_view text) {
    ++asked;
    return std::vector<FoundPage>{{"Row " + std::to_string(asked), std::string(text)}};
  };
  CachedSearch cache;
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  struct Step {
    std::string text;
    std::chrono::milliseconds at;
    int asked;
    std::string title;
  };
  for (const Step& s : {Step{"news", 0ms, 1, "Row 1"}, Step{"news", 16ms, 1, "Row 1"}, Step{"news", 999ms, 1, "Row 1"},
                        // Another text is searched at once, and so is the first again.
                        Step{"newsp", 1000ms, 2, "Row 2"}, Step{"news", 1001ms, 3, "Row 3"},
                        // Rows a second old are searched again: a visit since then shows.
                        Step{"news", 2001ms, 4, "Row 4"},
                        // A time before the kept rows' never keeps them.
                        Step{"news", 500ms, 5, "Row 5"}}) {
    const std::vector<FoundPage>& rows = cached_search(cache, s.text, t0 + s.at, search);
    EXPECT_EQ(asked, s.asked) << s.text << " " << s.at.count();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, s.title);
    EXPECT_EQ(rows[0].address, s.text);
  }
  // No source: no rows, nothing kept that a later source would miss.
  CachedSearch none;
  EXPECT_TRUE(cached_search(none, "news", t0, nullptr).empty());
}

}  // namespace
}  // namespace kelvarin::ui
