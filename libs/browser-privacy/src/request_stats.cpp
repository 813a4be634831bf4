/*
 * Turns request verdicts into running totals for a page, with http and https requests judged for
 * third-party status when a page address is known.
 */
#include "kelvarin/privacy/request_stats.h"

#include "kelvarin/privacy/trackers.h"

namespace kelvarin::privacy {

void record_request(PageRequestStats& stats, const base::Url* page, const base::Url& request,
                    const RequestVerdict& verdict) {
  std::string_view scheme = request.scheme();
  record_request(stats, (scheme == "http" || scheme == "https") && page != nullptr && is_third_party(*page, request),
                 verdict);
}

void record_refusal(PageRequestStats& stats, const RequestVerdict& verdict) {
  auto it = stats.blocked_by_reason.find(verdict.reason);
  if (it == stats.blocked_by_reason.end()) it = stats.blocked_by_reason.emplace(verdict.reason, 0).first;
  ++it->second;
  ++stats.blocked;
  // An advertising tracker raises blocked, trackers and ads by one each; a refusal without a
  // tracker category raises blocked and its reason count.
  if (verdict.category != kNoTrackerCategory) {
    ++stats.trackers;
    if (verdict.category == kAdvertisingCategory) ++stats.ads;
  }
}

}  // namespace kelvarin::privacy
