#pragma once
// Rows of a label and controls at its end, as a right-to-left interface
// reads them: mirrored, the controls at the left and the label at the
// right, each in room of its own so text never runs under a button.

#include <functional>
#include <vector>

namespace kelvarin::ui {

// True while the interface language reads right to left (Urdu).
bool interface_right_to_left();

// Screen x of the label's room and of the control in a row `width` wide from
// `left`, the control `control_width` wide at the row's far end.
struct EndControlRow {
  float label_left = 0, label_right = 0;
  float control_left = 0;
};
EndControlRow end_control_row(float left, float width, float control_width, bool right_to_left, float gap = 8);

// Runs `label` with the cursor at (left, y) and the text wrapping at
// `right`, so a right-to-left label ends at `right` instead of at the row's end.
void label_within(float left, float right, float y, const std::function<void()>& label);

// Left edges of items of the given widths in one row from `left`, `gap`
// apart, in reading order; mirrored, the first item is at the right end of
// `width`. Gaps shrink (down to 0) before the items leave the row.
std::vector<float> row_item_lefts(float left, float width, const std::vector<float>& widths, float gap,
                                  bool right_to_left);

}  // namespace kelvarin::ui
