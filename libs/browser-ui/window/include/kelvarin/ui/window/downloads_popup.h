#pragma once
// The toolbar's Downloads button with its progress ring, and the pop-up it
// opens: one card per recent download with its progress, status line and
// the buttons that fit its state, "Clear finished" and the way to the full
// downloads page. Every button pushes a command. UI thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/downloads/records.h"
#include "kelvarin/ui/pages/download_buttons.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/window/window_state.h"

namespace kelvarin::ui {

// "59 s left", "1 min left", "1 h 1 min left" (translated).
std::string format_time_left(std::uint64_t seconds);
// The card's status line for the download's state (translated).
std::string popup_download_status_line(const downloads::JobSnapshot& job);
// Received over total, at most 1; 0 without a known, non-zero total.
float popup_download_fraction(const downloads::JobSnapshot& job);

// The ring's share over the running downloads: absent when none runs.
std::optional<float> downloads_ring_progress(std::span<const downloads::JobSnapshot> list);
// The newest downloads first, at most `limit`.
std::vector<downloads::JobSnapshot> newest_downloads(std::span<const downloads::JobSnapshot> list,
                                                     std::size_t limit = 30);

// One card: name, progress strip, status line, buttons.
void popup_download_card(const downloads::JobSnapshot& job, const ui::ScanState& scan, const ui::ThemeColors& colors,
                         std::vector<UiCommand>& commands);

// The pop-up's body, `width` wide with the frame's margins.
void downloads_popup(float width, const ui::ThemeColors& colors, std::span<const downloads::JobSnapshot> list,
                     const ui::ScanStates& scans, std::vector<UiCommand>& commands, bool& chosen);

// The Downloads button in the toolbar row, its ring and its pop-up.
void downloads_button(UiState& ui, bool dark_mode, std::vector<UiCommand>& commands);

}  // namespace kelvarin::ui
