/*
 * Identifies, decodes and writes pictures held in memory. decode_image compares the signature with
 * the expected format, then routes the bytes to stb, libwebp or the ICO reader; the ICO reader
 * picks one directory entry and passes it on to the stb path, as it is for PNG or rebuilt as a
 * BMP. Declared dimensions are checked against the limits before the pixels are decoded. Decoded
 * pictures hold four bytes per pixel, the layout encode_png requires. No state is kept between
 * calls, and failure is an empty optional.
 */
#include "icon_images.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <webp/decode.h>
#include <zlib.h>

#include <cstring>
#include <limits>

#include "kelvarin/base/text.h"

namespace kelvarin::core::detail {

namespace {

// Eight bytes without a null among them, so the view built from the plain literal covers the whole
// signature.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

const unsigned char* data_of(std::string_view bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

// The caller must have checked that at + 1 is in range. The casts to unsigned char keep bytes from
// 0x80 up from being sign-extended into the upper bits. Bytes 34 12 (hex) give 0x1234.
std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Overwrites four bytes in place, low byte first; the string must already reach at + 4.
void put_le32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A product of two sides that passed the 32-bit max_side cannot wrap in 64 bits, so the side
// checks come first. A negative int cast by a caller becomes a huge number and fails them too.
// Limits left at their zero defaults refuse every picture.
bool within(std::uint64_t width, std::uint64_t height, const ImageLimits& limits) {
  return width > 0 && height > 0 && width <= limits.max_side && height <= limits.max_side &&
         width * height <= limits.max_pixels;
}

// PNG stores its numbers high byte first, unlike the ICO and BMP fields read by le16 and le32.
std::uint32_t be32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The bytes a PNG's image data inflates to, by its header: each row of each
// (interlace) pass is a filter byte and the packed samples.
std::optional<std::uint64_t> png_raw_size(std::uint64_t width, std::uint64_t height, unsigned depth, unsigned colour,
                                          unsigned interlace) {
  unsigned channels = 0;
  // Samples per pixel by PNG colour type; type 3 is a palette index, which is one sample.
  switch (colour) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return std::nullopt;
  }
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return std::nullopt;
  const std::uint64_t bits = std::uint64_t{channels} * depth;
  // Samples are packed and each row is rounded up to whole bytes: 10 pixels of 1 bit take 1 + (10
  // + 7) / 8 = 3 bytes with the filter byte. A pass without columns or rows contributes nothing,
  // not even filter bytes.
  const auto pass_bytes = [&](std::uint64_t w, std::uint64_t h) {
    return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8);
  };
  if (interlace == 0) return pass_bytes(width, height);
  if (interlace != 1) return std::nullopt;
  // Adam7: (first column, first row, column step, row step) of each pass.
  constexpr unsigned kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto& p : kPasses) {
    // Counts the columns the pass touches, rounded up. The comparison comes first because the
    // unsigned subtraction would wrap. For width 5 the second pass (first column 4, step 8) has (5
    // - 4 + 7) / 8 = 1 column; for width 4 it has none.
    const std::uint64_t w = width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
    const std::uint64_t h = height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
    total += pass_bytes(w, h);
  }
  return total;
}

