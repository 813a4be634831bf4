#pragma once
// Ages and day headings for the settings and history pages, in UTC and the
// proleptic Gregorian calendar. Day numbers count days since 1970-01-01.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::ui {

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(std::int64_t days);

// "just now", "{} min ago", "{} h ago", "{} days ago" (English only).
std::string relative_time_text(std::uint64_t time);
// The same with the current time given.
std::string relative_time_text_at(std::uint64_t time, std::int64_t now);
// "Today", "Yesterday" or e.g. "1 Jan 1970".
std::string day_label(std::int64_t day, std::int64_t today);
// "YYYY-MM-DD" (each piece an optional '+' and digits) to a day number.
std::optional<std::int64_t> parse_date_field(std::string_view text);

}  // namespace kelvarin::ui
