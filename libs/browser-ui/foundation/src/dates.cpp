/*
 * Converts between calendar dates and day counts from 1970-01-01, and turns times and days into
 * short English labels. parse_date_field checks its result by sending the day number back through
 * day_label, so the two conversions must stay inverses and the label must keep starting with the
 * day of the month and a space. Nothing is kept between calls, and only relative_time_text reads
 * the clock.
 */
#include "kelvarin/ui/foundation/dates.h"

#include <charconv>
#include <chrono>
#include <string>
#include <vector>

#include "kelvarin/base/text.h"

namespace kelvarin::ui {

// The integer algorithms over 400-year eras.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years run from March here, which puts the leap day last and spares the month formula a leap
  // case. 1970-01-01 counts as year 1969 with doy 306, giving era 4, yoe 369 and doe 135080, hence
  // day 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Taking out the leap days first keeps the last day of a leap cycle in its own year: doe 1460
  // gives 1459 / 365 = 3, not 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

std::string relative_time_text_at(std::uint64_t time, std::int64_t now) {
  std::uint64_t age = 0;
  // A time in the future or a negative clock leaves the age at 0, and so reads "just now".
  if (now >= 0 && static_cast<std::uint64_t>(now) >= time) age = static_cast<std::uint64_t>(now) - time;
  if (age < 60) return "just now";
  if (age < 3600) return std::to_string(age / 60) + " min ago";
  if (age < 86400) return std::to_string(age / 3600) + " h ago";
  return std::to_string(age / 86400) + " days ago";
}

std::string relative_time_text(std::uint64_t time) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since).count();
  return relative_time_text_at(time, static_cast<std::int64_t>(secs));
}

std::string day_label(std::int64_t day, std::int64_t today) {
  if (day == today) return "Today";
  if (today - day == 1) return "Yesterday";
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  CivilDate c = civil_from_days(day);
  return std::to_string(c.day) + " " + std::string(kMonths.substr((c.month - 1) * 3, 3)) + " " + std::to_string(c.year);
}

namespace {

std::optional<std::int64_t> parse_piece(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::int64_t> parse_date_field(std::string_view text) {
  text = base::trim_unicode_whitespace(text);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t dash = text.find('-', start);
    pieces.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (pieces.size() != 3) return std::nullopt;
  auto y = parse_piece(pieces[0]), m = parse_piece(pieces[1]), d = parse_piece(pieces[2]);
  if (!y || !m || !d) return std::nullopt;
  if (*y < 1970 || *y > 9999 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  // A day of 2023-2-30 lands on 2 March, and "2 Mar 2023" does not start with "30 ". Passing day +
  // 2 as today keeps the label from becoming "Today" or "Yesterday".
  std::int64_t day = days_from_civil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d));
  // A date that does not exist rolls into the next month; the label shows it.
  if (!day_label(day, day + 2).starts_with(std::to_string(*d) + " ")) return std::nullopt;
  return day;
}

}  // namespace kelvarin::ui
