// The downloads page's texts and buttons, as plain functions of one
// download's snapshot and its scan state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "kelvarin/downloads/records.h"
#include "kelvarin/ui/pages/download_buttons.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

// "1023 B", "1.5 KB", "1.0 MB" ... "TB" at most.
std::string byte_size_text(std::uint64_t bytes);
// "59 s left", "1 min left", "1 h 1 min left".
std::string time_left_text(std::uint64_t seconds);

struct StateWord {
  std::string_view word;
  ImU32 colour;
};
StateWord download_state_word(downloads::JobState state);
std::string download_status_line(const downloads::JobSnapshot& job);
// The bar's share: 1 when done, else received / total (at most 1) when the
// total is known, else 0.
float download_fraction(const downloads::JobSnapshot& job);

// The scan line of a finished download (text and colour), if it has one.
std::optional<std::pair<std::string, ImU32>> download_scan_line(const downloads::JobSnapshot& job,
                                                                const ScanState& scan);

// The start command for the typed address, none when it is blank.
std::optional<ui::DownloadAction> download_start_action(std::string_view typed, std::uint32_t connections);

}  // namespace kelvarin::ui
