#pragma once

// Picture decoding and PNG writing for the shortcut icons: stb for PNG,
// JPEG, GIF and BMP, libwebp for WebP, and our own reader of the ICO
// container whose entries are PNG or BMP pictures.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/core/shortcut_icons.h"

namespace kelvarin::core::detail {

enum class ImageFormat { Png, Jpeg, Gif, WebP, Ico, Bmp };

// What a picture may declare before it is decoded: a small file can ask for
// gigabytes of pixels.
struct ImageLimits {
  std::uint32_t max_side = 0;
  std::uint64_t max_pixels = 0;
};

std::optional<ImageFormat> format_by_signature(std::string_view bytes);
// By the file name's extension, compared without regard to case.
std::optional<ImageFormat> format_by_extension(const std::filesystem::path& file);

// Decodes `bytes` as `format` (content of another format fails) into RGBA.
// None for damaged content or declared dimensions beyond `limits`.
std::optional<RgbaPicture> decode_image(std::string_view bytes, ImageFormat format, const ImageLimits& limits);

// An 8-bit RGBA PNG file.
std::optional<std::string> encode_png(const RgbaPicture& picture);

}  // namespace kelvarin::core::detail
