#include "kelvarin/ui/foundation/widgets.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <SDL.h>
#include <imgui_internal.h>

#include "frame_serial.h"
#include "kelvarin/base/text.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/focus_order.h"
#include "kelvarin/ui/foundation/style.h"

namespace kelvarin::ui {
namespace {

constexpr double kTooltipDelay = 0.5;
constexpr double kTooltipGrace = 0.2;

// UI thread only: when the pointer last moved and when a tooltip last showed.
thread_local double t_pointer_moved = 0;
thread_local double t_tooltip_shown = -1;

// Tooltips wait until the pointer has rested for the delay; right after one
// was shown, the next comes at once (the grace time).
bool tooltip_due() {
  const double now = ImGui::GetTime();
  const ImVec2 d = ImGui::GetIO().MouseDelta;
  if (d.x != 0 || d.y != 0) t_pointer_moved = now;
  if (t_tooltip_shown >= 0 && now - t_tooltip_shown <= kTooltipGrace) return true;
  return now - t_pointer_moved >= kTooltipDelay;
}

struct Alloc {
  ImVec2 min, max;
  bool clicked, hovered;
  float width() const { return max.x - min.x; }
  ImVec2 center() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

// Same-looking widgets in one window (a "Remove" chip per row, a close
// button per tab) count their occurrence in the frame into their id, so a
// click on one is never taken by another.
int occurrence(ImGuiID base) {
  // UI thread only; restarts with every frame of every context.
  thread_local std::uint64_t frame = 0;
  thread_local std::unordered_map<ImGuiID, int> seen;
  if (frame != detail::frame_serial()) {
    frame = detail::frame_serial();
    seen.clear();
  }
  return seen[base]++;
}

// What a widget tells assistive tools about itself.
struct Described {
  AccessRole role;
  std::string_view name;
  bool translated;  // the widget shows the name translated, and so names itself
  AccessState state = {};
};

// The click sense of every widget: a control the keyboard reaches with Tab
// (the toolkit stops Tab only at text fields unless told), that shows a
// focus ring while the keyboard has it and that Enter or Space presses.
bool keyboard_button(const char* id, ImVec2 size) {
  bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  tab_stop_last_item();
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID item = g.LastItemData.ID;
  // The toolkit presses the focused control with Space; Enter does too.
  if (g.NavId == item && g.ActiveId == 0 && g.NavWindow == g.CurrentWindow &&
      (ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) || ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false)))
    clicked = true;
  ImGui::RenderNavHighlight(g.LastItemData.Rect, item);
  return clicked;
}

// Takes the exact size from the layout with a click sense (focusable too),
// and describes the widget; an assistive tool's press is a click.
Alloc allocate(std::string_view id_text, std::string_view kind, ImVec2 size, const Described& described) {
  std::string id(kind);
  id += "##";
  id += id_text;
  ImGui::PushID(id.c_str());
  ImGui::PushID(occurrence(ImGui::GetID("w")));
  bool clicked = keyboard_button("w", size);
  // Translated only when someone collects the descriptions.
  if (access_recorder()) {
    Translated name = described.translated ? translate(described.name) : Translated(described.name);
    if (describe_last_item(described.role, name.view(), described.state)) clicked = true;
  }
  ImGui::PopID();
  ImGui::PopID();
  return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), clicked, ImGui::IsItemHovered()};
}

}  // namespace

Response interactive_rect(std::string_view id, ImVec2 size, AccessRole role, std::string_view name, AccessState state) {
  ImGui::PushID(id.data(), id.data() + id.size());
  bool clicked = keyboard_button("r", size);
  if (describe_last_item(role, name, state)) clicked = true;
  ImGui::PopID();
  return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), clicked, ImGui::IsItemHovered(), false};
}

namespace {

ImDrawList* painter() { return ImGui::GetWindowDrawList(); }

float available_width() { return std::max(ImGui::GetContentRegionAvail().x, 1.0f); }

}  // namespace

ThemeColors theme_colors(bool dark) {
  if (dark)
    return {IM_COL32(37, 33, 50, 255), IM_COL32(236, 232, 248, 255), IM_COL32(62, 53, 92, 255),
            IM_COL32(50, 44, 70, 255), IM_COL32(70, 62, 96, 255)};
  return {IM_COL32(255, 255, 255, 255), IM_COL32(16, 36, 88, 255), IM_COL32(240, 233, 253, 255),
          IM_COL32(246, 243, 253, 255), IM_COL32(222, 214, 242, 255)};
}

bool chip_button(const ThemeColors& colors, std::string_view text, ChipStyle style) {
  Alloc a =
      allocate(text, "chip", ImVec2(translated_text_width(text, 12.5f) + 26, 28), {AccessRole::PushButton, text, true});
  ImU32 fill = 0, text_color = kWhite;
  Stroke stroke;
  switch (style) {
    case ChipStyle::Accent: fill = a.hovered ? kAccentHovered : kAccent; break;
    case ChipStyle::Theme:
      fill = a.hovered ? colors.hover : 0;
      stroke = {1.0f, colors.line};
      text_color = colors.text;
      break;
    case ChipStyle::Danger:
      fill = a.hovered ? IM_COL32(214, 36, 36, 28) : 0;
      stroke = {1.0f, IM_COL32(214, 36, 36, 90)};
      text_color = kDanger;
      break;
  }
  if (fill) painter()->AddRectFilled(a.min, a.max, fill, 14);
  if (stroke.width > 0) painter()->AddRect(a.min, a.max, stroke.color, 14, 0, stroke.width);
  paint_translated_text(painter(), a.center(), {HAlign::Center, VAlign::Center}, text, 12.5f, text_color);
  return a.clicked;
}

