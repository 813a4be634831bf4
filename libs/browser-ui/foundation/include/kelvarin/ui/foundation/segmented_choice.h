#pragma once
// The segmented choice: a pill of one to five labelled segments with the
// selected one painted in the brand gradient. Settings cards and the print
// dialog's form use it for their rows of options.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

// Segment widths: each translated label at 12.5 points plus 26.
std::vector<float> segment_widths(std::span<const std::string_view> labels);

// Draws the bar at the cursor and returns the segment clicked this frame
// (also when it was already selected). A `selected` past the last segment
// highlights none.
std::optional<std::size_t> segmented_choice(const ThemeColors& palette, std::span<const std::string_view> labels,
                                            std::size_t selected);

}  // namespace kelvarin::ui
