// The site facts of the active tab: its connection facts and indicator,
// its spam verdict and the request counters the site panel shows. Each
// runs on the UI thread from run_frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/ui_names.h"
#include "common/worker_jobs.h"
#include "kelvarin/core/profile.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/ui/window/window_state.h"
#include "state/site_state.h"

namespace kelvarin::app {

// Security facts at most every 600 ms and the connection indicator;
// returns the active tab's request counters for this frame.
privacy::PageRequestStats refresh_site_facts(SiteFacts& site, const core::Profile& profile, const UiState& ui,
                                             const engine::EngineHandle& engine, TimePoint now);
// Starts one spam check per new site and copies the cached verdict.
void spam_check_step(SiteFacts& site, const core::Profile& profile, const WorkerShared& workers, TimePoint now);
// What is sent and cached for the spam check: the site only (scheme, host,
// port); none for addresses that must not leave the browser.
std::optional<std::string> spam_site_key(std::string_view address);
// RecheckSpam: the active site's verdict is forgotten and asked again.
void forget_site_spam_verdict(SiteFacts& site, const tabs::TabList& tabs);
// 0 none, 1 secure, 2 secure with a problem, 3 not secure.
std::uint8_t connection_indicator(std::string_view address, const std::optional<engine::SecuritySummary>& facts);

}  // namespace kelvarin::app
