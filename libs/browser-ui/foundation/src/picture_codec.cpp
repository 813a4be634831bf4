// Picture decoding, scaling and JPEG writing (see picture_codec.h).
#include "kelvarin/ui/foundation/picture_codec.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <stb_image.h>
#include <webp/decode.h>

#include "kelvarin/base/text.h"

namespace kelvarin::ui {
namespace {

constexpr std::string_view kCannotDecode = "The picture could not be decoded.";
constexpr std::string_view kTooLarge = "The picture is too large to decode.";

// True when neither side is zero and the picture fits in max_bytes at four bytes a pixel: 4000 x
// 3000 needs 48,000,000. The cap of 0xFFFFFF on each side also means that w * h * 4 stays below
// 2^50 for every size that passes, so a wrapped product cannot slip through.
bool within_limit(std::uint64_t w, std::uint64_t h, std::uint64_t max_bytes) {
  return w > 0 && h > 0 && w * h * 4 <= max_bytes && w <= 0xFFFFFFu && h <= 0xFFFFFFu;
}

// libjpeg reports errors by calling error_exit, which must not return: we
// jump back to the call that set the buffer and fail there.
struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to mgr, and jpeg_fail casts it to the
  // whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  // Filled by jpeg_fail before it jumps, since the details of the error are gone once the libjpeg
  // struct is destroyed.
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

// Replaces libjpeg's printing of warnings and traces. Warnings do not stop a decode, so a JPEG cut
// off in its pixel data can still give a picture.
void jpeg_quiet(j_common_ptr, int) {}

// Decodes a JPEG to RGBA. With at_least, libjpeg shrinks while decoding, so the result may be
// smaller than the file's picture; max_bytes is still held against the full size.
std::expected<RgbaImage, std::string> decode_jpeg(std::string_view bytes, std::uint64_t max_bytes,
                                                  std::optional<PictureSize> at_least = std::nullopt) {
  RgbaImage out;
  std::vector<std::uint8_t> row;
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  bool too_large = false;
  // Armed before jpeg_create_decompress because that call can fail too. setjmp returns 0 the first
  // time; a libjpeg error further down lands here again with 1, and the struct is released in this
  // one place.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(std::string(too_large ? kTooLarge : kCannotDecode));
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  // TRUE makes a file that holds tables but no picture an error, which goes through the jump
  // above.
  jpeg_read_header(&info, TRUE);
  if (!within_limit(info.image_width, info.image_height, max_bytes)) {
    too_large = true;
    jpeg_destroy_decompress(&info);
    return std::unexpected(std::string(kTooLarge));
  }
  // Set after the header is read, because jpeg_read_header puts in its own default. libjpeg-turbo
  // fills the fourth byte with 255, so the result is opaque.
  info.out_color_space = JCS_EXT_RGBA;
  if (at_least) {
    info.scale_num = static_cast<unsigned>(jpeg_scale_eighths({info.image_width, info.image_height}, *at_least));
    info.scale_denom = 8;
  }
  jpeg_start_decompress(&info);
  // The output size is settled by jpeg_start_decompress, so the buffer can be sized no sooner:
  // 4000 x 3000 at 2/8 comes out as 1000 x 750.
  out.width = info.output_width;
  out.height = info.output_height;
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  while (info.output_scanline < info.output_height) {
    // libjpeg writes straight into the row of the result, and jpeg_read_scanlines moves
    // output_scanline on, which ends the loop.
    JSAMPROW at = &out.rgba[static_cast<std::size_t>(info.output_scanline) * out.width * 4];
    jpeg_read_scanlines(&info, &at, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

// Uses libpng's simplified API, which reports errors by return value, so no jump is needed. An
// early return between begin and finish has to free the image itself; a finished read has already
// released it.
std::expected<RgbaImage, std::string> decode_png(std::string_view bytes, std::uint64_t max_bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return std::unexpected(std::string(kCannotDecode));
  if (!within_limit(image.width, image.height, max_bytes)) {
    png_image_free(&image);
    return std::unexpected(std::string(kTooLarge));
  }
  // Chosen after the header is read, which sets the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it. libpng then converts palette, grey and 16-bit pictures to 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, {}};
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, and no background colour is needed because alpha
  // is kept.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::unexpected(std::string(kCannotDecode));
  }
  return out;
}

std::expected<RgbaImage, std::string> decode_webp(std::string_view bytes, std::uint64_t max_bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int w = 0, h = 0;
  // Reads the size from the header alone, so the limit is checked before pixel memory is
  // allocated.
  if (!WebPGetInfo(data, bytes.size(), &w, &h)) return std::unexpected(std::string(kCannotDecode));
  if (!within_limit(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), max_bytes))
    return std::unexpected(std::string(kTooLarge));
  RgbaImage out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  out.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  if (!WebPDecodeRGBAInto(data, bytes.size(), out.rgba.data(), out.rgba.size(), w * 4))
    return std::unexpected(std::string(kCannotDecode));
  return out;
}

// The read position giflib gets back through UserData. It must outlive the GifFileType, and at
// does not pass the end of bytes.
struct GifSource {
  std::string_view bytes;
  std::size_t at = 0;
};

int gif_read(GifFileType* gif, GifByteType* into, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  // Hands over what is left when giflib asks for more: with 10 bytes remaining, a request for 768
  // returns 10, and giflib takes the short count as a failed read. A negative n counts as 0.
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), src->bytes.size() - src->at);
  std::memcpy(into, src->bytes.data() + src->at, take);
  src->at += take;
  return static_cast<int>(take);
}

// Draws the first frame of a GIF onto a transparent canvas the size of the logical screen.
std::expected<RgbaImage, std::string> decode_gif(std::string_view bytes, std::uint64_t max_bytes) {
  GifSource src{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, gif_read, &error);
  if (!gif) return std::unexpected(std::string(kCannotDecode));
  // Closes the file on every return below. The frame and colour maps belong to gif, so their
  // pixels are copied into out before this runs.
  struct Closer {
    GifFileType* g;
    ~Closer() { DGifCloseFile(g, nullptr); }
  } closer{gif};
  // The logical screen is what the header promises; check it before the
  // frames are read into memory.
  if (!within_limit(static_cast<std::uint64_t>(gif->SWidth), static_cast<std::uint64_t>(gif->SHeight), max_bytes))
    return std::unexpected(std::string(kTooLarge));
  // Reads all frames, though one is used, so damage in a later frame can fail the whole picture.
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) return std::unexpected(std::string(kCannotDecode));
  const SavedImage& frame = gif->SavedImages[0];
  // A frame's own colour map takes precedence over the one shared by the file.
  const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
  if (!map) return std::unexpected(std::string(kCannotDecode));
  GraphicsControlBlock gcb{};
  // This is -1, which no raster index equals, so a frame without a graphics control block has no
  // transparent colour.
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif, 0, &gcb);
  const auto w = static_cast<std::uint32_t>(gif->SWidth), h = static_cast<std::uint32_t>(gif->SHeight);
  RgbaImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
  const GifImageDesc& d = frame.ImageDesc;
  for (int y = 0; y < d.Height; ++y)
    for (int x = 0; x < d.Width; ++x) {
      // The frame may cover part of the screen, or stick out of it. A 4 x 2 frame at (3, 1) on a 5
      // x 5 screen puts its pixel (1, 1), raster index 1 * 4 + 1 = 5, at (4, 2), byte (2 * 5 + 4)
      // * 4 = 56; its column 2 would be at 5 and is dropped.
      const int px = d.Left + x, py = d.Top + y;
      if (px < 0 || py < 0 || px >= static_cast<int>(w) || py >= static_cast<int>(h)) continue;
      const int index = frame.RasterBits[static_cast<std::size_t>(y) * d.Width + x];
      // Transparent pixels, and indices past the end of the colour map, leave the canvas's zero
      // alpha in place.
      if (index == gcb.TransparentColor || index >= map->ColorCount) continue;
      std::uint8_t* p = &out.rgba[(static_cast<std::size_t>(py) * w + px) * 4];
      p[0] = map->Colors[index].Red;
      p[1] = map->Colors[index].Green;
      p[2] = map->Colors[index].Blue;
      p[3] = 255;
    }
  return out;
}

