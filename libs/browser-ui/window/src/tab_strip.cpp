// The tab strip: one tab per page with its favicon, title, close button
// and context menu, the "+" button after the last tab, dragging a tab onto
// another to move it there, and the strip's scroll bookkeeping for the
// title bar's arrows.
#include <cmath>
#include <cstring>
#include <string>

#include <imgui_internal.h>

#include "kelvarin/base/internal_pages.h"
#include "kelvarin/text/shaping.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/window/window_layout.h"
#include "window_parts.h"

namespace kelvarin::ui::detail {
namespace {

constexpr const char* kTabPayload = "kelvarin-tab";

// Moves the strip as little as needed to show the tab and 30 px either side.
void bring_into_view(float left, float right) {
  const float origin = ImGui::GetWindowPos().x - ImGui::GetScrollX();
  const float lo = left - 30 - origin, hi = right + 30 - origin;
  const float view = ImGui::GetWindowWidth(), scroll = ImGui::GetScrollX();
  if (lo < scroll) {
    ImGui::SetScrollX(std::max(lo, 0.0f));
  } else if (hi > scroll + view) {
    ImGui::SetScrollX(hi - view);
  }
}

// The last item (a tab) as a drag source and a drop target: a tab dropped
// on it moves to its index in the list. True when one was dropped.
bool drag_and_drop(const WindowTab& tab, std::size_t index, const WindowInput& in, std::vector<UiCommand>& commands) {
  if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
    ImGui::SetDragDropPayload(kTabPayload, &tab.id, sizeof tab.id);
    ImGui::EndDragDropSource();
  }
  if (!ImGui::BeginDragDropTarget()) return false;
  bool dropped = false;
  if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kTabPayload)) {
    std::uint64_t dragged = 0;
    std::memcpy(&dragged, payload->Data, sizeof dragged);
    for (const WindowTab& t : in.tabs)
      if (t.id == dragged) commands.emplace_back(command::MoveTab{dragged, index});
    dropped = true;
  }
  ImGui::EndDragDropTarget();
  return dropped;
}

void tab_icon(ImDrawList* draw, const WindowTab& tab, bool active, ImVec2 icon, const WindowInput& in) {
  auto favicon = in.favicons ? in.favicons->find(tab.id) : decltype(in.favicons->end()){};
  if (in.favicons && favicon != in.favicons->end()) {
    draw->AddImage(favicon->second, ImVec2(icon.x - 8, icon.y - 8), ImVec2(icon.x + 8, icon.y + 8));
  } else if (tab.address == base::kHomeAddress) {
    ui::paint_gradient_ring(draw, ImVec2(icon.x - 8, icon.y - 9), ImVec2(icon.x + 8, icon.y + 9), 0);
  } else {
    draw->AddCircleFilled(icon, 8, active ? ui::kAccent : IM_COL32(120, 150, 205, 255));
    paint_web_text(draw, icon, {ui::HAlign::Center, ui::VAlign::Center}, ui::tab_badge_letter(tab.address), 10,
                   ui::kWhite);
  }
}

