#pragma once
// The sections (cards) of the settings screen, one function per card, each
// under the section contract: it draws only the rows that match the query,
// writes Settings in place and sets the changed flag.

#include <cstdint>
#include <optional>
#include <string>

#include "settings_parts.h"

namespace kelvarin::ui::settings {

// General
void settings_section_language(SectionContext& cx);
void settings_section_startup(SectionContext& cx);
void settings_section_search(SectionContext& cx);
// Appearance
void settings_section_look_and_feel(SectionContext& cx);
void settings_section_home_page(SectionContext& cx);
void settings_section_home_shortcuts(SectionContext& cx);
// Privacy & security
void settings_section_ad_blocking(SectionContext& cx);
void settings_section_protection(SectionContext& cx);
void settings_section_history(SectionContext& cx);
void settings_section_clear_data(SectionContext& cx);
// Passwords, Site permissions
void settings_section_password_manager(SectionContext& cx);
void settings_section_blocked_permissions(SectionContext& cx);
void settings_section_saved_site_choices(SectionContext& cx);
// Downloads
void settings_section_downloads(SectionContext& cx);
// Advanced
void settings_section_performance(SectionContext& cx);
void settings_section_network(SectionContext& cx);
void settings_section_extensions(SectionContext& cx);
void settings_section_reset(SectionContext& cx);
// About
void about_card(SectionContext& cx);
void feature_availability_table(SectionContext& cx);

// The name of a new filter list made from its address.
std::string filter_list_name(std::string_view address);
// The stored value a segment stands for, and the segment a value selects.
std::size_t search_engine_index(std::string_view id);
std::size_t connections_index(std::uint32_t pieces);
// The note under the language chips, empty when the catalogue is the language's own.
std::string_view language_note(std::string_view language);
// What a committed home-page text stores, or none for a refusal.
std::optional<std::string> home_page_value(std::string_view typed);
// "Yes, reset": the command, the emptied edit texts, the filter rules
// rebuilt from the default lists and the restart offer when the network
// settings change by it.
void reset_settings_from_screen(const core::Settings& current, ui::SettingsState& ui,
                                std::vector<ui::UiCommand>& commands);
// The shown part of a saved site choice's key.
std::string_view site_text(std::string_view key);
// Columns of the wallpaper grid for the width available before it.
std::size_t wallpaper_columns(float available_width);
// The shown history value and the text of its box.
std::uint32_t shown_history_days(std::uint32_t stored);

}  // namespace kelvarin::ui::settings