std::expected<RgbaImage, std::string> decode_bmp(std::string_view bytes, std::uint64_t max_bytes) {
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(std::min<std::size_t>(bytes.size(), 0x7FFFFFFF));
  int w = 0, h = 0, comp = 0;
  // stb_image recognises other formats by itself, so the signature is checked first to keep this
  // to BMP.
  if (bytes.size() < 2 || bytes.substr(0, 2) != "BM" || !stbi_info_from_memory(data, len, &w, &h, &comp))
    return std::unexpected(std::string(kCannotDecode));
  if (!within_limit(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), max_bytes))
    return std::unexpected(std::string(kTooLarge));
  // The 4 asks for RGBA whatever the file holds; comp still receives the file's own channel count.
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (!pixels) return std::unexpected(std::string(kCannotDecode));
  RgbaImage out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(w) * h * 4)};
  stbi_image_free(pixels);
  return out;
}

}  // namespace

// The smallest n for which n/8 of the full size, rounded up as libjpeg does, covers at_least on
// both sides. For 4000 x 3000 and at least 900 x 600, n = 1 gives 500 x 375, too small, and n = 2
// gives 1000 x 750, so 2. When nothing smaller is enough the answer is 8, the full size; it does
// not enlarge.
int jpeg_scale_eighths(PictureSize full, PictureSize at_least) {
  auto scaled = [](std::uint64_t side, int n) { return (side * n + 7) / 8; };
  for (int n = 1; n < 8; ++n)
    if (scaled(full.width, n) >= at_least.width && scaled(full.height, n) >= at_least.height) return n;
  return 8;
}

