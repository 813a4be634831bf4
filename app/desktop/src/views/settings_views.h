// The copies the settings screen and the security page read each frame:
// the Shield's view, the worded filter-list rows and the engine's own name.
// UI thread.
#pragma once

#include <string>
#include <string_view>

#include "common/ui_names.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/ui/window/window_state.h"

namespace kelvarin::app {

struct FilterLists;
struct ShieldView;

// The About card's engine line from what the engine reports of itself:
// "Chromium 120.0.6099.224" for Chromium's "Chrome/120.0.6099.224" (also
// its headless name); any other name as given; empty when it said nothing.
std::string engine_version_text(std::string_view product);

// Fills UiState's shield snapshot, filter-list status texts and engine line
// from this frame's state; runs after the worker results, before drawing.
void fill_settings_views(UiState& ui, const ShieldView& view, const FilterLists& filters,
                         const engine::EngineHandle& engine);

}  // namespace kelvarin::app
