// The window's record of the active tab's site: its connection facts, the
// spam verdict with the cache its checks share, and this frame's request
// counters. UI thread; the spam cache is shared with the spam-check jobs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/privacy/request_stats.h"
#include "kelvarin/privacy/spam_check.h"

namespace kelvarin::app {

struct SiteFacts {
  std::optional<TimePoint> security_at;  // last refresh of the site panel's connection facts
  TimePoint security_refreshed_at{};
  std::optional<engine::SecuritySummary> security_facts;
  std::uint8_t connection_state = 0;  // 0 none, 1 secure, 2 secure with a problem, 3 not secure
  std::optional<privacy::SpamVerdict> spam_verdict;
  // Shared with the spam-check jobs; the job asks `spam_service`.
  std::shared_ptr<privacy::SpamVerdictCache> spam_cache = std::make_shared<privacy::SpamVerdictCache>();
  privacy::SpamCheckService spam_service;
  privacy::PageRequestStats active_stats;  // the active tab's, taken this frame
};

}  // namespace kelvarin::app
