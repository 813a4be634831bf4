// The floating dialog that shows the profile's status line until the user
// dismisses it with OK, Escape or Enter.
#pragma once

#include <string_view>

#include "kelvarin/core/profile.h"
#include "kelvarin/ui/internal_page.h"

namespace kelvarin::ui {

// Whether a status sentence reports a success: it names something saved,
// imported or exported (any letter case), and says nothing failed. A
// failure that mentions saving ("Icons cannot be saved ...") is none.
bool message_reports_success(std::string_view message);

// The content: the mark (tick or "i"), "Kelvarin" and the message, and OK,
// which sets `dismiss`.
void message_dialog(float min_width, const PagePalette& palette, bool success, std::string_view message, bool& dismiss);

// The window's part, every frame: while the status line holds a text, the
// panel near the bottom of the window; a dismissal empties the line.
void draw_message_dialog_panel(core::Profile& profile);

}  // namespace kelvarin::ui
