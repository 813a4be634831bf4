#pragma once
// The page's context menu, drawn by the window over the page: the rows for
// what lies under the pointer, where the menu opens, and its host, which
// shows the waiting request and closes it. A row pushes one command, or
// copies an address to the clipboard. UI thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/window/window_state.h"

namespace kelvarin::ui {

struct ContextMenuRow {
  bool separator = false;
  std::string label;  // English; a "{}" in it takes `label_arg`
  std::string label_arg;
  std::string shortcut;  // shown only; the menu listens to no keys
  std::optional<UiCommand> command;
  std::optional<std::string> clipboard;
};

// The rows for a request, top to bottom, separators included.
std::vector<ContextMenuRow> context_menu_rows(const PendingContextMenu& request);

// The first `count` code points of a UTF-8 text.
std::string leading_code_points(std::string_view text, std::size_t count);

// The menu's top-left corner: the point in the page, lowered so the menu
// ends 8 px inside the window, then raised to at least (8, 8).
ImVec2 context_menu_position(ImVec2 page_origin, ImVec2 point, ImVec2 window_size, ImVec2 menu_size);

// One 268 x 31 row; true when clicked.
bool context_menu_item(ImU32 hover, ImU32 text, std::string_view label, std::string_view shortcut);

// The menu body: draws the rows, and for a clicked row pushes its command
// or sets `clipboard`, and sets `chosen`.
void page_context_menu(const PendingContextMenu& request, const ui::ThemeColors& colors,
                       std::vector<UiCommand>& commands, bool& chosen, std::optional<std::string>& clipboard);

// The host, after the content area: shows the waiting menu over the page
// (or drops it when no page is shown) and closes it on a choice, a press
// outside it or Escape.
void page_context_menu_host(UiState& ui, const std::optional<PageRect>& page, bool dark_mode,
                            std::vector<UiCommand>& commands);

}  // namespace kelvarin::ui