// stb inflates a PNG's whole image data into memory whatever the header
// declares, so a tiny 16 x 16 file can cost gigabytes. The data is inflated
// here first through a small window, and a PNG whose data inflates past what
// its dimensions need is refused before stb sees it.
bool png_data_fits_its_header(std::string_view bytes) {
  std::size_t at = kPngSignature.size();
  // Stays empty until IHDR is read, so image data ahead of the header is refused.
  std::optional<std::uint64_t> limit;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  // Releases zlib's state on each of the returns below.
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  unsigned char window[16384];
  std::uint64_t produced = 0;
  bool finished = false;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum: 12 bytes besides
  // the data. This condition also keeps the subtraction in the length check from wrapping.
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = be32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (length > bytes.size() - at - 12) return true;  // cut short: stb judges what is there
    const std::string_view data = bytes.substr(at + 8, length);
    at += 12 + std::size_t{length};
    if (type == "CgBI") return false;  // Apple's variant with raw deflate data
    if (type == "IHDR") {
      // The header fields used are width at 0, height at 4, depth at 8, colour type at 9 and
      // interlace at 12, so 13 bytes must be there.
      if (length < 13) return false;
      limit = png_raw_size(be32(data, 0), be32(data, 4), static_cast<unsigned char>(data[8]),
                           static_cast<unsigned char>(data[9]), static_cast<unsigned char>(data[12]));
      if (!limit) return false;
    } else if (type == "IDAT") {
      if (!limit) return false;
      // The zlib stream has already ended; later image data chunks are not inflated.
      if (finished) continue;
      // One zlib stream may be split over many IDAT chunks, so z keeps its state and only the
      // input is replaced. The const_cast serves zlib's non-const pointer type.
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z.avail_in = static_cast<uInt>(data.size());
      do {
        z.next_out = window;
        z.avail_out = sizeof window;
        const int status = inflate(&z, Z_NO_FLUSH);
        // Only the amount counts; each round overwrites the window. Checking after every round
        // means at most one window, 16384 bytes, is inflated beyond the limit.
        produced += sizeof window - z.avail_out;
        if (produced > *limit) return false;
        if (status == Z_STREAM_END) {
          finished = true;
          break;
        }
        if (status == Z_BUF_ERROR) break;  // wants the next chunk
        if (status != Z_OK) return false;  // damaged data
      } while (z.avail_in > 0 || z.avail_out == 0);
    } else if (type == "IEND") {
      break;
    }
  }
  // Reached also when the image data is missing or incomplete: this function only rules out
  // excess, and stb decides about the rest.
  return true;
}

// PNG, JPEG, GIF and BMP through stb; the header is read first.
std::optional<RgbaPicture> decode_with_stb(std::string_view bytes, const ImageLimits& limits) {
  // stb takes the length as an int, so longer input must be refused before the cast.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data_of(bytes), len, &w, &h, &comp)) return std::nullopt;
  if (!within(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), limits)) return std::nullopt;
  if (bytes.starts_with(kPngSignature) && !png_data_fits_its_header(bytes)) return std::nullopt;
  // The 4 makes stb deliver RGBA whatever the file holds; comp still receives the file's own
  // channel count and is not used for the size.
  unsigned char* pixels = stbi_load_from_memory(data_of(bytes), len, &w, &h, &comp, 4);
  if (!pixels) return std::nullopt;
  RgbaPicture picture{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  picture.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  // The buffer belongs to stb and must go back through its own free function, after the copy
  // above.
  stbi_image_free(pixels);
  return picture;
}

// Same order as the stb path: dimensions from the header, the limits, then the decoding. The
// returned buffer is libwebp's and is released with WebPFree once copied.
std::optional<RgbaPicture> decode_webp(std::string_view bytes, const ImageLimits& limits) {
  int w = 0, h = 0;
  if (!WebPGetInfo(data_of(bytes), bytes.size(), &w, &h)) return std::nullopt;
  if (!within(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), limits)) return std::nullopt;
  std::uint8_t* pixels = WebPDecodeRGBA(data_of(bytes), bytes.size(), &w, &h);
  if (!pixels) return std::nullopt;
  RgbaPicture picture{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  picture.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  WebPFree(pixels);
  return picture;
}

