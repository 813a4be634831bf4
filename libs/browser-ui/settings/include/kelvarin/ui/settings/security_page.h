#pragma once
// The security page (kelvarin://security): the Shield's summary, its
// switches, the adult-content keywords, the threat lists, the quarantine and
// the recent scans. It reads the Shield snapshot in the settings state, edits
// Settings (saving in the frame of a change) and pushes commands. UI thread.

#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/core/profile.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/settings/settings_state.h"

namespace kelvarin::ui {

void draw_security_page(ui::SettingsState& ui, core::Profile& profile, std::vector<ui::UiCommand>& commands);

// The summary's title for the snapshot.
std::string_view shield_summary_title(const ui::ShieldSnapshot& snapshot);

// "Add" on the keyword field: true when a keyword was added (the field is
// emptied for an added, a repeated or an over-the-limit keyword).
bool add_adult_keyword_text(std::string& field, std::vector<std::string>& keywords);
inline constexpr std::size_t kMaxAdultKeywords = 200;
inline constexpr std::size_t kMaxAdultKeywordCharacters = 100;

}  // namespace kelvarin::ui

namespace kelvarin::ui {
// The security page's body in the internal page frame.
void draw_security_body(PageContext& page);
}  // namespace kelvarin::ui
