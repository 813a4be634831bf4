#include "byte_search.h"

#include <gtest/gtest.h>

namespace kelvarin::shield {
namespace {

TEST(PatternSet, FindsFoldedPatternsAnywhereInOnePass) {
  const std::vector<std::string> patterns = {"-enc", "eval(", "ab", "tor browser", "zzzz"};
  const PatternSet set(patterns);
  struct Case {
    std::string text;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"-enc", 0b00001},
      {"x = EVAL(y)", 0b00010},
      {"use the Tor Browser", 0b01000},
      {"tor browse", 0},          // cut off at the end
      {"\renc \r-ENC", 0b00001},  // a carriage return folds like '-' but is not one
      {"\renc", 0},
      {"AB", 0b00100},  // shorter than a window
      {"a", 0},
      {"", 0},
      {"zzzzz -enc eval(ab", 0b10111},
      {std::string(100000, 'e') + "val(", 0b00010},
  };
  for (const Case& c : cases) { EXPECT_EQ(set.find_all(c.text), c.expected) << c.text.substr(0, 40); }
}

}  // namespace
}  // namespace kelvarin::shield