// An ICO entry that is a device-independent bitmap: its header says twice
// the height (colour rows, then a 1-bit transparency mask). Given a file
// header and the true height it is an ordinary BMP for stb; the mask is
// applied afterwards.
std::optional<RgbaPicture> decode_ico_bitmap(std::string_view dib, const ImageLimits& limits) {
  // The fields read below end at byte 36, so 40 bytes cover them all.
  if (dib.size() < 40) return std::nullopt;
  const std::uint32_t header_size = le32(dib, 0);
  if (header_size != 40 && header_size != 56 && header_size != 108 && header_size != 124) return std::nullopt;
  if (dib.size() < header_size) return std::nullopt;
  const auto width = static_cast<std::int32_t>(le32(dib, 4));
  const auto double_height = static_cast<std::int32_t>(le32(dib, 8));
  const std::uint32_t bpp = le16(dib, 14);
  const std::uint32_t compression = le32(dib, 16);
  const std::uint32_t colours_used = le32(dib, 32);
  // Both values are signed, so negative ones end here. A doubled height of 1 would halve to zero
  // rows.
  if (width <= 0 || double_height <= 1) return std::nullopt;
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(double_height / 2);
  if (!within(w, h, limits)) return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;

  std::uint64_t palette = 0;
  // Palette entries take four bytes, and a count of 0 means the full palette: 4 bits per pixel
  // gives 16 entries, 64 bytes. A larger declared count is capped at what the depth can index.
  if (bpp <= 8) palette = 4ull * (colours_used != 0 ? std::min<std::uint64_t>(colours_used, 1ull << bpp) : 1ull << bpp);
  // With the 40-byte header, compression 3 places three 4-byte colour masks behind it; the longer
  // headers contain them.
  const std::uint64_t masks = header_size == 40 && compression == 3 ? 12 : 0;
  const std::uint64_t pixels_at = header_size + masks + palette;
  // Rows are padded to a multiple of four bytes: 10 pixels of 24 bits need 30 bytes and occupy
  // (240 + 31) / 32 * 4 = 32.
  const std::uint64_t colour_stride = (w * bpp + 31) / 32 * 4;
  const std::uint64_t colour_bytes = colour_stride * h;
  if (pixels_at + colour_bytes > dib.size()) return std::nullopt;

  // The 14-byte BMP file header: the letters BM, the file size at 2, and at 10 the offset of the
  // pixels. A 40-byte header without masks or palette puts them at 54.
  std::string bmp(14, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp.append(dib.substr(0, static_cast<std::size_t>(pixels_at + colour_bytes)));
  put_le32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
  put_le32(bmp, 10, static_cast<std::uint32_t>(14 + pixels_at));
  // Offset 8 of the bitmap header, now behind the file header, held the doubled height; without
  // this stb would expect twice the rows present.
  put_le32(bmp, 14 + 8, static_cast<std::uint32_t>(h));
  put_le32(bmp, 14 + 20, 0);  // image size: left to the reader for uncompressed rows
  auto picture = decode_with_stb(bmp, limits);
  if (!picture) return std::nullopt;

  // 32-bit entries carry their own alpha; the mask counts only when that
  // alpha is all zero (or the entry has none).
  bool has_alpha = false;
  if (bpp == 32) {
    const std::string_view rows =
        dib.substr(static_cast<std::size_t>(pixels_at), static_cast<std::size_t>(colour_bytes));
    // The fourth byte of each 4-byte pixel is its alpha, hence the start at 3.
    for (std::size_t i = 3; i < rows.size(); i += 4) {
      if (rows[i] != 0) {
        has_alpha = true;
        break;
      }
    }
  }
  const std::uint64_t mask_stride = (w + 31) / 32 * 4;
  const std::uint64_t mask_at = pixels_at + colour_bytes;
  // A missing or short mask is no error; the picture then stays as decoded.
  if (!has_alpha && mask_at + mask_stride * h <= dib.size()) {
    for (std::uint64_t y = 0; y < h; ++y) {
      const std::uint64_t row = mask_at + (h - 1 - y) * mask_stride;  // rows stored bottom-up
      for (std::uint64_t x = 0; x < w; ++x) {
        const auto bits = static_cast<unsigned char>(dib[static_cast<std::size_t>(row + x / 8)]);
        // The highest bit is the leftmost pixel: x = 10 tests 0x20 in the second byte of the row.
        // A set bit makes the pixel transparent and leaves its colour alone.
        if (bits & (0x80u >> (x % 8))) picture->pixels[static_cast<std::size_t>((y * w + x) * 4 + 3)] = 0;
      }
    }
  }
  return picture;
}

// The ICO container: the largest entry (then the deepest colour) is decoded.
std::optional<RgbaPicture> decode_ico(std::string_view bytes, const ImageLimits& limits) {
  if (bytes.size() < 6 || le16(bytes, 0) != 0 || le16(bytes, 2) != 1) return std::nullopt;
  const std::uint32_t count = le16(bytes, 4);
  // The whole directory, 16 bytes per entry after the 6-byte header, must be present before any
  // entry is read.
  if (count == 0 || 6 + 16ull * count > bytes.size()) return std::nullopt;
  std::optional<std::string_view> best;
  std::uint64_t best_area = 0;
  std::uint32_t best_bpp = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * static_cast<std::size_t>(i);
    // One byte cannot hold 256, so the format writes it as 0.
    const std::uint64_t w = static_cast<unsigned char>(bytes[at]) ? static_cast<unsigned char>(bytes[at]) : 256;
    const std::uint64_t h = static_cast<unsigned char>(bytes[at + 1]) ? static_cast<unsigned char>(bytes[at + 1]) : 256;
    const std::uint32_t bpp = le16(bytes, at + 6);
    const std::uint64_t size = le32(bytes, at + 8);
    const std::uint64_t offset = le32(bytes, at + 12);
    // Both numbers are 64 bits wide, so the sum cannot wrap. A broken entry is passed over and the
    // others still compete.
    if (size == 0 || offset + size > bytes.size()) continue;
    // Directory values only rank the entries; the chosen decoder checks the real dimensions. Of
    // two 32 x 32 entries the one with 32 bits beats the one with 8, and on a full tie the earlier
    // stays.
    if (!best || w * h > best_area || (w * h == best_area && bpp > best_bpp)) {
      best = bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
      best_area = w * h;
      best_bpp = bpp;
    }
  }
  if (!best) return std::nullopt;
  if (best->starts_with(kPngSignature)) return decode_with_stb(*best, limits);
  return decode_ico_bitmap(*best, limits);
}

