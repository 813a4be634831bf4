// Pictures for the home page: decoding JPEG (libjpeg-turbo), PNG (libpng),
// WebP (libwebp), GIF (giflib) and BMP, scaling with a triangle filter, and
// writing the baseline JPEG the own background is kept as. Pure functions,
// safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::ui {

// 8-bit RGBA with straight alpha, rows from the top.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class PictureFormat : std::uint8_t { Jpeg, Png, WebP, Gif, Bmp };

// By the extension, without regard to case: jpg, jpeg, png, webp, gif, bmp.
std::optional<PictureFormat> picture_format_by_extension(const std::filesystem::path& file);
// By the first bytes of the content.
std::optional<PictureFormat> picture_format_by_content(std::string_view bytes);

// The default ceiling on decoded pixels (bytes of RGBA).
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

// Decodes the whole picture as the given format (other content fails). The
// size is read from the header first and refused when its RGBA pixels
// would pass `max_bytes`. A GIF gives its first frame.
std::expected<RgbaImage, std::string> decode_picture(std::string_view bytes, PictureFormat format,
                                                     std::uint64_t max_bytes = kMaxDecodedBytes);

struct JpegInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  bool progressive = false;
};
// The JPEG header only (no pixels are decoded); none for other content.
std::optional<JpegInfo> read_jpeg_info(std::string_view bytes);

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};
// The size that fits within the bounds with the aspect kept (rounded, at
// least 1); a picture within both bounds keeps its size (never enlarged).
PictureSize fit_within(PictureSize size, PictureSize bounds);

// The JPEG decoder scales in its DCT by n/8 (n from 1 to 8), a side
// becoming ceil(side * n / 8): the smallest n whose output is still at
// least `at_least` on both sides, 8 when none smaller is.
int jpeg_scale_eighths(PictureSize full, PictureSize at_least);

// As decode_picture for a JPEG, at the scale jpeg_scale_eighths chooses for
// the header's size: a large photograph shrunk in the decoder costs a
// fraction of the full decode and of its memory. The limit counts the
// full size's pixels, as the full decode does.
std::expected<RgbaImage, std::string> decode_jpeg_at_least(std::string_view bytes, PictureSize at_least,
                                                           std::uint64_t max_bytes = kMaxDecodedBytes);

// Resamples to the size with a triangle (linear) filter, widened when
// shrinking so every source pixel counts.
RgbaImage scale_triangle(const RgbaImage& image, PictureSize size);

// A baseline JPEG with a JFIF header, three components sampled 1 x 1, the
// standard tables scaled for `quality`, the standard Huffman tables; alpha
// is dropped (not blended). The error is the encoder's text.
std::expected<std::string, std::string> encode_baseline_jpeg(const RgbaImage& image, int quality);

}  // namespace kelvarin::ui
