// The security page: the summary card, the Shield's switches and the
// threat-lists card, around the keyword card and the two lists.

#include "kelvarin/ui/pages/home_page.h"
#include "kelvarin/ui/settings/security_page.h"

#include <imgui.h>

#include "kelvarin/ui/foundation/dates.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/settings/settings_screen.h"
#include "kelvarin/ui/foundation/style.h"
#include "security_parts.h"
#include "settings_parts.h"

namespace kelvarin::ui {

using namespace settings;

std::string_view shield_summary_title(const ui::ShieldSnapshot& s) {
  const std::uint64_t threats = s.file_threats_found + s.sites_blocked + s.pages_flagged;
  if (threats > 0) return "Shield stopped threats for you";
  if (!s.quarantine.empty()) return "Protected · files in quarantine";
  return "You are protected";
}

namespace {

void heading(std::string_view text) {
  RichText rich;
  rich.text = std::string(text);
  rich.size = 13;
  rich.color = kAccent;
  translated_label(rich);
}

void shield_counter_tile(const ThemeColors& p, std::uint64_t value, std::string_view name, float width) {
  BoxStyle box{16, 16, 10, 10, 14, p.surface, p.line, width, "counter tile"};
  framed_box(box, [&] {
    label(std::to_string(value), 22, p.text);
    label(name, 11.5f, kGrey);
  });
}

void shield_summary_card(const ThemeColors& p, const ui::ShieldSnapshot& s, std::vector<ui::UiCommand>& commands) {
  const std::string_view title = shield_summary_title(s);
  const ImU32 badge = title == "You are protected" ? kGreen : kAmber;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(54, 54));
  dl->AddCircleFilled(ImVec2(at.x + 27, at.y + 27), 27, badge);
  trace_rect("badge", at, ImVec2(at.x + 54, at.y + 54), badge, 0, 27);
  paint_icon(dl, ImVec2(at.x + 13, at.y + 13), ImVec2(at.x + 41, at.y + 41), IconKind::Shield, kWhite);
  ImGui::SameLine(0, 8);
  ImGui::BeginGroup();
  label(title, 20, p.text);
  label("Kelvarin Shield checks sites, downloads and pages as you browse.", 12.5f, kGrey);
  ImGui::EndGroup();
  space(14);
  const std::pair<std::uint64_t, std::string_view> counters[] = {
      {s.files_scanned, "files scanned"},
      {s.file_threats_found, "file threats found"},
      {s.sites_blocked, "dangerous sites blocked"},
      {s.pages_flagged, "risky pages flagged"},
  };
  const float left = ImGui::GetCursorScreenPos().x;
  const float right = left + ImGui::GetContentRegionAvail().x;
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  float x = left;
  bool first = true;
  for (const auto& [value, name] : counters) {
    const float w = std::max(translated_text_width(std::to_string(value), 22), translated_text_width(name, 11.5f)) + 32;
    if (!first) {
      if (x + w <= right)
        ImGui::SameLine(0, gap);
      else
        x = left;
    }
    shield_counter_tile(p, value, name, w);
    x = ImGui::GetItemRectMax().x + gap;
    first = false;
  }
  space(14);
  if (chip_button(p, "Scan a file…", ChipStyle::Accent)) commands.push_back(ui::command::ScanFile{});
  ImGui::SameLine();
  if (chip_button(p, "Scan Downloads folder", ChipStyle::Theme)) commands.push_back(ui::command::ScanDownloadsFolder{});
  if (s.scans_running > 0) {
    ImGui::SameLine();
    const ImVec2 sp = ImGui::GetCursorScreenPos();
    const float d = ImGui::GetFrameHeight();
    ImGui::Dummy(ImVec2(d, d));
    paint_spinner(ImGui::GetWindowDrawList(), ImVec2(sp.x + d / 2, sp.y + d / 2), d / 2 - 3, kAccent, ImGui::GetTime());
    ImGui::SameLine();
    RichText rich;
    rich.text = format_text("Scanning {} file(s)…", {std::to_string(s.scans_running)});
    rich.size = 12;
    rich.color = kGrey;
    translated_label(rich, true);
  }
}

struct ShieldSwitch {
  std::string_view title;
  std::string_view description;
  bool core::Settings::*field;
};

void shield_switches_card(const ThemeColors& p, core::Settings& s, bool& changed) {
  constexpr ShieldSwitch rows[] = {
      {"Block dangerous sites", "Known malware, phishing and crypto-mining sites never load.",
       &core::Settings::shield_block_sites},
      {"Warn about risky pages", "Spot fake virus alerts, look-alike sign-in pages, hidden miners and ransom messages.",
       &core::Settings::shield_warn_pages},
      {"Scan downloads", "Check every file you download, right after it finishes.",
       &core::Settings::shield_scan_downloads},
      // This build's second opinion is ClamAV.
      {"Use ClamAV too", "Ask the ClamAV scanner for a second opinion (only if it is installed).",
       &core::Settings::shield_use_defender},
      {"Quarantine dangerous files automatically",
       "Move files that are clearly malicious out of your Downloads folder.", &core::Settings::shield_auto_quarantine},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const ShieldSwitch& row = rows[i];
    space(6);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    setting_text_column(row.title, p, row.description, std::max(avail - 80, 180.0f));
    const float bottom = ImGui::GetItemRectMax().y;
    RightToLeft cell(start.x + avail, (start.y + bottom) / 2);
    setting_switch_cell(cell, changed, p, s.*row.field, translate(row.title).view());
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(avail, std::max(bottom, cell.bottom()) - start.y));
    space(6);
    if (i + 1 < std::size(rows)) divider(p.line);
  }
}

