// The page's context menu: rows per context, placement and its host.
#include "kelvarin/ui/window/context_menu.h"

#include <algorithm>
#include <cmath>

#include "kelvarin/base/text.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/overlay.h"

namespace kelvarin::ui {
namespace {

// The empty third field is label_arg, which makes page_context_menu show the label without filling
// a placeholder; the clipboard text stays unset, so choosing the row only sends its command.
ContextMenuRow row(std::string label, std::string shortcut, UiCommand command) {
  return {false, std::move(label), {}, std::move(shortcut), std::move(command), std::nullopt};
}
// Carries text in place of a command. The text is moved out when the row is clicked, and the host
// puts it on the clipboard once the overlay has ended.
ContextMenuRow copy_row(std::string label, std::string text) {
  return {false, std::move(label), {}, {}, std::nullopt, std::move(text)};
}
ContextMenuRow separator() { return {true, {}, {}, {}, std::nullopt, std::nullopt}; }

UiCommand page_command(std::int32_t kind) { return command::PageCommand{kind, 0, 0}; }

constexpr float kRowWidth = 268;

}  // namespace

std::string leading_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) base::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

// Builds the rows group by group in display order: link, image, selection, assistant, editing,
// then the plain page rows when none of those apply. The source and inspect rows close every menu.
std::vector<ContextMenuRow> context_menu_rows(const PendingContextMenu& r) {
  std::vector<ContextMenuRow> rows;
  // Adds a line only below existing rows, so a menu that begins with this group does not open with
  // a separator.
  auto separator_if_needed = [&] {
    if (!rows.empty()) rows.push_back(separator());
  };
  if (r.link) {
    rows.push_back(row("Open link in new tab", "", command::OpenInNewTab{*r.link}));
    rows.push_back(row("Save link as\u2026", "", command::DownloadUrl{*r.link}));
    rows.push_back(copy_row("Copy link address", *r.link));
  }
  if (r.image) {
    rows.push_back(row("Open image in new tab", "", command::OpenInNewTab{*r.image}));
    rows.push_back(row("Save image as\u2026", "", command::DownloadUrl{*r.image}));
    rows.push_back(copy_row("Copy image address", *r.image));
  }
  // A selection of nothing but whitespace becomes empty here and counts as no selection, which
  // lets the plain page rows appear.
  const std::string selection(base::trim_unicode_whitespace(r.selection));
  if (!selection.empty()) {
    separator_if_needed();
    rows.push_back(row("Copy", "Ctrl+C", page_command(3)));
    // The label keeps its "{}" so that it can be looked up as a format. Only the shown argument is
    // cut to 24 code points; the command searches for the whole trimmed selection.
    ContextMenuRow search = row("Search Kelvarin for \u201C{}\u201D", "", command::SearchInNewTab{selection});
    search.label_arg = leading_code_points(selection, 24);
    rows.push_back(std::move(search));
  }
  // The selection wins over the link when both are present.
  const std::string ask = !selection.empty() ? selection : r.link.value_or("");
  if (!selection.empty() || r.link) {
    separator_if_needed();
    rows.push_back(row("Ask with Kelvarin", "", command::OpenInNewTab{ui::assistant_query_url(ask)}));
  }
  if (r.editable) {
    separator_if_needed();
    rows.push_back(row("Undo", "Ctrl+Z", page_command(0)));
    rows.push_back(row("Redo", "Ctrl+Y", page_command(1)));
    rows.push_back(separator());
    rows.push_back(row("Cut", "Ctrl+X", page_command(2)));
    rows.push_back(row("Copy", "Ctrl+C", page_command(3)));
    rows.push_back(row("Paste", "Ctrl+V", page_command(4)));
    rows.push_back(row("Select all", "Ctrl+A", page_command(5)));
  }
  // This is the exact complement of the groups above, so the list is never empty when the
  // separator below is added.
  if (!r.link && !r.image && selection.empty() && !r.editable) {
    rows.push_back(row("Back", "Alt+\u2190", command::GoBack{}));
    rows.push_back(row("Forward", "Alt+\u2192", command::GoForward{}));
    rows.push_back(row("Reload", "Ctrl+R", command::Reload{}));
    rows.push_back(separator());
    rows.push_back(row("Select all", "Ctrl+A", page_command(5)));
    rows.push_back(copy_row("Copy page address", r.page_address));
    rows.push_back(row("Bookmark this page", "Ctrl+D", command::BookmarkPage{}));
    rows.push_back(separator());
    rows.push_back(row("Zoom in", "Ctrl +", command::ZoomStep{0.1f}));
    rows.push_back(row("Zoom out", "Ctrl \u2212", command::ZoomStep{-0.1f}));
  }
  rows.push_back(separator());
  // A page that already shows source gets no such row, which keeps the prefix from being stacked
  // twice.
  if (!r.page_address.starts_with("view-source:"))
    rows.push_back(row("View page source", "Ctrl+U", command::OpenInNewTab{"view-source:" + r.page_address}));
  rows.push_back(row("Inspect", "F12", command::PageCommand{6, static_cast<float>(r.x), static_cast<float>(r.y)}));
  return rows;
}

