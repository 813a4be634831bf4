#include "kelvarin/privacy/request_stats.h"

#include <gtest/gtest.h>

namespace kelvarin::privacy {
namespace {

base::Url url(std::string_view text) { return base::parse_url(text).value(); }

RequestVerdict refused(std::string reason, std::uint8_t category) {
  RequestVerdict v;
  v.blocked = true;
  v.category = category;
  v.reason = std::move(reason);
  return v;
}

void expect_invariants(const PageRequestStats& s) {
  EXPECT_LE(s.ads, s.trackers);
  EXPECT_LE(s.trackers, s.blocked);
  EXPECT_LE(s.blocked, s.requests);
  std::uint64_t sum = 0;
  for (const auto& [reason, n] : s.blocked_by_reason) sum += n;
  EXPECT_EQ(sum, s.blocked);
}

TEST(PageRequestStats, CountsEachKindOfRequest) {
  const base::Url page = url("https://news.example.com/article");
  PageRequestStats s;

  // Allowed request to another site: requests and third_party only.
  record_request(s, &page, url("https://cdn.other.net/a.js"), RequestVerdict{});
  EXPECT_EQ(s, (PageRequestStats{1, 1, 0, 0, 0, {}}));

  // Same site, allowed.
  record_request(s, &page, url("https://img.example.com/a.png"), RequestVerdict{});
  EXPECT_EQ(s.requests, 2u);
  EXPECT_EQ(s.third_party, 1u);

  // Table tracker of an analytics category: blocked and trackers, not ads.
  record_request(s, &page, url("https://www.google-analytics.com/ga.js"), refused("local tracking rule", 2));
  // Built-in list match (advertising): blocked, trackers and ads.
  record_request(s, &page, url("https://ads.tracker.example/x"), refused("local tracking rule", 1));
  // A refusal without tracker category: blocked only.
  record_request(s, &page, url("ftp://example.com/f"), refused("restricted protocol", 5));
  record_request(s, &page, url("ftp://example.com/g"), refused("restricted protocol", 5));

  EXPECT_EQ(s.requests, 6u);
  EXPECT_EQ(s.blocked, 4u);
  EXPECT_EQ(s.trackers, 2u);
  EXPECT_EQ(s.ads, 1u);
  // Only http(s) requests to other sites count as third-party.
  EXPECT_EQ(s.third_party, 3u);
  EXPECT_EQ(s.blocked_by_reason.size(), 2u);
  EXPECT_EQ(s.blocked_by_reason.at("local tracking rule"), 2u);
  EXPECT_EQ(s.blocked_by_reason.at("restricted protocol"), 2u);
  expect_invariants(s);
}

TEST(PageRequestStats, NoPageIsNeverThirdParty) {
  PageRequestStats s;
  record_request(s, nullptr, url("https://cdn.other.net/a.js"), refused("cross-site resource policy", 5));
  record_request(s, nullptr, url("https://x.example/"), RequestVerdict{});
  EXPECT_EQ(s.requests, 2u);
  EXPECT_EQ(s.third_party, 0u);
  EXPECT_EQ(s.blocked, 1u);
  EXPECT_EQ(s.trackers, 0u);
  expect_invariants(s);
}

}  // namespace
}  // namespace kelvarin::privacy
