// The settings screen: the page frame's steps (a picked folder, the search
// strip), the category column, the categories in card or search mode, and
// the single save of a frame in which something changed.

#include "kelvarin/ui/settings/settings_screen.h"

#include <array>
#include <mutex>

#include <imgui_internal.h>

#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/icons.h"
#include "settings_sections.h"

namespace kelvarin::ui {

using settings::SectionContext;

namespace {

using Section = void (*)(SectionContext&);

struct Card {
  std::string_view title;
  Section section;
};

struct Category {
  std::string_view name;
  IconKind icon;
  std::array<Card, 4> cards;  // unused slots have no section
};

constexpr IconKind icon(int n) { return static_cast<IconKind>(n); }

const std::array<Category, kSettingsCategoryCount> kCategories = {{
    {"General",
     icon(3),
     {{{"Language", settings::settings_section_language},
       {"Startup", settings::settings_section_startup},
       {"Search", settings::settings_section_search},
       {}}}},
    {"Appearance",
     icon(15),
     {{{"Look and feel", settings::settings_section_look_and_feel},
       {"Home page", settings::settings_section_home_page},
       {"Home page shortcuts", settings::settings_section_home_shortcuts},
       {}}}},
    {"Privacy & security",
     icon(5),
     {{{"Ad blocking", settings::settings_section_ad_blocking},
       {"Protection", settings::settings_section_protection},
       {"History", settings::settings_section_history},
       {"Clear browsing data", settings::settings_section_clear_data}}}},
    {"Passwords", icon(8), {{{"Password manager", settings::settings_section_password_manager}, {}, {}, {}}}},
    {"Site permissions",
     icon(17),
     {{{"Never allow sites to ask for", settings::settings_section_blocked_permissions},
       {"Saved site choices", settings::settings_section_saved_site_choices},
       {},
       {}}}},
    {"Downloads", icon(7), {{{"Downloads", settings::settings_section_downloads}, {}, {}, {}}}},
    {"Advanced",
     icon(10),
     {{{"Performance", settings::settings_section_performance},
       {"Network", settings::settings_section_network},
       {"Extensions", settings::settings_section_extensions},
       {"Reset", settings::settings_section_reset}}}},
    {"About", icon(13), {{{}, {}, {}, {}}}},
}};

constexpr ImU32 kSelectedFill = IM_COL32(236, 228, 255, 255);
constexpr ImU32 kSelectedBorder = IM_COL32(205, 190, 250, 255);

void settings_search_field(const ThemeColors& palette, std::string& text) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + 360, min.y + 38);
  dl->AddRectFilled(min, max, palette.subtle, 19);
  dl->AddRect(min, max, palette.line, 19, 0, 1.0f);
  trace_rect("search box", min, max, palette.subtle, palette.line, 19);
  const float cy = (min.y + max.y) / 2;
  paint_icon(dl, ImVec2(min.x + 12, cy - 8), ImVec2(min.x + 28, cy + 8), IconKind::Search, settings::kGrey);
  const ImVec2 field_min(min.x + 38, min.y + 4), field_max(max.x - 12, max.y - 4);
  ImGui::SetCursorScreenPos(field_min);
  // The field has no frame of its own: the box is its frame.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  const std::string hint = translated_hint("Search settings");
  const float pad_y = std::max(0.0f, (field_max.y - field_min.y - ImGui::GetFontSize()) / 2);
  settings::text_field("settings_search_edit", text, hint, field_max.x - field_min.x, ImVec2(2, pad_y),
                       translate("Search settings").view());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  paint_shaped_hint(dl, field_min, field_max, text.empty(), "Search settings", 14);
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(360, 38));
}

void settings_navigation(SettingsCategory& selected, const ThemeColors& palette) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  ImGui::GetStyle().ItemSpacing.y = 4;
  for (std::size_t i = 0; i < kCategories.size(); ++i) {
    const Category& c = kCategories[i];
    const bool is_selected = i == selected || (i == 7 && selected > 6);
    AccessState state;
    state.selected = is_selected;
    Response r = interactive_rect(c.name, ImVec2(210, 42), AccessRole::PageTab, translate(c.name).view(), state);
    ImU32 icon_colour = settings::kGrey, label_colour = palette.text;
    if (is_selected) {
      dl->AddRectFilled(r.min, r.max, kSelectedFill, 14);
      dl->AddRect(r.min, r.max, kSelectedBorder, 14, 0, 1.0f);
      trace_rect("category selected", r.min, r.max, kSelectedFill, kSelectedBorder, 14);
      icon_colour = label_colour = kAccent;
    } else if (r.hovered) {
      dl->AddRectFilled(r.min, r.max, palette.hover, 14);
      trace_rect("category hovered", r.min, r.max, palette.hover, 0, 14);
    }
    const float cy = (r.min.y + r.max.y) / 2;
    paint_icon(dl, ImVec2(r.min.x + 13, cy - 11), ImVec2(r.min.x + 35, cy + 11), c.icon, icon_colour);
    paint_translated_text(dl, ImVec2(r.min.x + 48, cy), {HAlign::Left, VAlign::Center}, c.name, 14, label_colour);
    if (r.clicked) selected = i;
  }
  ImGui::GetStyle().ItemSpacing.y = spacing;
}

