#pragma once

// Small pictures in every format the shortcut icons read, made in the test
// with the encoders of stb and libwebp, plus GIF, ICO and DIB writers of
// our own (stb writes neither).

#include <cstdint>
#include <string>
#include <vector>

#include "kelvarin/core/shortcut_icons.h"

namespace kelvarin::core::testing {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

RgbaPicture solid(std::uint32_t width, std::uint32_t height, Rgba colour);

std::string png_bytes(const RgbaPicture& picture);
std::string jpeg_bytes(const RgbaPicture& picture);  // quality 95
std::string bmp_bytes(const RgbaPicture& picture);   // 32-bit with alpha
std::string webp_bytes(const RgbaPicture& picture);  // lossless
// One frame of `width` x `height` in one colour; the logical screen may be
// declared larger than the frame.
std::string gif_bytes(std::uint32_t width, std::uint32_t height, Rgba colour, std::uint32_t screen_width = 0,
                      std::uint32_t screen_height = 0);
// A PNG whose header declares the size but whose data is tiny.
std::string png_header_only(std::uint32_t width, std::uint32_t height);
// An RGBA PNG of 8 bits per channel whose image data inflates to
// `raw_bytes` zero bytes (each row: filter "none", transparent black), in
// IDAT chunks of at most 65536 bytes; `interlaced` declares Adam7.
std::string png_with_raw_zeros(std::uint32_t width, std::uint32_t height, bool interlaced, std::uint64_t raw_bytes);

// One ICO entry: a PNG or a bitmap (DIB) with its mask.
struct IcoEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bpp = 32;
  std::string data{};
};
// A bitmap entry of 24 or 32 bits; `masked` pixels (x, y) get their bit set
// in the transparency mask.
std::string dib_bytes(const RgbaPicture& picture, int bpp, const std::vector<std::pair<int, int>>& masked);
std::string ico_bytes(const std::vector<IcoEntry>& entries);

}  // namespace kelvarin::core::testing