// Callback for stb's writer; context is the string that encode_png passes in.
void append_to_string(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::optional<ImageFormat> format_by_signature(std::string_view bytes) {
  if (bytes.starts_with(kPngSignature)) return ImageFormat::Png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return ImageFormat::Gif;
  // RIFF also wraps other media such as WAV sound, so the type at byte 8 has to match as well.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return ImageFormat::WebP;
  // The length is given because the literal starts with a null, where a view from a plain pointer
  // would end.
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\0\0\1\0", 4)) return ImageFormat::Ico;
  if (bytes.starts_with("BM")) return ImageFormat::Bmp;
  return std::nullopt;
}

// Looks at the name alone, never at the content. Only the last extension counts, and a file named
// just ".png" has none.
std::optional<ImageFormat> format_by_extension(const std::filesystem::path& file) {
  const std::string ext = base::ascii_lowercase(file.extension().string());
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
  if (ext == ".gif") return ImageFormat::Gif;
  if (ext == ".webp") return ImageFormat::WebP;
  if (ext == ".ico") return ImageFormat::Ico;
  if (ext == ".bmp") return ImageFormat::Bmp;
  return std::nullopt;
}

std::optional<RgbaPicture> decode_image(std::string_view bytes, ImageFormat format, const ImageLimits& limits) {
  // stb reads other formats too and picks by content; the signature check
  // keeps each decoder to its own format.
  if (format_by_signature(bytes) != format) return std::nullopt;
  switch (format) {
    case ImageFormat::WebP: return decode_webp(bytes, limits);
    case ImageFormat::Ico: return decode_ico(bytes, limits);
    case ImageFormat::Png:
    case ImageFormat::Jpeg:
    case ImageFormat::Gif:
    case ImageFormat::Bmp: return decode_with_stb(bytes, limits);
  }
  return std::nullopt;
}

std::optional<std::string> encode_png(const RgbaPicture& picture) {
  // stb gets a bare pointer and reads width * height * 4 bytes, so a pixel buffer of any other
  // size must be refused here.
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return std::nullopt;
  }
  std::string out;
  const int w = static_cast<int>(picture.width);
  if (!stbi_write_png_to_func(&append_to_string, &out, w, static_cast<int>(picture.height), 4, picture.pixels.data(),
                              w * 4)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace kelvarin::core::detail
