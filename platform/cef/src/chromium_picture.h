// Pictures fetched for the browser (favicons and other images): every
// format a site may serve as an icon, and the choice of size it asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chromium_image.h"

namespace kelvarin::cef {

// PNG, JPEG, GIF (first frame), BMP and WebP give one picture; an ICO file
// gives each entry it can read, PNG and BMP entries alike. Empty when
// nothing can be read.
std::vector<BgraImage> decode_pictures(const uint8_t* data, size_t size);

// The largest picture no wider and no taller than max_size (0: no limit);
// when every one is larger, the smallest scaled down to fit max_size.
std::optional<BgraImage> choose_picture(std::vector<BgraImage> pictures, uint32_t max_size);

}  // namespace kelvarin::cef
