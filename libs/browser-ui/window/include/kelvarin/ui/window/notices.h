#pragma once
// Small overlays over the panels: the notice pill (the application core's
// short-lived notice) and the Ask bubble under the text selected in the
// page; and the step that turns a bookmark import's result into the status
// line, which the message dialog shows. UI thread only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

// The status sentence for an import's outcome.
std::string bookmark_import_sentence(const BookmarkImportResult& result);
// Takes the import slot's result, if any, into the status line; true when
// bookmarks were stored (a success, shown with the tick).
bool take_bookmark_import(BookmarkImportSlot& slot, std::optional<std::string>& status_line);

// The status message's tick: only for the sentence the dispatcher reported
// as a success, whatever words it holds.
bool status_shows_tick(const UiState& ui, std::string_view status_line);

// The bubble's top-left corner for a selection point, `width` wide and 34
// high, kept 6 px inside the page; absent when the page is too small to
// hold it there.
std::optional<ImVec2> ask_bubble_position(const PageRect& page, ImVec2 point, float width);
float ask_bubble_width(float label_width);

// Over a page the pill stands above the band where the engine shows the
// address of the link under the pointer.
inline constexpr float kPageLinkTextBand = 30;
void notice_pill(std::string_view notice, bool dark_mode, float lift = 0);
void ask_bubble(UiState& ui, const std::optional<PageRect>& page, std::vector<UiCommand>& commands);

// The window body's call after the content area: the pill (lifted over a
// page), the import result and the status message.
void notices_after_content(UiState& ui, const WindowInput& in, bool page_shown = false);

}  // namespace kelvarin::ui
