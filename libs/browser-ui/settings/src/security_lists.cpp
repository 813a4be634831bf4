// The quarantine list and the recent scans of the security page.

#include <imgui.h>

#include "kelvarin/ui/foundation/dates.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/pages/home_page.h"
#include "kelvarin/ui/settings/security_page.h"
#include "security_parts.h"
#include "settings_parts.h"

namespace kelvarin::ui {

using namespace settings;

namespace {

void quarantine_row(const ThemeColors& p, const shield::QuarantineEntry& e, std::vector<ui::UiCommand>& commands) {
  // Header: the name, and the time at the right end.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  RichText name;
  name.text = e.name;
  name.size = 14;
  name.color = p.text;
  translated_label(name, true);
  const std::string when = relative_time_text(e.time);
  const float w = translated_text_width(when, 11.5f);
  paint_translated_string(ImGui::GetWindowDrawList(), ImVec2(right - w, start.y + 2), {HAlign::Left, VAlign::Top}, when,
                          11.5f, kGrey);
  const std::size_t shown = std::min<std::size_t>(e.reasons.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) label(format_text("• {}", {e.reasons[i]}), 12, kRed);
  if (!e.original_path.empty()) label(format_text("From {}", {first_characters(e.original_path, 90)}), 11.5f, kGrey);
  space(6);
  if (chip_button(p, "Delete for good", ChipStyle::Danger)) commands.push_back(ui::command::DeleteFromQuarantine{e.id});
  ImGui::SameLine();
  if (chip_button(p, "Restore", ChipStyle::Theme)) commands.push_back(ui::command::RestoreFromQuarantine{e.id});
}

ImU32 status_colour(shield::ScanStatus status) {
  switch (status) {
    case shield::ScanStatus::Clean: return kGreen;
    case shield::ScanStatus::Warning: return kAmber;
    case shield::ScanStatus::Danger: return kRed;
    case shield::ScanStatus::Checking:
    case shield::ScanStatus::CouldNotScan: break;
  }
  return kGrey;
}

void scan_log_row(const ui::ScanLogEntry& e, ImU32 text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  ImGui::Dummy(ImVec2(12, 12));
  const ImVec2 c(at.x + 6, at.y + 6);
  ImGui::GetWindowDrawList()->AddCircleFilled(c, 5, status_colour(e.status));
  trace_rect("scan dot", ImVec2(c.x - 5, c.y - 5), ImVec2(c.x + 5, c.y + 5), status_colour(e.status), 0, 5);
  (void)h;
  ImGui::SameLine();
  RichText name;
  name.text = first_characters(e.name, 48);
  name.size = 13;
  name.color = text;
  translated_label(name, true);
  ImGui::SameLine();
  RichText detail;
  detail.text = format_text("· {} · {}", {first_characters(e.detail, 90), relative_time_text(e.time)});
  detail.size = 12;
  detail.color = kGrey;
  translated_label(detail, true);
}

}  // namespace

void quarantine_section(const ThemeColors& p, const std::vector<shield::QuarantineEntry>& entries,
                        std::vector<ui::UiCommand>& commands) {
  if (entries.empty()) {
    label("Nothing is in quarantine. Dangerous files that Shield finds are kept here, safely locked away.", 12.5f,
          kGrey);
    return;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    framed_box({14, 14, 14, 14, 16, p.surface, p.line, 0, "quarantine row"},
               [&] { quarantine_row(p, entries[i], commands); });
    ImGui::PopID();
    space(8);
  }
}

void recent_scans_section(const ThemeColors& p, const std::vector<ui::ScanLogEntry>& log) {
  if (log.empty()) {
    label("Files you download or scan will appear here.", 12.5f, kGrey);
    return;
  }
  std::size_t shown = 0;
  for (auto it = log.rbegin(); it != log.rend() && shown < 25; ++it, ++shown) scan_log_row(*it, p.text);
}

}  // namespace kelvarin::ui
