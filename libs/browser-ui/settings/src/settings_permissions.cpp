// The Passwords category's card and the two Site permissions cards.

#include <algorithm>
#include <array>

#include <imgui.h>

#include "settings_sections.h"

#include "kelvarin/base/internal_pages.h"

namespace kelvarin::ui::settings {
namespace {

struct Kind {
  std::string_view stored;
  std::string_view title;
  std::string_view description;
};

constexpr std::array<Kind, 6> kKinds = {{
    {"camera", "Camera", "Use your camera"},
    {"microphone", "Microphone", "Use your microphone"},
    {"location", "Location", "Know your location"},
    {"notifications", "Notifications", "Show notifications"},
    {"clipboard", "Clipboard", "See text and images you copy"},
    {"multiple-downloads", "Multiple downloads", "Download several files"},
}};

void blocked_permission_switch(RightToLeft& cell, const Kind& kind, std::vector<std::string>& blocked,
                               const ThemeColors& palette, bool& changed) {
  bool on = std::find(blocked.begin(), blocked.end(), kind.stored) != blocked.end();
  cell.place(ImVec2(44, 24));
  ImGui::PushID(kind.stored.data(), kind.stored.data() + kind.stored.size());
  if (toggle_switch(palette.line, on, translate(kind.title).view())) {
    std::erase(blocked, kind.stored);
    if (on) blocked.emplace_back(kind.stored);
    changed = true;
  }
  ImGui::PopID();
}

}  // namespace

// The part of a site key after its first "://", up to a further one.
std::string_view site_text(std::string_view key) {
  const std::size_t at = key.find("://");
  if (at == std::string_view::npos) return key;
  std::string_view rest = key.substr(at + 3);
  return rest.substr(0, rest.find("://"));
}

void settings_section_password_manager(SectionContext& cx) {
  constexpr std::string_view t1 = "Offer to save passwords";
  // The identity check on this system is the login password (PAM).
  constexpr std::string_view d1 = "Ask after you sign in. Saving and filling always need your login password.";
  if (row_matches(cx.query, t1, d1))
    setting_row(cx.palette, t1, d1, [&](RightToLeft& cell) {
      setting_switch_cell(cell, cx.changed, cx.palette, cx.settings().save_passwords, translate(t1).view());
    });
  constexpr std::string_view t2 = "Saved passwords";
  constexpr std::string_view d2 = "View, copy or delete the passwords stored on this device.";
  if (row_matches(cx.query, t2, d2))
    setting_row(cx.palette, t2, d2, [&](RightToLeft& cell) {
      cell.place(gradient_button_size("Open passwords"));
      if (gradient_button("Open passwords"))
        cx.commands.push_back(ui::command::Navigate{std::string(base::kPasswordsAddress)});
    });
}

void settings_section_blocked_permissions(SectionContext& cx) {
  for (const Kind& kind : kKinds) {
    if (!row_matches(cx.query, kind.title, kind.description)) continue;
    setting_row(cx.palette, kind.title, kind.description, [&](RightToLeft& cell) {
      blocked_permission_switch(cell, kind, cx.settings().blocked_permissions, cx.palette, cx.changed);
    });
  }
}

void settings_section_saved_site_choices(SectionContext& cx) {
  struct Choice {
    std::string site, permission;
    bool allowed;
  };
  std::vector<Choice> choices;
  for (const auto& [site, permissions] : cx.settings().site_permissions)
    for (const auto& [name, allowed] : permissions) choices.push_back({site, name, allowed});
  if (choices.empty()) {
    if (!cx.query.empty()) return;
    space(10);
    label("No saved choices. Sites ask you each time.", 12.5f, kGrey);
    space(10);
    return;
  }
  int n = 0;
  for (const Choice& c : choices) {
    const std::string shown(site_text(c.site));
    std::string kind = c.permission;
    for (const Kind& k : kKinds)
      if (k.stored == c.permission) kind = std::string(k.title);
    if (!row_matches(cx.query, shown, kind)) continue;
    ImGui::PushID(n++);
    setting_row(cx.palette, shown, kind, [&](RightToLeft& cell) {
      cell.place(chip_size("Reset"));
      if (chip_button(cx.palette, "Reset", ChipStyle::Theme))
        cx.commands.push_back(ui::command::ResetSitePermission{c.site, c.permission});
      const std::string_view word = c.allowed ? "Allowed" : "Blocked";
      cell.place(ImVec2(translated_text_width(word, 12.5f), ImGui::GetFontSize()));
      const ImVec2 at = ImGui::GetCursorScreenPos();
      paint_translated_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + ImGui::GetFontSize() / 2),
                            {HAlign::Left, VAlign::Center}, word, 12.5f, c.allowed ? kGreen : kRed);
    });
    ImGui::PopID();
  }
}

}  // namespace kelvarin::ui::settings
