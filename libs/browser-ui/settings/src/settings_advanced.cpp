// The Advanced category's Performance, Extensions and Reset cards.

#include <imgui.h>

#include "settings_sections.h"

#include "kelvarin/base/internal_pages.h"

namespace kelvarin::ui::settings {

// Draws three one-row cards and carries out the reset. The cards return early when the search does
// not match, and their buttons queue commands for later. The reset takes two clicks, with the
// question kept in the UI state between frames; the second click calls reset_settings_from_screen.
// That function must see the settings as they were, because it compares the proxy and private DNS
// values with the defaults to decide whether a restart is needed. The flag is only ever raised
// here, so a restart already pending stays pending.
void reset_settings_from_screen(const core::Settings& current, ui::SettingsState& ui,
                                std::vector<ui::UiCommand>& commands) {
  const core::Settings defaults = core::default_settings();
  // The fields show the defaults at once; left as they were, the next focus
  // loss would store the old texts again.
  ui.homepage_text.clear();
  ui.proxy_server_text.clear();
  ui.private_dns_url_text.clear();
  if (current.proxy_mode != defaults.proxy_mode || current.proxy_server != defaults.proxy_server ||
      current.private_dns != defaults.private_dns || current.private_dns_url != defaults.private_dns_url)
    ui.network_restart_pending = true;
  commands.push_back(ui::command::ResetSettings{});
  // After the reset, so the installed rules follow the default lists.
  commands.push_back(ui::command::ApplyFilterLists{});
}

// One click is enough here, with no question asked first, since cached files can be fetched again.
void settings_section_performance(SectionContext& cx) {
  constexpr std::string_view t = "Cached website files";
  constexpr std::string_view d = "Caching makes repeat visits faster. The disk cache is limited to 256 MB per profile.";
  if (!row_matches(cx.query, t, d)) return;
  setting_row(cx.palette, t, d, [&](RightToLeft& cell) {
    cell.place(chip_size("Clear cached files"));
    if (chip_button(cx.palette, "Clear cached files", ChipStyle::Theme))
      cx.commands.push_back(ui::command::ClearCache{});
  });
}

void settings_section_extensions(SectionContext& cx) {
  constexpr std::string_view t = "Extensions";
  constexpr std::string_view d = "Add Chrome extensions, turn them on or off.";
  if (!row_matches(cx.query, t, d)) return;
  setting_row(cx.palette, t, d, [&](RightToLeft& cell) {
    cell.place(chip_size("Manage extensions"));
    if (chip_button(cx.palette, "Manage extensions", ChipStyle::Theme))
      cx.commands.push_back(ui::command::Navigate{std::string(base::kExtensionsAddress)});
  });
}

void settings_section_reset(SectionContext& cx) {
  constexpr std::string_view t = "Reset settings";
  constexpr std::string_view d =
      "Put every setting back to its default. Bookmarks, history, passwords and downloads are not touched.";
  if (!row_matches(cx.query, t, d)) return;
  setting_row(cx.palette, t, d, [&](RightToLeft& cell) {
    // A reference into the UI state, because a local would be forgotten before the next frame and
    // the question would never appear.
    bool& asking = cx.ui.reset_confirming;
    if (!asking) {
      cell.place(chip_size("Reset…"));
      if (chip_button(cx.palette, "Reset…", ChipStyle::Danger)) asking = true;
      // The confirming pair is first drawn on the next frame, so the click that opens the question
      // cannot also answer it.
      return;
    }
    cell.place(chip_size("Cancel"));
    if (chip_button(cx.palette, "Cancel", ChipStyle::Theme)) asking = false;
    cell.place(chip_size("Yes, reset"));
    if (chip_button(cx.palette, "Yes, reset", ChipStyle::Danger)) {
      // Lowered before the reset so the row goes back to its single button on the next frame.
      asking = false;
      reset_settings_from_screen(cx.settings(), cx.ui, cx.commands);
    }
  });
}

}  // namespace kelvarin::ui::settings
