#pragma once
// The settings room of the UI library: the settings screen and the
// security page, internal pages of their own, and their state
// (settings_state.h). It includes the foundation and the pages: the
// settings edit the home page's look, kept in the pages' state.
//
// The settings screen (kelvarin://settings): the search field, the column
// of eight categories, their cards, and the one save per frame in which a
// control changed a setting. UI thread only.

#include <cstddef>
#include <string_view>
#include <vector>

#include "kelvarin/core/profile.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/pages/pages_state.h"
#include "kelvarin/ui/settings/settings_state.h"

namespace kelvarin::ui {

using SettingsCategory = std::size_t;
inline constexpr std::size_t kSettingsCategoryCount = 8;

// The body of the settings page, below the page title: takes a picked
// download folder, draws the search strip and the categories, saves. The
// pages' state holds what the home page's cards edit.
void draw_settings_page(ui::SettingsState& ui, ui::PagesState& pages, core::Profile& profile,
                        std::vector<ui::UiCommand>& commands);

// The category's name as the navigation column shows it (English).
std::string_view settings_category_name(SettingsCategory category);

// The text the About category is found by.
inline constexpr std::string_view kAboutKeywords = "about kelvarin version chromium engine profile data folder";

}  // namespace kelvarin::ui

namespace kelvarin::ui {
// The settings page's body in the internal page frame.
void draw_settings_body(PageContext& page);
}  // namespace kelvarin::ui