// The result can be larger than at_least, or smaller when the file's own picture is.
std::expected<RgbaImage, std::string> decode_jpeg_at_least(std::string_view bytes, PictureSize at_least,
                                                           std::uint64_t max_bytes) {
  return decode_jpeg(bytes, max_bytes, at_least);
}

std::optional<PictureFormat> picture_format_by_extension(const std::filesystem::path& file) {
  const std::string ext = base::ascii_lowercase(file.extension().string());
  if (ext == ".jpg" || ext == ".jpeg") return PictureFormat::Jpeg;
  if (ext == ".png") return PictureFormat::Png;
  if (ext == ".webp") return PictureFormat::WebP;
  if (ext == ".gif") return PictureFormat::Gif;
  if (ext == ".bmp") return PictureFormat::Bmp;
  return std::nullopt;
}

std::optional<PictureFormat> picture_format_by_content(std::string_view b) {
  if (b.starts_with("\xFF\xD8\xFF")) return PictureFormat::Jpeg;
  if (b.starts_with("\x89PNG\r\n\x1A\n")) return PictureFormat::Png;
  // Bytes 4 to 7 hold the RIFF length and are skipped; other RIFF files, such as WAV, differ at
  // byte 8.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return PictureFormat::WebP;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return PictureFormat::Gif;
  if (b.starts_with("BM")) return PictureFormat::Bmp;
  return std::nullopt;
}

std::expected<RgbaImage, std::string> decode_picture(std::string_view bytes, PictureFormat format,
                                                     std::uint64_t max_bytes) {
  switch (format) {
    case PictureFormat::Jpeg: return decode_jpeg(bytes, max_bytes);
    case PictureFormat::Png: return decode_png(bytes, max_bytes);
    case PictureFormat::WebP: return decode_webp(bytes, max_bytes);
    case PictureFormat::Gif: return decode_gif(bytes, max_bytes);
    case PictureFormat::Bmp: return decode_bmp(bytes, max_bytes);
  }
  // Reached when format holds a value outside the enumerators.
  return std::unexpected(std::string(kCannotDecode));
}

// Stops after the header, so no pixels are decoded and no size limit is needed. Data without a
// JPEG signature, or with a broken header, gives nullopt.
std::optional<JpegInfo> read_jpeg_info(std::string_view bytes) {
  if (!bytes.starts_with("\xFF\xD8\xFF")) return std::nullopt;
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  JpegInfo out{info.image_width, info.image_height, info.num_components, info.progressive_mode != 0};
  jpeg_destroy_decompress(&info);
  return out;
}

// Shrinks to fit with the shape kept; a size already inside the bounds comes back as it is. 4000 x
// 3000 within 1000 x 1000 has ratio 0.25 and gives 1000 x 750.
PictureSize fit_within(PictureSize size, PictureSize bounds) {
  if (size.width <= bounds.width && size.height <= bounds.height) return size;
  const double ratio =
      std::min(static_cast<double>(bounds.width) / size.width, static_cast<double>(bounds.height) / size.height);
  auto side = [&](std::uint32_t v) {
    // A very thin picture would round to nothing: 10000 x 10 within 100 x 100 has ratio 0.01, and
    // its height of 0.1 becomes 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v * ratio)));
  };
  return {side(size.width), side(size.height)};
}