void tab_menu(const WindowTab& tab, std::vector<UiCommand>& commands) {
  if (!ImGui::BeginPopup("tab-menu")) return;
  if (ImGui::Button("Duplicate tab")) {
    commands.emplace_back(command::DuplicateTab{tab.id});
    ImGui::CloseCurrentPopup();
  }
  if (ImGui::Button(tab.pinned ? "Unpin tab" : "Pin tab")) {
    commands.emplace_back(command::TogglePinTab{tab.id});
    ImGui::CloseCurrentPopup();
  }
  if (ImGui::Button("Reopen closed tab")) {
    commands.emplace_back(command::ReopenClosedTab{});
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// The active tab's inks on its fill, which follows the theme; the other
// tabs sit on the title bar's own colour in either theme.
struct ActiveInks {
  ImU32 fill, title, cross, close_hover;
};
ActiveInks active_inks(bool dark) {
  if (dark)
    return {toolbar_fill(true), IM_COL32(236, 232, 248, 255), IM_COL32(160, 172, 200, 255), IM_COL32(52, 64, 88, 255)};
  return {toolbar_fill(false), IM_COL32(16, 36, 88, 255), ui::kMutedText, IM_COL32(214, 224, 247, 255)};
}

}  // namespace

std::optional<ui::Rect> tab_strip(UiState& ui, const WindowInput& in, float area_width, bool into_view,
                                  std::vector<UiCommand>& commands) {
  const float w = ui::tab_width(area_width, in.tabs.size());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  bool offset_set = false;
  if (ui.tab_strip_offset_pending) {
    ImGui::SetScrollX(ui.tab_strip_offset);
    ui.tab_strip_offset_pending = false;
    offset_set = true;
  }
  std::optional<ui::Rect> active_rect;
  const ActiveInks inks = active_inks(in.dark_mode);
  for (std::size_t index = 0; index < in.tabs.size(); ++index) {
    const WindowTab& tab = in.tabs[index];
    ImGui::PushID(static_cast<int>(tab.id));
    const bool active = tab.id == in.active;
    const float width = tab.pinned ? ui::kPinnedTabWidth : w;
    const std::string& name = tab.title.empty() ? std::string("New tab") : tab.title;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const bool close_hover =
        ImGui::IsMouseHoveringRect(ImVec2(top.x + width - 25, top.y + 5), ImVec2(top.x + width - 7, top.y + 37));
    ui::Response r =
        ui::interactive_rect("tab", ImVec2(width, ui::kTabHeight), ui::AccessRole::PageTab, name, {.selected = active});
    const bool dropped = drag_and_drop(tab, index, in, commands);
    const ImVec2 smin(r.min.x, r.min.y + 5), smax = r.max;
    const float cy = (smin.y + smax.y) / 2;
    if (active) {
      active_rect = ui::Rect{smin.x, smin.y, smax.x, smax.y};
      if (into_view) {
        bring_into_view(smin.x, smax.x);
        offset_set = false;  // the strip's own position is written back below
      }
    }
    draw->AddRectFilled(smin, smax, active ? inks.fill : IM_COL32(255, 255, 255, r.hovered ? 46 : 16), 11,
                        ImDrawFlags_RoundCornersTop);
    if (!active && !r.hovered)
      draw->AddLine(ImVec2(smax.x - 0.5f, smin.y + 9), ImVec2(smax.x - 0.5f, smax.y - 9), IM_COL32(255, 255, 255, 50));
    tab_icon(draw, tab, active, ImVec2(r.min.x + 17, cy + 1), in);
    bool closed = false;
    if (tab.pinned) {
      ui::paint_icon(draw, ImVec2(smax.x - 13.5f, smin.y + 4.5f), ImVec2(smax.x - 4.5f, smin.y + 13.5f),
                     ui::IconKind::Pin, active ? ui::kAccent : ui::kWhite);
    } else {
      const bool close = ui::tab_close_shows(width, active, r.hovered);
      const ImU32 text = active ? inks.title : ui::kWhite;
      draw->PushClipRect(ImVec2(r.min.x + 32, smin.y), ImVec2(r.max.x - (close ? 28 : 10), smax.y), true);
      paint_web_text(draw, ImVec2(r.min.x + 32, cy + 1), {ui::HAlign::Left, ui::VAlign::Center}, name, 12.5f, text);
      draw->PopClipRect();
      if (close) {
        const ImVec2 c(r.max.x - 16, cy + 1);
        if (close_hover) draw->AddCircleFilled(c, 9, active ? inks.close_hover : IM_COL32(255, 255, 255, 50));
        const ImU32 cross = active ? inks.cross : ui::kWhite;
        draw->AddLine(ImVec2(c.x - 3.5f, c.y - 3.5f), ImVec2(c.x + 3.5f, c.y + 3.5f), cross, 1.4f);
        draw->AddLine(ImVec2(c.x - 3.5f, c.y + 3.5f), ImVec2(c.x + 3.5f, c.y - 3.5f), cross, 1.4f);
        if (close_hover) ImGui::SetTooltip("Close tab");
        const ImGuiID close_id = ImGui::GetID("close");
        const bool pressed = ui::describe_control(close_id, ui::AccessRole::PushButton, "Close tab", {},
                                                  ImVec2(c.x - 9, c.y - 9), ImVec2(c.x + 9, c.y + 9));
        if (pressed || (r.clicked && close_hover)) {
          commands.emplace_back(command::CloseTab{tab.id});
          closed = true;
        }
      }
    }
    // A drop ends with the pointer's release over the tab, which the toolkit
    // also counts as a click on a tab dropped on itself.
    if (r.clicked && !closed && !dropped) commands.emplace_back(command::SelectTab{tab.id});
    if (r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("tab-menu");
    tab_menu(tab, commands);
    ImGui::SameLine(0, 4);
    ImGui::PopID();
  }
  // White on the title bar's fill, which the toolbar's icon buttons are not.
  ui::Response plus =
      ui::interactive_rect("new-tab", ImVec2(32, ui::kTabHeight), ui::AccessRole::PushButton, "New tab");
  const ImVec2 pc((plus.min.x + plus.max.x) / 2, (plus.min.y + plus.max.y) / 2 + 2);
  if (plus.hovered) {
    draw->AddCircleFilled(pc, 13, IM_COL32(255, 255, 255, 40));
    ImGui::SetTooltip("New tab");
  }
  draw->AddLine(ImVec2(pc.x - 6, pc.y), ImVec2(pc.x + 6, pc.y), ui::kWhite, 1.8f);
  draw->AddLine(ImVec2(pc.x, pc.y - 6), ImVec2(pc.x, pc.y + 6), ui::kWhite, 1.8f);
  if (plus.clicked) commands.emplace_back(command::NewTab{});
  // An offset set this frame shows from the next; keep it rather than the
  // position the toolkit has not moved yet.
  if (!offset_set) ui.tab_strip_offset = ImGui::GetScrollX();
  ui.tab_strip_max_offset = std::max(ImGui::GetScrollMaxX(), 0.0f);
  ui.tab_strip_overflows = ui.tab_strip_max_offset > 1;
  return active_rect;
}

}  // namespace kelvarin::ui::detail
