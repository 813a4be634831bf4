// The content of the floating dialog that shows the profile's status line
// (the window's status message hosts it): the mark, the text, and OK.
#pragma once

#include <string_view>

#include "kelvarin/core/profile.h"
#include "kelvarin/ui/pages/internal_page.h"

namespace kelvarin::ui {

// The mark (the tick for a reported success, else "i"), "Kelvarin" and the
// message, and OK, which sets `dismiss`.
void message_dialog(float min_width, const PagePalette& palette, bool success, std::string_view message, bool& dismiss);

}  // namespace kelvarin::ui