bool draw_settings_category(core::Profile& profile, const ThemeColors& palette, SettingsCategory category,
                            std::string_view query, bool search_mode, ui::SettingsState& ui, ui::PagesState& pages,
                            std::vector<ui::UiCommand>& commands) {
  bool changed = false;
  SectionContext cx{palette, query, changed, profile, ui, pages, commands};
  const std::size_t index = std::min<std::size_t>(category, 7);
  if (index == 7) {
    if (search_mode && kAboutKeywords.find(query) == std::string_view::npos) return false;
    settings::framed_box({20, 20, 20, 20, 18, palette.subtle, palette.line, 0, "about card"},
                         [&] { settings::about_card(cx); });
    settings::space(12);
    settings::feature_availability_table(cx);
    return changed;
  }
  for (const Card& card : kCategories[index].cards) {
    if (!card.section) continue;
    if (search_mode) {
      card.section(cx);
      continue;
    }
    settings::space(6);
    settings::label(card.title, 13, kAccent);
    settings::space(6);
    settings::framed_box({18, 18, 6, 6, 18, palette.subtle, palette.line, 0, "card"}, [&] { card.section(cx); });
    settings::space(10);
  }
  return changed;
}

void settings_page(ui::SettingsState& ui, ui::PagesState& pages, core::Profile& profile, const ThemeColors& palette,
                   std::string_view query, bool search_mode, std::vector<ui::UiCommand>& commands) {
  bool changed = false;
  if (search_mode) {
    for (std::size_t c = 0; c < kSettingsCategoryCount; ++c)
      changed |= draw_settings_category(profile, palette, c, query, true, ui, pages, commands);
  } else {
    changed = draw_settings_category(profile, palette, ui.settings_category, {}, false, ui, pages, commands);
  }
  if (changed) core::save_settings(profile);
}

}  // namespace

std::string_view settings_category_name(SettingsCategory category) {
  return kCategories[std::min<std::size_t>(category, 7)].name;
}

void draw_settings_page(ui::SettingsState& ui, ui::PagesState& pages, core::Profile& profile,
                        std::vector<ui::UiCommand>& commands) {
  const ThemeColors palette = page_palette(profile.settings.dark_mode);
  // A folder the picker chose since the page last drew.
  std::optional<std::string> picked;
  if (ui.picked_download_folder) {
    std::lock_guard lock(ui.picked_download_folder->mutex);
    picked = std::exchange(ui.picked_download_folder->value, std::nullopt);
  }
  if (picked) {
    profile.settings.download_dir = std::move(*picked);
    core::save_settings(profile);
    commands.push_back(ui::command::ApplyDownloadFolder{});
  }

  const ImVec2 strip = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(strip.x, strip.y + 1));
  settings_search_field(palette, ui.settings_search_text);
  ImGui::SetCursorScreenPos(strip);
  ImGui::Dummy(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 40));
  settings::space(12);

  const std::string query = settings::settings_query(ui.settings_search_text);
  const bool search_mode = !query.empty();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  if (!search_mode) {
    ImGui::BeginGroup();
    settings_navigation(ui.settings_category, palette);
    ImGui::EndGroup();
    ImGui::SetCursorScreenPos(ImVec2(top.x + 210 + 18, top.y));
  }
  ImGui::BeginGroup();
  settings_page(ui, pages, profile, palette, query, search_mode, commands);
  ImGui::EndGroup();
}

}  // namespace kelvarin::ui

namespace kelvarin::ui {
void draw_settings_body(PageContext& page) {
  if (page.settings) ui::draw_settings_page(*page.settings, page.ui, page.profile, page.commands);
}
}  // namespace kelvarin::ui
