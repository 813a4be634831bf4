#pragma once

// Per-page counters of requests and refusals for the site panel.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "kelvarin/base/url.h"
#include "kelvarin/privacy/request_policy.h"

namespace kelvarin::privacy {

// Reasons of the refusals the page engine adds beyond the request policy's:
// the Shield's address check (category 5), a subscribed filter list and a
// suppressed pop-up (both category 1).
inline constexpr std::string_view kReasonShieldAddress = "known malware or miner";
inline constexpr std::string_view kReasonAdFilter = "ad filter list";
inline constexpr std::string_view kReasonAdPopup = "ad pop-up";

// One page load of one tab. No lock of its own: the page engine guards its
// records with its own lock.
struct PageRequestStats {
  std::uint64_t requests = 0;
  std::uint64_t third_party = 0;
  std::uint64_t blocked = 0;
  std::uint64_t trackers = 0;
  std::uint64_t ads = 0;
  std::map<std::string, std::uint64_t, std::less<>> blocked_by_reason;

  friend bool operator==(const PageRequestStats&, const PageRequestStats&) = default;
};

// `page` is the page's address, or null.
void record_request(PageRequestStats& stats, const base::Url* page, const base::Url& request,
                    const RequestVerdict& verdict);
// A refused request's share of record_request: its reason and kind.
void record_refusal(PageRequestStats& stats, const RequestVerdict& verdict);
// The same when the caller already knows whether the request is a web
// (http or https) request to another site than the page's: `third_party`
// is `page != null && is_third_party(*page, request)` for web requests.
// Inline: the page engine counts every request a page makes.
inline void record_request(PageRequestStats& stats, bool third_party, const RequestVerdict& verdict) {
  ++stats.requests;
  if (third_party) ++stats.third_party;
  if (verdict.blocked) record_refusal(stats, verdict);
}

}  // namespace kelvarin::privacy
