/*
 * Turns fetched image bytes into BGRA pictures and picks the one that suits a requested size. The
 * leading bytes choose the route: an icon or cursor directory is walked entry by entry, a
 * RIFF/WEBP container goes to libwebp, and the rest is left to decode_image. Failure to decode
 * shows up as an empty list or nullopt. Pictures built here hold four bytes per pixel with no
 * padding between rows, which the alpha indexing and the resize rely on.
 */
#include "chromium_picture.h"

#include <stb/stb_image_resize.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>

namespace kelvarin::cef {
namespace {

// The top byte is widened to unsigned first, because a value of 0x80 or more shifted by 24 would
// not fit in an int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::optional<BgraImage> decode_webp(const uint8_t* data, size_t size) {
  int w = 0, h = 0;
  if (!WebPGetInfo(data, size, &w, &h) || w <= 0 || h <= 0) return std::nullopt;
  uint8_t* px = WebPDecodeBGRA(data, size, &w, &h);
  if (!px) return std::nullopt;
  // libwebp owns px, so the pixels are copied before WebPFree releases them.
  BgraImage out{w, h, std::vector<uint8_t>(px, px + static_cast<size_t>(w) * h * 4)};
  WebPFree(px);
  return out;
}

// A BMP entry of an icon: a DIB whose height counts the colour rows and the
// 1-bit transparency mask that follows them.
std::optional<BgraImage> decode_icon_dib(const uint8_t* d, size_t size) {
  if (size < 40) return std::nullopt;
  uint32_t header = le32(d);
  int32_t width = static_cast<int32_t>(le32(d + 4));
  int32_t height2 = static_cast<int32_t>(le32(d + 8));
  uint16_t bpp = le16(d + 14);
  uint32_t compression = le32(d + 16);
  uint32_t used = le32(d + 32);
  if (header < 40 || header > size || width <= 0 || width > 1024 || height2 == 0) return std::nullopt;
  int height = std::abs(height2) / 2;
  if (height <= 0 || height > 1024) return std::nullopt;
  if (compression != 0 && !(compression == 3 && bpp == 32)) return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
  // A zero count means a full palette: 16 colours at 4 bits per pixel.
  size_t colours = bpp <= 8 ? (used ? used : (1u << bpp)) : 0;
  if (colours > 256) return std::nullopt;
  // With a plain 40-byte header, compression 3 puts three 4-byte channel masks ahead of the
  // pixels.
  size_t palette_at = header + (compression == 3 && header == 40 ? 12 : 0);
  size_t pixels_at = palette_at + colours * 4;
  // Rows are padded to 4 bytes: 17 pixels at 24 bits take 51 bytes, stored as 52.
  size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
  size_t mask_stride = ((static_cast<size_t>(width) + 31) / 32) * 4;
  size_t mask_at = pixels_at + stride * height;
  // Missing colour rows reject the entry, while a missing mask only leaves it uncut.
  if (mask_at > size) return std::nullopt;
  bool has_mask = mask_at + mask_stride * height <= size;
  BgraImage out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  bool any_alpha = false;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = d + pixels_at + stride * (height - 1 - y);  // rows are stored bottom up
    uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, dst += 4) {
      if (bpp == 32) {
        std::memcpy(dst, row + x * 4, 4);
        any_alpha = any_alpha || dst[3] != 0;
      } else if (bpp == 24) {
        std::memcpy(dst, row + x * 3, 3);
        dst[3] = 255;
      } else {
        size_t bit = static_cast<size_t>(x) * bpp;
        // Pixels are packed from the high bits down: at 4 bits, x = 2 reads the upper half of
        // row[1] and x = 3 the lower half.
        unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // A shortened palette may have fewer entries than the index can express, so such indices
        // fall back to entry 0.
        if (index >= colours) index = 0;
        std::memcpy(dst, d + palette_at + index * 4, 3);
        dst[3] = 255;
      }
    }
  }
  // 32-bit entries carry their own alpha; the others (and 32-bit ones with
  // an empty alpha channel) are cut out by the mask.
  if (bpp == 32 && !any_alpha)
    for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  if (has_mask && (bpp != 32 || !any_alpha))
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = d + mask_at + mask_stride * (height - 1 - y);
      for (int x = 0; x < width; ++x)
        if ((row[x / 8] >> (7 - x % 8)) & 1) out.pixels[(static_cast<size_t>(y) * width + x) * 4 + 3] = 0;
    }
  return out;
}

// Reads 16-byte directory entries after the 6-byte header, which the caller has checked is
// present. A truncated directory ends the loop, and a bad entry is skipped without losing the
// others.
std::vector<BgraImage> decode_icon(const uint8_t* data, size_t size) {
  std::vector<BgraImage> out;
  size_t count = le16(data + 4);
  for (size_t i = 0; i < count && 6 + 16 * (i + 1) <= size; ++i) {
    const uint8_t* e = data + 6 + 16 * i;
    uint32_t len = le32(e + 8), off = le32(e + 12);
    // Subtracting off from size, once off is known to be smaller, avoids a sum that could wrap.
    // The minimum length also covers the 4-byte signature comparison.
    if (off >= size || len > size - off || len < 8) continue;
    static const uint8_t png[] = {0x89, 'P', 'N', 'G'};
    std::optional<BgraImage> picture =
        std::memcmp(data + off, png, 4) == 0 ? decode_image(data + off, len) : decode_icon_dib(data + off, len);
    if (picture) out.push_back(std::move(*picture));
  }
  return out;
}

}  // namespace

std::vector<BgraImage> decode_pictures(const uint8_t* data, size_t size) {
  std::vector<BgraImage> out;
  if (!data || size < 6) return out;
  // Icons and cursors: reserved 0, type 1 or 2, at least one entry.
  if (data[0] == 0 && data[1] == 0 && (data[2] == 1 || data[2] == 2) && data[3] == 0 && le16(data + 4) > 0)
    return decode_icon(data, size);
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
    if (auto p = decode_webp(data, size)) out.push_back(std::move(*p));
    return out;
  }
  if (auto p = decode_image(data, size)) out.push_back(std::move(*p));
  return out;
}

std::optional<BgraImage> choose_picture(std::vector<BgraImage> pictures, uint32_t max_size) {
  if (pictures.empty()) return std::nullopt;
  auto side = [](const BgraImage& p) { return static_cast<uint32_t>(std::max(p.width, p.height)); };
  // Ties keep the earlier picture. With sides 16, 48 and 32 and a limit of 32, best ends on the
  // third.
  std::optional<size_t> best, smallest;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (!smallest || side(pictures[i]) < side(pictures[*smallest])) smallest = i;
    if (max_size && side(pictures[i]) > max_size) continue;
    if (!best || side(pictures[i]) > side(pictures[*best])) best = i;
  }
  if (best) return std::move(pictures[*best]);
  BgraImage& src = pictures[*smallest];
  // Reached only with a nonzero max_size that every picture exceeds, so f is below 1.
  double f = static_cast<double>(max_size) / side(src);
  // Rounds to nearest but never to zero: 256x100 limited to 48 gives 48x19.
  int w = std::max(1, static_cast<int>(src.width * f + 0.5)), h = std::max(1, static_cast<int>(src.height * f + 0.5));
  BgraImage out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  // The zero strides tell stb that the rows are tightly packed.
  if (!stbir_resize_uint8(src.pixels.data(), src.width, src.height, 0, out.pixels.data(), w, h, 0, 4))
    return std::nullopt;
  return out;
}

}  // namespace kelvarin::cef
