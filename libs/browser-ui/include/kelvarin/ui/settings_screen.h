#pragma once
// The settings screen (kelvarin://settings): the search field, the column
// of eight categories, their cards, and the one save per frame in which a
// control changed a setting. UI thread only.

#include <cstddef>
#include <string_view>
#include <vector>

#include "kelvarin/core/profile.h"
#include "kelvarin/ui/internal_page.h"
#include "kelvarin/ui/widgets.h"
#include "kelvarin/ui/window_state.h"

namespace kelvarin::ui {

using SettingsCategory = std::size_t;
inline constexpr std::size_t kSettingsCategoryCount = 8;

// The body of the settings page, below the page title: takes a picked
// download folder, draws the search strip and the categories, saves.
void draw_settings_page(app::UiState& ui, core::Profile& profile, std::vector<app::UiCommand>& commands);

// The category's name as the navigation column shows it (English).
std::string_view settings_category_name(SettingsCategory category);

// The text the About category is found by.
inline constexpr std::string_view kAboutKeywords = "about kelvarin version chromium engine profile data folder";

}  // namespace kelvarin::ui

namespace kelvarin::app {
// The settings page's body in the internal page frame.
void draw_settings_body(PageContext& page);
}  // namespace kelvarin::app
