// The history page's arithmetic: UTC day numbers, the time bounds of each
// range chip, and the texts of the summary and the row detail.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvarin::ui {

enum class HistoryRange : std::uint8_t { AllTime = 0, Today, Yesterday, Last7Days, Last30Days, PickDates };
inline constexpr std::array<std::string_view, 6> kHistoryRangeLabels = {"All time",    "Today",        "Yesterday",
                                                                        "Last 7 days", "Last 30 days", "Pick dates"};

// Whole days since 1970-01-01 (UTC) of a Unix time; 0 before 1970.
std::int64_t utc_day(std::int64_t unix_seconds);
std::int64_t today_utc();

// [start, end) in Unix seconds for a range; none for All time (the text
// search over the whole table). The picked days are those of the fields,
// none when a field does not hold a valid date.
std::optional<std::pair<std::int64_t, std::int64_t>> history_range_bounds(std::uint8_t range, std::int64_t today,
                                                                          std::optional<std::int64_t> from,
                                                                          std::optional<std::int64_t> to);

// What the listed rows were read for: the search text and the range's
// bounds (none for All time).
struct HistoryQuery {
  std::string search;
  std::optional<std::pair<std::int64_t, std::int64_t>> bounds;

  friend bool operator==(const HistoryQuery&, const HistoryQuery&) = default;
};

std::string history_summary(std::size_t rows, bool is_private);
// "{url}  ·  {visits} visits" for more than one visit, else the url.
std::string history_detail(std::string_view url, std::int64_t visits);

}  // namespace kelvarin::ui
