// Decoding the pictures Chromium sends (screencast frames, screenshots,
// downloaded images) into BGRA rows for the browser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::cef {

struct BgraImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, rows top to bottom
};

// JPEG (libjpeg-turbo straight to BGRA) or PNG/GIF/BMP (stb), chosen by the
// bytes; nullopt for anything it cannot read.
std::optional<BgraImage> decode_image(const uint8_t* data, size_t size);

// Standard base64 with optional padding; nullopt on a bad character.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text);
std::string encode_base64(const uint8_t* data, size_t size);

// Brings a picture of the view's shape to exactly width x height; false for
// another shape (a frame from before a resize, to be dropped).
bool fit_image(BgraImage& image, int width, int height);

}  // namespace kelvarin::cef