// Resizes with a triangle filter, alpha treated like the colours. Both the picture and the wanted
// size must have at least one pixel each way.
RgbaImage scale_triangle(const RgbaImage& image, PictureSize size) {
  // Separable: a weight table per output column and row, then two passes.
  struct Tap {
    std::uint32_t first = 0;
    std::vector<float> weights;
  };
  auto taps_for = [](std::uint32_t from, std::uint32_t to) {
    std::vector<Tap> taps(to);
    const double scale = static_cast<double>(from) / to;
    // When shrinking, the triangle widens with the scale so that no source pixel is skipped; when
    // enlarging it stays one pixel to each side, which is linear interpolation.
    const double support = std::max(1.0, scale);
    for (std::uint32_t i = 0; i < to; ++i) {
      // Pixel centres lie at half positions. For 4 pixels to 2, scale and support are 2 and output
      // 0 is centred at 1.0: source pixels 0, 1 and 2 weigh 0.75, 0.75 and 0.25, or about 0.43,
      // 0.43 and 0.14 once divided by their sum.
      const double centre = (i + 0.5) * scale;
      const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
      const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
      Tap& t = taps[i];
      t.first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(lo, 0, from - 1));
      double sum = 0;
      for (std::int64_t s = t.first; s < std::min<std::int64_t>(hi, from); ++s) {
        const double w = std::max(0.0, 1.0 - std::fabs((s + 0.5 - centre) / support));
        t.weights.push_back(static_cast<float>(w));
        sum += w;
      }
      if (sum <= 0) {
        t.weights.assign(1, 1.0f);
      } else {
        // Weights adding up to 1 keep the brightness even at the edges, where part of the triangle
        // falls outside the picture.
        for (float& w : t.weights) w = static_cast<float>(w / sum);
      }
    }
    return taps;
  };
  const std::uint32_t sw = image.width, sh = image.height;
  const std::vector<Tap> cols = taps_for(sw, size.width), rows = taps_for(sh, size.height);
  // Already the new width but still the old height. Floats keep the first pass from rounding
  // before the second.
  std::vector<float> mid(static_cast<std::size_t>(size.width) * sh * 4);
  for (std::uint32_t y = 0; y < sh; ++y) {
    const std::uint8_t* src = &image.rgba[static_cast<std::size_t>(y) * sw * 4];
    float* dst = &mid[static_cast<std::size_t>(y) * size.width * 4];
    for (std::uint32_t x = 0; x < size.width; ++x) {
      const Tap& t = cols[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = src + (t.first + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * t.weights[k];
      }
      std::memcpy(dst + x * 4, acc, sizeof acc);
    }
  }
  RgbaImage out{size.width, size.height,
                std::vector<std::uint8_t>(static_cast<std::size_t>(size.width) * size.height * 4)};
  // Whole source rows at a time: the inner loop runs along memory.
  const std::size_t stride = static_cast<std::size_t>(size.width) * 4;
  std::vector<float> acc(stride);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const Tap& t = rows[y];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const float* src = &mid[(t.first + k) * stride];
      const float w = t.weights[k];
      for (std::size_t x = 0; x < stride; ++x) acc[x] += src[x] * w;
    }
    std::uint8_t* dst = &out.rgba[y * stride];
    // Adding 0.5 before the cast cuts off the fraction rounds to nearest: 127.6 becomes 128.
    for (std::size_t x = 0; x < stride; ++x)
      dst[x] = static_cast<std::uint8_t>(std::clamp(acc[x] + 0.5f, 0.0f, 255.0f));
  }
  return out;
}

// Returns the JPEG's bytes, or libjpeg's message as the error.
std::expected<std::string, std::string> encode_baseline_jpeg(const RgbaImage& image, int quality) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return std::unexpected(std::string("The picture has no pixels."));
  jpeg_compress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  // Allocated by libjpeg through jpeg_mem_dest, but owned here: jpeg_destroy_compress does not
  // free it.
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return std::unexpected(std::string(err.message));
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &length);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBX;  // the fourth byte is skipped: alpha is dropped
  // Needs in_color_space already set, and overwrites the settings that follow, so it must come
  // before them.
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, JCS_YCbCr);
  // TRUE holds the quantisation values to 255, as baseline JPEG requires.
  jpeg_set_quality(&info, quality, TRUE);
  // jpeg_set_colorspace halves the colour resolution for YCbCr, so this has to come after it;
  // factors of 1 keep colour at full resolution.
  for (int c = 0; c < 3; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  info.optimize_coding = FALSE;  // the standard Huffman tables
  info.write_JFIF_header = TRUE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&image.rgba[static_cast<std::size_t>(info.next_scanline) * image.width * 4]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // Pointer and length are final once jpeg_finish_compress has flushed the output, so the copy is
  // made after it and before the free.
  std::string out(reinterpret_cast<const char*>(buffer), length);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

}  // namespace kelvarin::ui
