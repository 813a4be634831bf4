// What the site panel shows of the engine and of the active page's
// connection, gathered by the frame update on the UI thread.
#pragma once

#include <optional>
#include <vector>

#include "common/clock.h"
#include "kelvarin/core/profile.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/ui/window/window_state.h"
#include "state/site_state.h"
#include "kelvarin/ui/window/site_panel.h"
#include "common/ui_names.h"

namespace kelvarin::app {

// The switches the running engine was started with; none without an engine.
std::optional<std::vector<ui::EngineSwitchView>> engine_switch_views(const engine::EngineHandle& engine);

// Keeps `site_security` current while the Security tab is on screen:
// refreshed when more than 0.6 s have passed, emptied otherwise.
void refresh_site_security(UiState& ui, SiteFacts& site, const core::Profile& profile,
                           const engine::EngineHandle& engine, TimePoint now);

}  // namespace kelvarin::app
