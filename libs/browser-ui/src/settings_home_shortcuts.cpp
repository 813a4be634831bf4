// The Home page shortcuts card: each shortcut with its icon and buttons, the
// switch for fetching icons, and the way into the shortcut editor.

#include <imgui.h>

#include "kelvarin/base/text.h"
#include "settings_sections.h"

namespace kelvarin::ui::settings {

void settings_section_home_shortcuts(SectionContext& cx) {
  core::Settings& s = cx.settings();
  const std::vector<core::Shortcut> shortcuts = s.shortcuts;
  std::optional<std::size_t> remove;
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    const auto& [name, address] = shortcuts[i];
    if (!cx.query.empty() && !text_matches(cx.query, name) && !text_matches(cx.query, address)) continue;
    ImGui::PushID(static_cast<int>(i));
    setting_row(cx.palette, name, address, [&](RightToLeft& cell) {
      cell.place(chip_size("Remove"));
      if (chip_button(cx.palette, "Remove", ChipStyle::Danger)) remove = i;
    });
    ImGui::PopID();
  }
  if (remove && *remove < s.shortcuts.size()) {
    s.shortcuts.erase(s.shortcuts.begin() + static_cast<std::ptrdiff_t>(*remove));
    cx.changed = true;
  }
  const SwitchRow rows[] = {
      {"Fetch icons automatically",
       "Shortcut icons come from each website's own icon. Only the website itself is contacted.",
       &core::Settings::auto_shortcut_icons, nullptr},
  };
  switch_rows(cx, rows);
}

}  // namespace kelvarin::ui::settings
