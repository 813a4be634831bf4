// The adult-content card: the warning switch and the user's own keywords.

#include <algorithm>
#include <cfloat>

#include <imgui.h>

#include "kelvarin/base/text.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/settings/security_page.h"
#include "security_parts.h"
#include "settings_parts.h"

namespace kelvarin::ui {

using namespace settings;

namespace {
std::size_t character_count(std::string_view text) {
  std::size_t pos = 0, n = 0;
  while (pos < text.size()) {
    base::next_code_point(text, pos);
    ++n;
  }
  return n;
}
}  // namespace

bool add_adult_keyword_text(std::string& field, std::vector<std::string>& keywords) {
  const std::string trimmed(base::trim_unicode_whitespace(field));
  // Too short to be a word, or too long to be one: left in the field.
  if (trimmed.size() < 3 || character_count(trimmed) > kMaxAdultKeywordCharacters) return false;
  std::string word = base::unicode_lowercase(trimmed);
  if (std::find(keywords.begin(), keywords.end(), word) != keywords.end() || keywords.size() >= kMaxAdultKeywords) {
    field.clear();
    return false;
  }
  keywords.push_back(std::move(word));
  field.clear();
  return true;
}

namespace {

std::optional<std::size_t> adult_keyword_chips(const ThemeColors& p, const std::vector<std::string>& keywords) {
  std::optional<std::size_t> clicked;
  const float left = ImGui::GetCursorScreenPos().x;
  const float right = left + ImGui::GetContentRegionAvail().x;
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  float x = left;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    const float w = translated_text_width(keywords[i], 12.5f) + 36;
    if (i > 0) {
      if (x + w <= right) ImGui::SameLine(0, gap);
    }
    ImGui::PushID(static_cast<int>(i));
    Response r = interactive_rect("chip", ImVec2(w, 28), AccessRole::PushButton, keywords[i]);
    ImGui::PopID();
    dl->AddRectFilled(r.min, r.max, r.hovered ? p.hover : p.surface, 14);
    dl->AddRect(r.min, r.max, p.line, 14, 0, 1.0f);
    trace_rect("keyword chip", r.min, r.max, r.hovered ? p.hover : p.surface, p.line, 14);
    const float cy = (r.min.y + r.max.y) / 2;
    paint_translated_text(dl, ImVec2(r.min.x + 12, cy), {HAlign::Left, VAlign::Center}, keywords[i], 12.5f, p.text);
    ImFont* font = ImGui::GetFont();
    const char* cross = "\xC3\x97";  // ×
    const float px = toolkit_font_size(14);
    const ImVec2 cs = font->CalcTextSizeA(px, FLT_MAX, 0, cross);
    dl->AddText(font, px, ImVec2(r.max.x - 14 - cs.x / 2, cy - cs.y / 2), kGrey, cross);
    if (r.hovered) ImGui::SetTooltip("Remove");
    if (r.clicked) clicked = i;
    x = r.max.x + gap;
  }
  return clicked;
}

}  // namespace

void adult_keywords_card(const ThemeColors& p, bool& changed, bool& warning, std::vector<std::string>& keywords,
                         std::string& input) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  setting_text_column("Warn about adult content", p,
                      format_text("Shows a warning bar on pages about sexual content, found by {} built-in keywords "
                                  "plus your own. Matching happens on this computer only.",
                                  {"51"}),
                      std::max(avail - 80, 180.0f));
  const float bottom = ImGui::GetItemRectMax().y;
  RightToLeft cell(start.x + avail, (start.y + bottom) / 2);
  setting_switch_cell(cell, changed, p, warning, translate("Warn about adult content").view());
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(avail, std::max(bottom, cell.bottom()) - start.y));

  space(10);
  label("Your own keywords", 12.5f, p.text);
  space(4);
  if (!keywords.empty()) {
    if (auto i = adult_keyword_chips(p, keywords); i && *i < keywords.size()) {
      keywords.erase(keywords.begin() + static_cast<std::ptrdiff_t>(*i));
      changed = true;
    }
  }
  space(6);
  FieldResult f = text_field("adult-keyword", input, "Add a word or phrase", 240, ImVec2(10, 7),
                             translate("Your own keywords").view());
  ImGui::SameLine();
  const bool add = chip_button(p, "Add", ChipStyle::Accent);
  if (add || f.enter) changed |= add_adult_keyword_text(input, keywords);
}

}  // namespace kelvarin::ui