std::string threat_summary(const shield::ThreatListStatus& t) {
  const std::string updated = t.refreshed_at == 0 ? std::string("not yet") : relative_time_text(t.refreshed_at);
  return format_text(
      "{} malware sites · {} dangerous links · {} known malware files. Updated {}.",
      {std::to_string(t.host_count), std::to_string(t.link_count), std::to_string(t.hash_count), updated});
}

void threat_lists_card(const ThemeColors& p, const ui::ShieldSnapshot& s, std::vector<ui::UiCommand>& commands) {
  label(threat_summary(s.threat_lists), 13, p.text);
  label(
      "From abuse.ch (URLhaus and MalwareBazaar), refreshed every few hours. Only the public lists are "
      "downloaded; your browsing is never sent.",
      11.5f, kGrey);
  if (s.threat_lists.last_error)
    label(format_text("Last update problem: {}", {first_characters(*s.threat_lists.last_error, 120)}), 11.5f, kAmber);
  label(shield::defender_status_line(s.second_opinion), 11.5f, kGrey);
  space(8);
  if (s.threat_lists.busy) {
    chip_button(p, "Updating…", ChipStyle::Theme);  // does nothing while busy
  } else if (chip_button(p, "Update now", ChipStyle::Theme)) {
    commands.push_back(ui::command::UpdateShieldLists{});
  }
}

}  // namespace

void draw_security_page(ui::SettingsState& ui, core::Profile& profile, std::vector<ui::UiCommand>& commands) {
  const ThemeColors p = page_palette(profile.settings.dark_mode);
  const ui::ShieldSnapshot& s = ui.shield;
  // Plain texts without a colour of their own read light on the dark cards.
  if (profile.settings.dark_mode) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(236, 232, 248, 255));
  framed_box({20, 20, 20, 20, 22, p.subtle, p.line, 0, "summary card"}, [&] { shield_summary_card(p, s, commands); });

  space(14);
  heading("Protection");
  space(6);
  bool switches_changed = false;
  framed_box({18, 18, 6, 6, 18, p.subtle, p.line, 0, "card"},
             [&] { shield_switches_card(p, profile.settings, switches_changed); });
  if (switches_changed) core::save_settings(profile);

  space(14);
  heading("Adult content");
  space(6);
  bool keywords_changed = false;
  framed_box({16, 16, 16, 16, 18, p.subtle, p.line, 0, "card"}, [&] {
    adult_keywords_card(p, keywords_changed, profile.settings.shield_adult_warning,
                        profile.settings.shield_adult_keywords, ui.shield_keyword_input);
  });
  if (keywords_changed) core::save_settings(profile);

  space(14);
  heading("Threat lists");
  space(6);
  framed_box({16, 16, 16, 16, 18, p.subtle, p.line, 0, "card"}, [&] { threat_lists_card(p, s, commands); });

  space(14);
  heading(format_text("Quarantine ({})", {std::to_string(s.quarantine.size())}));
  space(6);
  quarantine_section(p, s.quarantine, commands);

  space(10);
  heading("Recent scans");
  space(6);
  recent_scans_section(p, s.scan_log);
  space(20);
  if (profile.settings.dark_mode) ImGui::PopStyleColor();
}

}  // namespace kelvarin::ui

namespace kelvarin::ui {
void draw_security_body(PageContext& page) {
  if (page.settings) ui::draw_security_page(*page.settings, page.profile, page.commands);
}
}  // namespace kelvarin::ui
