// The frame update's side of the Shield: the download list for the screens,
// the process-wide Shield switches, a scan for each download that completes
// while the window is open, the results of finished scans (scan lines, the
// scan log, the one notification, quarantined downloads leaving the list),
// scans of picked files, the quarantine list and the security page's data.
// UI thread.
#pragma once

#include "state/shield_state.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvarin/core/settings.h"
#include "kelvarin/downloads/records.h"
#include "kelvarin/shield/quarantine.h"
#include "kelvarin/shield/threat_lists.h"
#include "kelvarin/ui/settings/settings_state.h"
#include "common/ui_names.h"
#include "jobs/scan_jobs.h"

namespace kelvarin::app {

struct BrowserApp;

// Whether a switched-on check reads the threat lists: site blocking and the
// scan of downloads. The feed fetches on its own only while one does.
bool threat_lists_in_use(const core::Settings& settings);

// The frame's Shield step.
void shield_frame_step(BrowserApp& app);

}  // namespace kelvarin::app
