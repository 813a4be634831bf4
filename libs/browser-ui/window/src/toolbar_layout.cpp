// Toolbar and address bar arithmetic (see toolbar_layout.h).
#include "kelvarin/ui/window/toolbar_layout.h"

#include <algorithm>

#include "kelvarin/ui/window/window_layout.h"

namespace kelvarin::ui {

// Splits the toolbar's row between the address field and its neighbours, and picks which
// extensions get a button. With 1000 px available, two extensions and no spam label, the address
// gets 1000 - 220 - 72 = 708 px. The count is capped at the same limit toolbar_extensions uses.
float address_width(float available, std::size_t extension_buttons, bool spam) {
  const float buttons = static_cast<float>(std::min(extension_buttons, kMaxExtensionButtons));
  return std::max(available - 220.0f - 36.0f * buttons - (spam ? kSpamLabelReserve : 0.0f), 100.0f);
}

float address_field_width(float w, bool key_button) {
  return std::max(w - 112.0f - (key_button ? kKeyButtonReserve : 0.0f), 40.0f);
}

// The flag drops as soon as the typed text differs from the active address, because the verdict
// belongs to the open page.
bool address_spam_flag(const std::optional<privacy::SpamVerdict>& verdict, std::string_view address_text,
                       std::string_view active_address) {
  return verdict && verdict->state == privacy::SpamState::Spam && address_text == active_address;
}

std::string extension_badge(std::string_view name) { return name.empty() ? "E" : first_character_upper(name); }

std::string_view sidebar_toggle_tooltip(bool sidebar_shown) {
  return sidebar_shown ? "Hide sidebar (Ctrl+Shift+B)" : "Show sidebar (Ctrl+Shift+B)";
}

}  // namespace kelvarin::ui

namespace kelvarin::ui {

// The pointers lead into the installed list, so they hold only while it is unchanged. Disabled or
// stopped extensions do not use up the limit.
std::vector<const InstalledExtension*> toolbar_extensions(const std::vector<InstalledExtension>& installed) {
  std::vector<const InstalledExtension*> shown;
  for (const InstalledExtension& e : installed) {
    if (shown.size() == ui::kMaxExtensionButtons) break;
    if (e.enabled && !e.not_running) shown.push_back(&e);
  }
  return shown;
}

}  // namespace kelvarin::ui
