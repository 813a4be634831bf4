// The window body's seam for internal pages: which addresses the content
// area draws itself, and the drawing of them inside the page area.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kelvarin/core/profile.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/window/window_state.h"

namespace kelvarin::ui {

struct WindowInput;

// kelvarin:// addresses but the games page and the viewers.
bool content_area_handles(std::string_view address);

// Draws the page of the address into the current window (the page area).
void draw_content_page(UiState& ui, core::Profile& profile, std::string_view address, std::uint64_t blocked_requests,
                       std::vector<UiCommand>& commands, const WindowInput* window = nullptr);

}  // namespace kelvarin::ui
