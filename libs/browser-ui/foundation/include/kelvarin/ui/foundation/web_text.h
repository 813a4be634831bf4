// Texts that come from the web (a page title, an address) drawn like an
// interface text, but shaped whenever they hold a complex script, whatever
// the interface language is. UI thread only.
#pragma once

#include <string_view>

#include <imgui.h>

#include "kelvarin/ui/foundation/i18n.h"

namespace kelvarin::ui {

void paint_web_text(ImDrawList* draw, ImVec2 at, Anchor anchor, std::string_view text, float size, ImU32 colour);

}  // namespace kelvarin::ui
