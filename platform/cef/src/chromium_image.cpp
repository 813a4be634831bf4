/*
 * Turns compressed picture bytes into tightly packed BGRA rows and resamples them to a wanted
 * size, with base64 conversion alongside for pictures carried as text. The first two bytes decide
 * the path: the JPEG marker goes to libjpeg, the rest to stb, and both end in the same pixel
 * layout, which the resampling relies on. Failure comes back as an empty optional or false, and no
 * state is kept between calls.
 */
#include "chromium_image.h"

#include <jpeglib.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kelvarin::cef {
namespace {

// The manager stays the first member, so the error hook can cast libjpeg's pointer to it back to
// the whole struct and find the jump target.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

std::optional<BgraImage> decode_jpeg(const uint8_t* data, size_t size) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.mgr);
  // libjpeg's own handler ends the process and this hook must not return, so it jumps back into
  // decode_jpeg.
  error.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
  error.mgr.output_message = [](j_common_ptr) {};
  BgraImage out;
  // Set before the decompressor is created, since creating it can already fail; the zeroed info
  // makes destroying it valid even then.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  // Must follow the header read, which resets the output settings to defaults, and precede the
  // start, which fixes them.
  info.out_color_space = JCS_EXT_BGRA;
  info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<size_t>(info.output_scanline) * out.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

std::optional<BgraImage> decode_stb(const uint8_t* data, size_t size) {
  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &n, 4);
  if (!px) return std::nullopt;
  BgraImage out;
  out.width = w;
  out.height = h;
  out.pixels.assign(px, px + static_cast<size_t>(w) * h * 4);
  stbi_image_free(px);
  for (size_t i = 0; i + 3 < out.pixels.size(); i += 4) std::swap(out.pixels[i], out.pixels[i + 2]);
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<BgraImage> decode_image(const uint8_t* data, size_t size) {
  // Four bytes cover the marker test below; the upper limit keeps the size within stb's int.
  if (!data || size < 4 || size > (1u << 30)) return std::nullopt;
  if (data[0] == 0xFF && data[1] == 0xD8) return decode_jpeg(data, size);
  return decode_stb(data, size);
}

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // At most one byte is ready per character. "TQ" gathers 12 bits, 1232; shifting off 4 gives
    // 77, "M", and the leftover bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

std::string encode_base64(const uint8_t* data, size_t size) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One or two bytes remain: the single byte 77 gives indexes 19 and 16, so "TQ==".
  if (i < size) {
    uint32_t v = data[i] << 16;
    if (i + 1 < size) v |= data[i + 1] << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += i + 1 < size ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool fit_image(BgraImage& image, int width, int height) {
  if (image.width == width && image.height == height) return true;
  if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) return false;
  // Cross-multiplied shapes may differ by rounding: for a 1440x830 view, 721x415 is off by 830 and
  // passes, 723x415 by 2490 and fails, leaving the image untouched.
  if (std::abs(static_cast<int64_t>(image.width) * height - static_cast<int64_t>(image.height) * width) >
      std::max(width, height))
    return false;
  // Same shape, other resolution: resample to the size the view expects.
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Nearest row, rounded down, so it stays below image.height.
    int sy = static_cast<int>(static_cast<int64_t>(y) * image.height / height);
    const uint8_t* src = image.pixels.data() + static_cast<size_t>(sy) * image.width * 4;
    uint8_t* dst = px.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      int sx = static_cast<int>(static_cast<int64_t>(x) * image.width / width);
      std::memcpy(dst + static_cast<size_t>(x) * 4, src + static_cast<size_t>(sx) * 4, 4);
    }
  }
  image.pixels = std::move(px);
  image.width = width;
  image.height = height;
  return true;
}

}  // namespace kelvarin::cef
