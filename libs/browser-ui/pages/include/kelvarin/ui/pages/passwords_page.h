// The passwords page's plain parts: the shown site of an origin, the add
// form's check, and the wiping of the password the form held.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "kelvarin/ui/foundation/ui_command.h"

namespace kelvarin::ui {

// The origin after "://", or the whole origin.
std::string_view password_display_site(std::string_view origin);

// "Verify and save": the command for the form's fields, or none when the
// site is not an http or https address with a host or the password is
// empty. The password is copied out of the buffer; the caller wipes it.
std::optional<ui::command::SavePassword> password_save_command(std::string_view site, std::string_view user,
                                                               std::string_view password);

// Zeroes the buffer, and the toolkit's own copy of a text field's content
// while that field is being edited.
void wipe_password_buffer(std::array<char, 256>& buffer, ImGuiID field);

}  // namespace kelvarin::ui
