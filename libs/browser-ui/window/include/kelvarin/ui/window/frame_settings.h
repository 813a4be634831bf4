#pragma once
// The steps the browser window's body takes with the profile's settings at
// the start and end of every frame.

#include <imgui.h>

#include "kelvarin/core/settings.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

// First in the frame: the theme's visuals, then the interface language.
void apply_frame_settings(ImGuiContext* context, const core::Settings& settings);
// Last in the frame: releases shaped-text images that are no longer used.
void finish_window_body();
// The theme colours the screens hand to the shared widgets.
inline ThemeColors theme_colors(const core::Settings& settings) { return theme_colors(settings.dark_mode); }

}  // namespace kelvarin::ui
