// The mark that tells a tab's own drawing on the shared window from the tab
// before's: the tab brought to the front draws a small square of a colour
// of that switch's own in its page's top left corner (through the
// protocol's overlay, which the page's document never sees), and the
// window's pictures are that tab's from the first one that shows it. No
// picture with the mark is handed on: it is taken off at once, and the
// first picture without it is the tab's first.
//
// Threads: the functions here are pure; Core's calls that draw the mark and
// take it off are made under shared_mu, from any thread.
#pragma once

#include <cstdint>

#include "chromium_window_frames.h"

namespace kelvarin::cef::chromium {

// The square's side in CSS pixels: a few device pixels at the smallest zoom.
inline constexpr int kFrontMarkSide = 16;

// The mark of the `turn`th switch, as 0xRRGGBB: far from the marks of the
// switches just before and after it, which a window lagging behind a quick
// run of switches may still show.
uint32_t front_mark_colour(uint64_t turn);

// Whether the picture's top left corner shows the mark (give or take a
// step of colour conversion).
bool shows_front_mark(const WindowPicture& picture, uint32_t colour);

}  // namespace kelvarin::cef::chromium
