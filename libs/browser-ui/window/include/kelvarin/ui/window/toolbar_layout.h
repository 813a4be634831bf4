// The toolbar's and the address bar's arithmetic, apart from drawing so it
// can be checked value by value: the address width, the field inside it,
// the spam flag, which extensions get a button and what a button without
// an icon shows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/privacy/spam_check.h"
#include "kelvarin/ui/window/window_state.h"

namespace kelvarin::ui {

// The toolbar has room for this many extension buttons; the rest are
// reached from the extensions page.
inline constexpr std::size_t kMaxExtensionButtons = 6;
// Space kept in the address bar for each optional control beside the field.
inline constexpr float kSpamLabelWidth = 118.0f;
inline constexpr float kSpamLabelReserve = 128.0f;
inline constexpr float kKeyButtonReserve = 40.0f;

// The address bar's inner width, from the row's width left after Home: the
// controls right of it take 220 px, each extension button 36 and the spam
// label 128; never below 100.
float address_width(float available, std::size_t extension_buttons, bool spam);
// The text field inside an address bar of inner width `w`: the search icon
// and the dashboard and star buttons take 112 px, the key button (on a
// sign-in page) 40 more; never below 40.
float address_field_width(float w, bool key_button);
// The spam label shows while the page's own address is in the field and
// the spam check called it spam; typing hides it.
bool address_spam_flag(const std::optional<privacy::SpamVerdict>& verdict, std::string_view address_text,
                       std::string_view active_address);
// What an extension button without an icon shows: the name's first
// character upper-cased, "E" for an empty name.
std::string extension_badge(std::string_view name);
std::string_view sidebar_toggle_tooltip(bool sidebar_shown);

}  // namespace kelvarin::ui

namespace kelvarin::ui {

// The extensions with a toolbar button: the first six enabled ones, in the
// store's order.
std::vector<const InstalledExtension*> toolbar_extensions(const std::vector<InstalledExtension>& installed);

}  // namespace kelvarin::ui
