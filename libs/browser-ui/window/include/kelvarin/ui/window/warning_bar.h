#pragma once
// The card over the page's top-left corner that announces the Shield's
// warning about the page of the tab in front, with its reasons and three
// ways out: leave the page, dismiss the warning, open the settings.
// UI thread only.

#include <optional>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/window/window_state.h"

namespace kelvarin::ui {

// Magenta for adult content, red for danger, amber for a warning.
ImU32 warning_accent(shield::WarningLevel level, bool adult);
// The card's content width for a page this wide: 60 less, within 300..760.
float warning_content_width(float page_width);
// The warning to show: the active tab's, when a page is shown.
const ContentWarning* shown_warning(const UiState& ui, std::uint64_t active_tab, bool page_shown);

void page_warning_bar(const PageRect& page, ImU32 accent, const ContentWarning& warning, const ui::ThemeColors& colors,
                      std::vector<UiCommand>& commands);

// The host, after the content area.
void page_warning_host(const UiState& ui, const std::optional<PageRect>& page, std::uint64_t active_tab, bool dark_mode,
                       std::vector<UiCommand>& commands);

}  // namespace kelvarin::ui
