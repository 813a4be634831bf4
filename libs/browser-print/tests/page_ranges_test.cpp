/*
 * Turns typed page selections into page indexes and puts printers in list order, comparing the
 * results with fixed expectations. Each selection is parsed against a ten-page document and must
 * give either the exact zero-based indexes or the exact message shown to the user. No printer or
 * PDF is involved.
 */
#include <gtest/gtest.h>

#include "kelvarin/print/print_settings.h"

namespace kelvarin::print {
namespace {

using Pages = std::vector<std::size_t>;

TEST(PageRanges, SelectionsAndErrorsForTenPages) {
  struct Case {
    std::string text;
    std::variant<Pages, std::string> want;
  };
  const std::string range = "Pages must be between 1 and 10.";
  // Typed numbers start at 1 and results at 0, so "2-4, 8" gives 1, 2, 3, 7. Order and repeats are
  // kept, and "9-" runs to the last page. Empty text means the whole document, while commas alone
  // are an error.
  const std::vector<Case> cases = {
      {"", Pages{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"3", Pages{2}},
      {"2-4, 8", Pages{1, 2, 3, 7}},
      {"4-2", range},
      {"0", range},
      {"9-", Pages{8, 9}},
      {"11", range},
      {"x", std::string("\"x\" is not a page number.")},
      {"  +2  ", Pages{1}},
      {"1,1", Pages{0, 0}},
      {",,", std::string("Enter the pages to print.")},
      {" , ,", std::string("Enter the pages to print.")},
      {"-3", std::string("\"-3\" is not a page number.")},
      {"1-2-3", std::string("\"1-2-3\" is not a page number.")},
      {"5, 1-2", Pages{4, 0, 1}},
      {"99999999999999999999", std::string("\"99999999999999999999\" is not a page number.")},
      {"+", std::string("\"+\" is not a page number.")},
      {"2 - 3", Pages{1, 2}},
  };
  for (const auto& c : cases) {
    auto got = parse_page_ranges(c.text, 10);
    // The alternative held by want decides whether success or failure is expected.
    if (auto* pages = std::get_if<Pages>(&c.want)) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *pages) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), std::get<std::string>(c.want)) << c.text;
    }
  }
}

// With no pages, empty text still succeeds with an empty list, but a number fails because the
// upper bound is 0.
TEST(PageRanges, DocumentWithoutPages) {
  EXPECT_EQ(parse_page_ranges("", 0).value(), Pages{});
  EXPECT_EQ(parse_page_ranges("1", 0).error(), "Pages must be between 1 and 0.");
  EXPECT_EQ(parse_page_ranges("1-", 0).error(), "Pages must be between 1 and 0.");
}

TEST(PrinterOrder, DefaultFirstThenNameWithoutCaseStable) {
  std::vector<PrinterInfo> printers = {{"b", false}, {"A", false}, {"c", true}};
  sort_printers(printers);
  EXPECT_EQ(printers[0].name, "c");
  EXPECT_EQ(printers[1].name, "A");
  EXPECT_EQ(printers[2].name, "b");
  // Names equal apart from case must keep the order they came in.
  std::vector<PrinterInfo> same = {{"Office", false}, {"office", false}, {"OFFICE", false}};
  sort_printers(same);
  EXPECT_EQ(same[0].name, "Office");
  EXPECT_EQ(same[1].name, "office");
  EXPECT_EQ(same[2].name, "OFFICE");
}

}  // namespace
}  // namespace kelvarin::print
