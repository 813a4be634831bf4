// Boxes, rows, blocks and fields of the settings screen and security page.

#include "settings_parts.h"

#include <algorithm>
#include <unordered_map>

#include <imgui_internal.h>

#include "kelvarin/base/text.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/draw_trace.h"

namespace kelvarin::ui::settings {

std::string settings_query(std::string_view search_text) {
  return base::unicode_lowercase(base::trim_unicode_whitespace(search_text));
}

bool text_matches(std::string_view query, std::string_view text) {
  return query.empty() || base::unicode_lowercase(text).find(query) != std::string::npos;
}

bool row_matches(std::string_view query, std::string_view title, std::string_view description) {
  return query.empty() || text_matches(query, title) || text_matches(query, description);
}

namespace {

// Narrows the region that labels wrap in and that "available width" means.
// The page frame's own wrap position (its column's edge) would win over the
// narrowed region, so a narrower one is set for the same span.
class RegionLimit {
 public:
  explicit RegionLimit(float right) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    work_ = w->WorkRect.Max.x;
    content_ = w->ContentRegionRect.Max.x;
    wrap_ = w->DC.TextWrapPos;
    w->WorkRect.Max.x = std::min(work_, right);
    w->ContentRegionRect.Max.x = std::min(content_, right);
    const float local = right - w->Pos.x + w->Scroll.x;  // the window-local x a wrap position is given in
    if (wrap_ <= 0.0f || local < wrap_) w->DC.TextWrapPos = std::max(local, 1.0f);
  }
  ~RegionLimit() {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->WorkRect.Max.x = work_;
    w->ContentRegionRect.Max.x = content_;
    w->DC.TextWrapPos = wrap_;
  }
  RegionLimit(const RegionLimit&) = delete;
  RegionLimit& operator=(const RegionLimit&) = delete;

 private:
  float work_, content_, wrap_;
};

float region_right() { return ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x; }

}  // namespace

void framed_box(const BoxStyle& style, const std::function<void()>& body) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = style.width > 0 ? style.width : std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // The fill goes under the body, which is drawn first to learn its height.
  ImDrawListSplitter splitter;
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + style.left, start.y + style.top));
  ImGui::BeginGroup();
  {
    RegionLimit limit(start.x + width - style.right);
    body();
  }
  ImGui::EndGroup();
  const float bottom = std::max(ImGui::GetItemRectMax().y, start.y + style.top) + style.bottom;
  const ImVec2 end(start.x + width, bottom);
  splitter.SetCurrentChannel(dl, 0);
  if (style.fill) dl->AddRectFilled(start, end, style.fill, style.rounding);
  if (style.border) dl->AddRect(start, end, style.border, style.rounding, 0, 1.0f);
  splitter.Merge(dl);
  trace_rect(style.role, start, end, style.fill, style.border, style.rounding);
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
}

Response label(std::string_view text, float size, ImU32 color) {
  RichText rich;
  rich.text = std::string(text);
  rich.size = size;
  rich.color = color;
  return translated_label(rich);
}

void space(float points) {
  if (points <= 0) return;
  // Only the height: an item spacing of its own would add to it.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float before = ImGui::GetStyle().ItemSpacing.y;
  ImGui::GetStyle().ItemSpacing.y = 0;
  ImGui::Dummy(ImVec2(0, points));
  ImGui::GetStyle().ItemSpacing.y = before;
  (void)w;
}

void divider(ImU32 color) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = region_right();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float left = w->DC.Indent.x + w->Pos.x + w->DC.ColumnsOffset.x;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(std::min(left, at.x), at.y), ImVec2(right, at.y), color, 1.0f);
  trace_rect("divider", ImVec2(std::min(left, at.x), at.y), ImVec2(right, at.y + 1), color, 0, 0);
}

void RightToLeft::place(ImVec2 size) {
  right_ -= size.x;
  ImGui::SetCursorScreenPos(ImVec2(right_, cy_ - size.y / 2));
  bottom_ = std::max(bottom_, cy_ + size.y / 2);
  right_ -= ImGui::GetStyle().ItemSpacing.x;
}