// Keeps 8 px between the menu and the window's edges. With the origin at 200, a point at 1000, a
// window 1280 wide and a menu 280 wide, x goes from 1200 to 992. The lower bound is applied last,
// so a menu larger than the window still starts at 8.
ImVec2 context_menu_position(ImVec2 page_origin, ImVec2 point, ImVec2 window_size, ImVec2 menu_size) {
  ImVec2 p(page_origin.x + point.x, page_origin.y + point.y);
  p.x = std::max(std::min(p.x, window_size.x - menu_size.x - 8), 8.0f);
  p.y = std::max(std::min(p.y, window_size.y - menu_size.y - 8), 8.0f);
  return p;
}

bool context_menu_item(ImU32 hover, ImU32 text, std::string_view label, std::string_view shortcut) {
  ui::Translated name = ui::translate(label);
  ui::Response r = ui::interactive_rect(label, ImVec2(kRowWidth, 31), ui::AccessRole::MenuItem, name.view());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (r.hovered) draw->AddRectFilled(r.min, r.max, hover, 9);
  const float cy = (r.min.y + r.max.y) / 2;
  // `label` comes in translated or filled already; paint it as it is.
  ui::paint_translated_text(draw, ImVec2(r.min.x + 13, cy), {ui::HAlign::Left, ui::VAlign::Center}, label, 13.5f, text);
  if (!shortcut.empty())
    ui::paint_translated_text(draw, ImVec2(r.max.x - 13, cy), {ui::HAlign::Right, ui::VAlign::Center}, shortcut, 11.5f,
                              ui::kMutedText);
  return r.clicked;
}

// Draws the rows and reports the choice through its three output parameters; closing the menu and
// writing to the clipboard are left to page_context_menu_host.
void page_context_menu(const PendingContextMenu& request, const ui::ThemeColors& colors,
                       std::vector<UiCommand>& commands, bool& chosen, std::optional<std::string>& clipboard) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
  int index = 0;
  for (ContextMenuRow& r : context_menu_rows(request)) {
    // Two rows can have the same label, such as Copy for a selection inside an editable field, so
    // the row's index keeps their ids apart.
    ImGui::PushID(index++);
    if (r.separator) {
      ImGui::Dummy(ImVec2(kRowWidth, 11));
      const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
      const float y = std::floor((min.y + max.y) / 2) + 0.5f;
      ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x + 10, y), ImVec2(max.x - 10, y), colors.line, 1);
      ImGui::PopID();
      continue;
    }
    // A filled label is looked up by its format, so "{}" texts translate.
    const std::string label =
        r.label_arg.empty() ? r.label : ui::format_text(ui::translate(r.label).view(), {r.label_arg});
    const bool clicked = context_menu_item(colors.hover, colors.text, label, r.shortcut);
    ImGui::PopID();
    // After a choice the remaining rows are still drawn, but a second click in the same frame is
    // ignored.
    if (!clicked || chosen) continue;
    chosen = true;
    if (r.command) commands.push_back(std::move(*r.command));
    if (r.clipboard) clipboard = std::move(r.clipboard);
  }
  ImGui::PopStyleVar();
}

void page_context_menu_host(UiState& ui, const std::optional<PageRect>& page, bool dark_mode,
                            std::vector<UiCommand>& commands) {
  if (!ui.context_menu) return;
  // The menu's point is relative to the page, so without a page rectangle the request is dropped,
  // not kept for later.
  if (!page) {
    ui.context_menu.reset();
    return;
  }
  if (ui::modal_dialog_open()) return;  // it waits behind the dialog
  const ui::ThemeColors colors = ui::theme_colors(dark_mode);
  const ImVec2 window = ImGui::GetIO().DisplaySize;
  // The overlay's size is known only after it is drawn, so placement uses the size measured at the
  // last drawing; a new menu can therefore be clamped by the previous menu's size for one frame.
  const ImVec2 at =
      context_menu_position(ImVec2(page->left, page->top),
                            ImVec2(static_cast<float>(ui.context_menu->x), static_cast<float>(ui.context_menu->y)),
                            window, ui.context_menu_size);
  bool chosen = false;
  std::optional<std::string> clipboard;
  ui::begin_overlay("page-context-menu", at,
                    {ImVec2(6, 6), 15, 1, colors.line, colors.surface, {ImVec2(0, 8), 28, 0, IM_COL32(0, 0, 0, 80)}});
  ui::begin_access_panel("Page menu", at, ImVec2(at.x + ui.context_menu_size.x, at.y + ui.context_menu_size.y));
  page_context_menu(*ui.context_menu, colors, commands, chosen, clipboard);
  ui::end_access_panel();
  const auto [min, max] = ui::end_overlay();
  ui.context_menu_size = ImVec2(max.x - min.x, max.y - min.y);
  bool close = chosen || ui::escape_pressed_this_frame();
  // A press with no position counts as outside and closes the menu too.
  if (auto press = ui::first_press_this_frame(); press && (!press->at || !ui::point_in_rect(*press->at, min, max)))
    close = true;
  if (clipboard) ImGui::SetClipboardText(clipboard->c_str());
  if (close) ui.context_menu.reset();
}

}  // namespace kelvarin::ui
