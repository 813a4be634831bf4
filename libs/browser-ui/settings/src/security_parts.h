#pragma once
// The parts of the security page that have cards of their own: the adult
// keywords, the quarantine list and the recent scans.

#include <string>
#include <vector>

#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/settings/settings_state.h"

namespace kelvarin::ui {

void adult_keywords_card(const ThemeColors& palette, bool& changed, bool& warning, std::vector<std::string>& keywords,
                         std::string& input);
void quarantine_section(const ThemeColors& palette, const std::vector<shield::QuarantineEntry>& entries,
                        std::vector<ui::UiCommand>& commands);
void recent_scans_section(const ThemeColors& palette, const std::vector<ui::ScanLogEntry>& log);

}  // namespace kelvarin::ui
