/*
 * Pins the date helpers to hand-picked values at the edges of their ranges: elapsed-time texts,
 * day labels, parsing of typed dates, and conversion between dates and day numbers. Days count
 * from 1 January 1970 as day 0, with negative numbers before it. The parsing cases take some
 * expected days from days_from_civil, whose agreement with civil_from_days the last test checks.
 */
#include "kelvarin/ui/foundation/dates.h"

#include <gtest/gtest.h>

namespace kelvarin::ui {
namespace {

TEST(Dates, RelativeTimes) {
  const std::int64_t now = 1'700'000'000;
  struct Case {
    std::int64_t age;
    const char* text;
  } cases[] = {{0, "just now"},       {59, "just now"},   {60, "1 min ago"},
               {3599, "59 min ago"},  {3600, "1 h ago"},  {86399, "23 h ago"},
               {86400, "1 days ago"}, {-500, "just now"}, {86400 * 400, "400 days ago"}};
  // Age -500 puts the timestamp 500 seconds after now, and a future time still reads "just now".
  for (const auto& c : cases)
    EXPECT_EQ(relative_time_text_at(static_cast<std::uint64_t>(now - c.age), now), c.text) << c.age;
  EXPECT_EQ(relative_time_text_at(5, -1), "just now");  // a clock before 1970
  // This overload takes no now, so only the leading digit of the text is checked.
  EXPECT_EQ(relative_time_text(0).substr(0, 1).find_first_of("0123456789"), 0u);
}

TEST(Dates, DayLabels) {
  const std::int64_t d = 20000;
  EXPECT_EQ(day_label(d, d), "Today");
  EXPECT_EQ(day_label(d - 1, d), "Yesterday");
  // Tomorrow has no word of its own: day 20001 is written out as a date.
  EXPECT_EQ(day_label(d + 1, d), "5 Oct 2024");
  EXPECT_EQ(day_label(0, 5), "1 Jan 1970");
  EXPECT_EQ(day_label(2932896, 0), "31 Dec 9999");
  EXPECT_EQ(day_label(-1, 5), "31 Dec 1969");
}

TEST(Dates, ParseDateFields) {
  const auto mar5 = days_from_civil(2025, 3, 5);
  struct Case {
    const char* text;
    std::optional<std::int64_t> day;
  } cases[] = {
      {" 2025-3-5\t", mar5},
      {"2025-03-05", mar5},
      {"+2025-+03-+05", mar5},
      {"\u3000"
       "2025-03-05\u00a0",
       mar5},  // Unicode white space is trimmed too
      {"2024-02-29", days_from_civil(2024, 2, 29)},
      {"1970-01-01", 0},
      {"9999-12-31", 2932896},
      {"2025-02-29", std::nullopt},
      {"2025-04-31", std::nullopt},
      {"1969-12-31", std::nullopt},
      {"2025-03-05-", std::nullopt},
      {"2025/03/05", std::nullopt},
      {"2025 - 03 - 05", std::nullopt},
      {"", std::nullopt},
      {"2025-03", std::nullopt},
      {"2025--05", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-00-10", std::nullopt},
      {"2025-01-32", std::nullopt},
      {"10000-01-01", std::nullopt},
      {"99999999999999999999-1-1", std::nullopt},
      {"2025-+-5", std::nullopt},
      {"2025-0x3-05", std::nullopt},
  };
  // Comparing optionals keeps day 0, a valid 1970-01-01, apart from the empty result for
  // 1969-12-31.
  for (const auto& c : cases) EXPECT_EQ(parse_date_field(c.text), c.day) << c.text;
}

TEST(Dates, CivilConversionsRoundTrip) {
  // Day 59 is 1 March 1970 and day 11016 is 29 February 2000, so both kinds of February are
  // crossed.
  for (std::int64_t day : {-800000LL, -1LL, 0LL, 59LL, 60LL, 11016LL, 2932896LL}) {
    CivilDate c = civil_from_days(day);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), day);
  }
}

}  // namespace
}  // namespace kelvarin::ui