bool gradient_button(std::string_view text) {
  Alloc a = allocate(text, "gradient", ImVec2(translated_text_width(text, 13) + 38, 34),
                     {AccessRole::PushButton, text, true});
  paint_gradient_pill(painter(), a.min, a.max, a.hovered ? 0.12f : 0.0f, 1.0f);
  paint_translated_text(painter(), a.center(), {HAlign::Center, VAlign::Center}, text, 13, kWhite);
  return a.clicked;
}

Response icon_button(IconKind kind, std::string_view tooltip) {
  // Named by the tooltip, untranslated as the tooltip shows it.
  Alloc a = allocate(tooltip, "icon" + std::to_string(static_cast<int>(kind)), ImVec2(32, 32),
                     {AccessRole::PushButton, tooltip, false});
  if (a.hovered) painter()->AddRectFilled(a.min, a.max, kIconButtonHover, 8);
  paint_icon(painter(), ImVec2(a.min.x + 4, a.min.y + 4), ImVec2(a.max.x - 4, a.max.y - 4), kind,
             current_visuals().text_color());
  item_tooltip(a.hovered, tooltip);
  return {a.min, a.max, a.clicked, a.hovered, false};
}

void item_tooltip(bool hovered, std::string_view tooltip) {
  if (!hovered || tooltip.empty() || !tooltip_due()) return;
  t_tooltip_shown = ImGui::GetTime();
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(tooltip.data(), tooltip.data() + tooltip.size());
  ImGui::EndTooltip();
}

bool toggle_switch(ImU32 off_color, bool& value, std::string_view accessible_name) {
  // The id is the bound value's address: one switch per bool.
  std::string id = std::to_string(reinterpret_cast<std::uintptr_t>(&value));
  AccessState state;
  state.checked = value;
  Alloc a = allocate(id, "switch", ImVec2(44, 24), {AccessRole::ToggleButton, accessible_name, true, state});
  painter()->AddRectFilled(a.min, a.max, value ? kAccent : off_color, 12);
  trace_rect(value ? "switch on" : "switch off", a.min, a.max, value ? kAccent : off_color, 0, 12);
  float cy = (a.min.y + a.max.y) / 2;
  painter()->AddCircleFilled(ImVec2(value ? a.max.x - 12 : a.min.x + 12, cy), 9, kWhite);
  if (!a.clicked) return false;
  value = !value;
  return true;
}

bool menu_item(ImU32 text_color, ImU32 hover_color, IconKind kind, std::string_view label, std::string_view shortcut) {
  Alloc a = allocate(label, "menu", ImVec2(available_width(), 36), {AccessRole::MenuItem, label, true});
  if (a.hovered) painter()->AddRectFilled(a.min, a.max, hover_color, 11);
  float cy = (a.min.y + a.max.y) / 2;
  paint_icon(painter(), ImVec2(a.min.x + 12, cy - 10), ImVec2(a.min.x + 32, cy + 10), kind, kAccent);
  paint_translated_text(painter(), ImVec2(a.min.x + 44, cy), {HAlign::Left, VAlign::Center}, label, 14, text_color);
  if (!shortcut.empty())
    paint_translated_text(painter(), ImVec2(a.max.x - 12, cy), {HAlign::Right, VAlign::Center}, shortcut, 11,
                          kMutedText);
  return a.clicked;
}

bool menu_toggle_row(const ThemeColors& colors, std::string_view label, bool& value) {
  AccessState state;
  state.checked = value;
  Alloc a = allocate(label, "toggle-row", ImVec2(available_width(), 36), {AccessRole::CheckBox, label, true, state});
  if (a.hovered) painter()->AddRectFilled(a.min, a.max, colors.hover, 11);
  float cy = (a.min.y + a.max.y) / 2;
  paint_translated_text(painter(), ImVec2(a.min.x + 14, cy), {HAlign::Left, VAlign::Center}, label, 14, colors.text);
  ImVec2 smin(a.max.x - 30 - 19, cy - 10.5f), smax(a.max.x - 30 + 19, cy + 10.5f);
  painter()->AddRectFilled(smin, smax, value ? kAccent : colors.line, 10.5f);
  painter()->AddCircleFilled(ImVec2(value ? smax.x - 11 : smin.x + 11, cy), 8, kWhite);
  if (!a.clicked) return false;
  value = !value;
  return true;
}

void menu_separator(const ThemeColors& colors) {
  ImVec2 size(available_width(), 11);
  ImGui::Dummy(size);
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  float y = (min.y + max.y) / 2;
  painter()->AddLine(ImVec2(min.x + 10, y), ImVec2(max.x - 10, y), colors.line, 1.0f);
}

bool password_row_matches(std::string_view origin, std::string_view username, std::string_view search_lower) {
  if (search_lower.empty()) return true;
  return base::unicode_lowercase(origin).find(search_lower) != std::string::npos ||
         base::unicode_lowercase(username).find(search_lower) != std::string::npos;
}

bool text_field(const char* id, std::string& text, const char* hint, float width, std::string_view accessible_name) {
  char buffer[2048];
  const std::size_t n = std::min(text.size(), sizeof buffer - 1);
  text.copy(buffer, n);
  buffer[n] = '\0';
  ImGui::SetNextItemWidth(width);
  ImGui::InputTextWithHint(id, hint, buffer, sizeof buffer);
  const bool changed = text != buffer;
  if (changed) text = buffer;
  describe_text_field(accessible_name, text);
  return changed;
}

}  // namespace kelvarin::ui
