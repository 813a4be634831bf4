// The home page's shortcuts as the window holds them: one icon fetch per
// address and window on a worker, the textures made from the results, and
// the floating editor that adds a named https shortcut to the settings.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "kelvarin/core/profile.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/pages/pages_state.h"

namespace kelvarin::ui {

inline constexpr std::size_t kMaxShortcuts = 12;
inline constexpr std::size_t kShortcutNameLength = 30;  // Unicode scalar values

// Takes the finished fetches into textures, starts the address's fetch the
// first time the window asks for it, and returns its texture, if any. UI
// thread, every frame, for every shortcut drawn.
std::optional<ImTextureID> refresh_shortcut_icons(ui::PagesState& ui, const core::Profile& profile,
                                                  std::string_view address);

// The worker body: asks the icon store and appends one result, then asks
// for a repaint.
void fetch_shortcut_icon_job(std::string address, std::optional<std::filesystem::path> icon_folder, bool auto_icons,
                             std::shared_ptr<ui::ShortcutIconResults> results);

// The address a shortcut would be saved with: address-bar input resolved,
// kept only when it is an acceptable https address.
std::optional<std::string> shortcut_address(std::string_view typed);
// The first 30 characters of the name as typed.
std::string shortcut_name(std::string_view typed);

// "Save shortcut": true when a shortcut was added (the editor then closes).
// A blank name or a full list does nothing; a refused address puts its
// sentence into the status line.
bool save_shortcut(core::Profile& profile, std::string& name_text, std::string& address_text);

// The editor's body inside the window's frame.
void shortcut_editor(float width, const PagePalette& palette, std::string& name_text, std::string& address_text,
                     bool& close, core::Profile& profile);

}  // namespace kelvarin::ui