ImVec2 chip_size(std::string_view text) { return ImVec2(translated_text_width(text, 12.5f) + 26, 28); }
ImVec2 gradient_button_size(std::string_view text) { return ImVec2(translated_text_width(text, 13) + 38, 34); }

void setting_text_column(std::string_view title, const ThemeColors& palette, std::string_view description,
                         float width) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  {
    RegionLimit limit(start.x + width);
    label(title, 14, palette.text);
    if (!description.empty()) label(description, 12, kGrey);
  }
  ImGui::EndGroup();
}

namespace {

// How wide each row's controls were when last drawn, by the row's title:
// the text column ends before them (a translation can make a button
// wider than the room first set aside). UI thread only.
float& last_cell_width(std::string_view title) {
  static std::unordered_map<ImGuiID, float> widths;
  return widths[ImGui::GetID(title.data(), title.data() + title.size())];
}

constexpr float kCellRoom = 250;  // what the controls get before they were first drawn
constexpr float kCellGap = 16;    // between the text column and the controls

}  // namespace

void setting_row(const ThemeColors& palette, std::string_view title, std::string_view description,
                 const std::function<void(RightToLeft&)>& control) {
  space(6);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float right = start.x + avail;
  float& cell_width = last_cell_width(title);
  const float column = std::max(avail - std::max(kCellRoom, cell_width + kCellGap), 180.0f);
  setting_text_column(title, palette, description, column);
  const float text_bottom = ImGui::GetItemRectMax().y;
  const float row_h = std::max(text_bottom - start.y, ImGui::GetFrameHeight());
  // The text column is top-aligned; a shorter one is moved to the middle
  // only in look, by centring the controls on the taller of the two.
  RightToLeft cell(right, start.y + row_h / 2);
  control(cell);
  cell_width = right - cell.left();
  const float bottom = std::max({text_bottom, cell.bottom(), start.y + row_h});
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(avail, bottom - start.y));
  space(6);
  divider(palette.line);
}

void setting_switch_cell(RightToLeft& cell, bool& changed, const ThemeColors& palette, bool& value,
                         std::string_view name) {
  cell.place(ImVec2(44, 24));
  changed |= toggle_switch(palette.line, value, name);
}

void switch_rows(SectionContext& cx, std::span<const SwitchRow> rows) {
  for (const SwitchRow& row : rows) {
    if (!row_matches(cx.query, row.title, row.description)) continue;
    bool& value = row.field ? cx.settings().*row.field : cx.settings().privacy.*row.policy;
    setting_row(cx.palette, row.title, row.description, [&](RightToLeft& cell) {
      setting_switch_cell(cell, cx.changed, cx.palette, value, translate(row.title).view());
    });
  }
}

void stacked_block(const ThemeColors& palette, std::string_view title, std::string_view description,
                   const std::function<void()>& control) {
  space(6);
  label(title, 14, palette.text);
  if (!description.empty()) label(description, 12, kGrey);
  space(8);
  control();
  space(10);
  divider(palette.line);
}

namespace {
int resize_callback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}
}  // namespace

FieldResult text_field(std::string_view id, std::string& text, std::string_view hint, float width, ImVec2 padding,
                       std::string_view accessible_name) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
  ImGui::SetNextItemWidth(width);
  const std::string label_id = "##" + std::string(id);
  const std::string hint_text(hint);
  FieldResult r;
  // The buffer is the string itself, grown by the toolkit as it needs.
  if (text.capacity() < 16) text.reserve(16);
  r.edited = ImGui::InputTextWithHint(label_id.c_str(), hint_text.c_str(), text.data(), text.capacity() + 1,
                                      ImGuiInputTextFlags_CallbackResize, resize_callback, &text);
  ImGui::PopStyleVar();
  r.lost_focus = ImGui::IsItemDeactivated();
  r.enter = r.lost_focus && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                             ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
  describe_text_field(accessible_name, text);
  return r;
}

}  // namespace kelvarin::ui::settings
