// The Look and feel card of the Appearance category: four switches that the
// window, the pages and the engine read from Settings themselves.

#include "settings_sections.h"

namespace kelvarin::ui::settings {

// The Look and feel card of the Appearance category.
void settings_section_look_and_feel(SectionContext& cx) {
  const SwitchRow rows[] = {
      {"Dark appearance", "Use dark colours for the browser.", &core::Settings::dark_mode, nullptr},
      {"Navigation sidebar", "Show Home, Bookmarks, History and your open tabs at the side.", &core::Settings::sidebar,
       nullptr},
      {"Better video controls",
       "Give plain videos on websites the Plyr player (speed, picture-in-picture, clean controls). Sites with their "
       "own player, like YouTube, are left alone.",
       &core::Settings::better_video_controls, nullptr},
      {"Privacy dashboard", "Show the site dashboard (trackers, security, site info) beside the page.",
       &core::Settings::privacy_panel, nullptr},
  };
  switch_rows(cx, rows);
}

}  // namespace kelvarin::ui::settings
