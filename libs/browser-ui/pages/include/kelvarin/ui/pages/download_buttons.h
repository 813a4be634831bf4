// The buttons a download offers in its state, one table for the downloads
// pop-up and the downloads page; the page adds the ways to remove it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvarin/downloads/records.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

// The Shield's word on a finished file: its text and 0 scanning, 1 clean,
// 2 warning, 3 danger; absent while no scan was made.
using ScanState = std::optional<std::pair<std::string, std::uint8_t>>;
// The frame's scan states by download id.
using ScanStates = std::map<std::uint64_t, std::pair<std::string, std::uint8_t>>;
ScanState scan_state_of(const ScanStates& states, std::uint64_t id);

// Completed, failed or cancelled: what "Clear finished" takes away.
bool download_finished(downloads::JobState state);

enum class DownloadButtonPlace : std::uint8_t { Popup, Page };

struct DownloadButton {
  std::string_view label;
  ChipStyle style;
  ui::DownloadAction action;
};

// The buttons left to right. "Open" shows only for a finished file that is
// no program and that no scan holds back: not while the scan still runs,
// and not after a warning.
std::vector<DownloadButton> download_buttons(const downloads::JobSnapshot& job, const ScanState& scan,
                                             DownloadButtonPlace place);

}  // namespace kelvarin::ui
