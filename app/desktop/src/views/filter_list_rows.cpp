// The status line of each subscribed filter list, worded for the ad-blocking
// card of the settings screen, from the refresh's status map.
#include "views/filter_list_rows.h"

#include "common/overload.h"

namespace kelvarin::app {

std::string filter_list_age_text(std::optional<std::uint64_t> updated, std::uint64_t now) {
  if (!updated) return {};
  // An update time later than `now` counts as age 0, since the unsigned subtraction would wrap to
  // a huge number. Full periods of 86400 seconds are counted, not calendar days: 80000 seconds
  // reads as today, 90000 as yesterday.
  const std::uint64_t days = (now > *updated ? now - *updated : 0) / 86400;
  if (days == 0) return "updated today";
  if (days == 1) return "updated yesterday";
  return "updated " + std::to_string(days) + " days ago";
}

// The phase picks the sentence, while the age and rule count come from the status itself, so the
// ready and error phases can both use them.
std::string filter_list_status_text(const core::FilterListStatus& status, std::uint64_t now) {
  const std::string age = filter_list_age_text(status.updated, now);
  const std::string rules = std::to_string(status.rule_count);
  return std::visit(Overload{
                        [](const core::FilterListPending&) { return std::string("Waiting\u2026"); },
                        [](const core::FilterListFetching&) { return std::string("Downloading\u2026"); },
                        [&](const core::FilterListReady&) { return rules + " rules \u00b7 " + age; },
                        [&](const core::FilterListError& e) {
                          std::string second;
                          // A count above zero means there are still rules to use, so the error is
                          // followed by, for example, "Using the copy with 1200 rules (updated 3
                          // days ago)."
                          if (status.rule_count > 0) second = "Using the copy with " + rules + " rules (" + age + ").";
                          return e.text + " " + second;
                        },
                    },
                    status.phase);
}

std::vector<std::pair<std::string, std::string>> filter_list_rows(
    const std::map<std::string, core::FilterListStatus>& statuses, std::uint64_t now) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& [address, status] : statuses) rows.emplace_back(address, filter_list_status_text(status, now));
  return rows;
}

}  // namespace kelvarin::app
