/*
 * Builds image files in memory as byte strings for the icon tests. PNG, JPEG, BMP and WebP come
 * from library encoders fed with an RgbaPicture, and a failing encoder aborts the test program.
 * GIF, DIB, ICO and the two special PNGs are written field by field with the little-endian and
 * big-endian helpers. The result of dib_bytes or png_bytes can become the data of an IcoEntry,
 * which ico_bytes packs behind a directory.
 */
#include "support/icon_fixtures.h"

#include <stb_image_write.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kelvarin::core::testing {

namespace {

// stb may deliver one file in several pieces, so each is appended to the string passed as context.
void sink(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

void le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& out, std::uint32_t v) {
  le16(out, v & 0xFFFF);
  le16(out, v >> 16);
}
// PNG stores numbers high byte first: 258 becomes 00 00 01 02.
void be32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

}  // namespace

RgbaPicture solid(std::uint32_t width, std::uint32_t height, Rgba c) {
  RgbaPicture p{width, height, {}};
  // The count is 64-bit so that width times height cannot wrap.
  for (std::uint64_t i = 0; i < std::uint64_t{width} * height; ++i)
    p.pixels.insert(p.pixels.end(), {c.r, c.g, c.b, c.a});
  return p;
}

std::string png_bytes(const RgbaPicture& p) {
  std::string out;
  const int w = static_cast<int>(p.width);
  if (!stbi_write_png_to_func(&sink, &out, w, static_cast<int>(p.height), 4, p.pixels.data(), w * 4)) std::abort();
  return out;
}

std::string jpeg_bytes(const RgbaPicture& p) {
  std::string out;
  // JPEG has no alpha, so the fourth channel is ignored.
  if (!stbi_write_jpg_to_func(&sink, &out, static_cast<int>(p.width), static_cast<int>(p.height), 4, p.pixels.data(),
                              95)) {
    std::abort();
  }
  return out;
}

std::string bmp_bytes(const RgbaPicture& p) {
  std::string out;
  if (!stbi_write_bmp_to_func(&sink, &out, static_cast<int>(p.width), static_cast<int>(p.height), 4, p.pixels.data())) {
    std::abort();
  }
  return out;
}

std::string webp_bytes(const RgbaPicture& p) {
  std::uint8_t* data = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(p.pixels.data(), static_cast<int>(p.width),
                                                  static_cast<int>(p.height), static_cast<int>(p.width * 4), &data);
  if (size == 0) std::abort();
  std::string out(reinterpret_cast<const char*>(data), size);
  // The buffer belongs to libwebp and is released only after the copy above.
  WebPFree(data);
  return out;
}

// A screen size of 0 means the frame's own size. Palette entry 1 holds the colour, the rest are
// black, and each pixel is index 1.
std::string gif_bytes(std::uint32_t width, std::uint32_t height, Rgba colour, std::uint32_t screen_width,
                      std::uint32_t screen_height) {
  std::string out = "GIF89a";
  le16(out, screen_width ? screen_width : width);
  le16(out, screen_height ? screen_height : height);
  // The low three bits hold 6, and 2 to the power 6 + 1 is 128, which the palette loop below must
  // match.
  out += static_cast<char>(0xF6);  // global table of 128 colours
  out += '\0';
  out += '\0';
  for (int i = 0; i < 128; ++i) {
    out += static_cast<char>(i == 1 ? colour.r : 0);
    out += static_cast<char>(i == 1 ? colour.g : 0);
    out += static_cast<char>(i == 1 ? colour.b : 0);
  }
  out += ',';
  le16(out, 0);
  le16(out, 0);
  le16(out, width);
  le16(out, height);
  out += '\0';
  // LZW with 7-bit literals: every code is one byte as long as the table
  // is cleared before it outgrows 8 bits.
  out += static_cast<char>(7);
  std::string codes;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  for (std::uint64_t i = 0; i < pixels; ++i) {
    // New table entries start at 130. The first literal after a clear adds none, so 64 literals
    // fill entries up to 192, below the 256 where codes would become 9 bits wide.
    if (i % 64 == 0) codes += static_cast<char>(128);  // clear
    codes += static_cast<char>(1);
  }
  codes += static_cast<char>(129);  // end of information
  // A length byte precedes each block, so 255 is the limit. A 64 x 64 frame has 4096 literals, 64
  // clears and one end code: 4161 bytes, or 16 full blocks and one of 81.
  for (std::size_t at = 0; at < codes.size(); at += 255) {
    const std::string block = codes.substr(at, 255);
    out += static_cast<char>(block.size());
    out += block;
  }
  out += '\0';
  out += ';';
  return out;
}

std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string out = "\x89PNG\r\n\x1a\n";
  be32(out, 13);
  out += "IHDR";
  be32(out, width);
  be32(out, height);
  // The explicit length keeps the zero bytes, which would otherwise end the literal.
  out += std::string("\x08\x06\x00\x00\x00", 5);
  be32(out, 0);  // the reader does not check chunk sums
  be32(out, 12);
  out += "IDAT";
  out += std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  be32(out, 0);
  be32(out, 0);
  out += "IEND";
  be32(out, 0);
  return out;
}

// Nothing ties `raw_bytes` to the declared size, so callers can make data that is too short, exact
// or too long. Without interlacing a full picture takes height * (1 + 4 * width) bytes: 40100 for
// 100 x 100.
std::string png_with_raw_zeros(std::uint32_t width, std::uint32_t height, bool interlaced, std::uint64_t raw_bytes) {
  // Zeros deflate about a thousand to one, so the stream is made piece by
  // piece rather than from a buffer of `raw_bytes`.
  std::string stream;
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<unsigned char> zeros(1 << 20, 0), out(1 << 16);
  std::uint64_t left = raw_bytes;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= piece;
    // The last piece must carry Z_FINISH to end the stream. With `raw_bytes` 0 that is the first
    // pass, which still writes a complete empty stream.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(piece);
    // A full output buffer may mean that deflate has more to give, so it is called again until
    // space is left over.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      stream.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);

  std::string png = "\x89PNG\r\n\x1a\n";
  // The length counts the data alone, while the checksum covers the type and the data.
  const auto chunk = [&](const char* type, const std::string& data) {
    be32(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    png += typed;
    be32(png, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  };
  std::string header;
  be32(header, width);
  be32(header, height);
  header += std::string("\x08\x06\x00\x00", 4);
  header += interlaced ? '\x01' : '\x00';
  chunk("IHDR", header);
  for (std::size_t at = 0; at < stream.size(); at += 65536) chunk("IDAT", stream.substr(at, 65536));
  chunk("IEND", "");
  return png;
}

// `bpp` must be 24 or 32, since three or four bytes are written per pixel.
std::string dib_bytes(const RgbaPicture& p, int bpp, const std::vector<std::pair<int, int>>& masked) {
  const std::uint32_t w = p.width, h = p.height;
  std::string out;
  le32(out, 40);
  le32(out, w);
  // Inside an ICO the header height counts the colour rows and the mask rows together, so a
  // 16-pixel picture declares 32.
  le32(out, h * 2);
  le16(out, 1);
  le16(out, static_cast<std::uint32_t>(bpp));
  le32(out, 0);
  // Rows are padded to four bytes: 5 pixels of 24 bits take 15 bytes and get a stride of 16.
  const std::uint32_t stride = (w * static_cast<std::uint32_t>(bpp) + 31) / 32 * 4;
  const std::uint32_t mask_stride = (w + 31) / 32 * 4;
  le32(out, stride * h + mask_stride * h);
  le32(out, 0);
  le32(out, 0);
  le32(out, 0);
  le32(out, 0);
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint32_t y = h - 1 - row;  // bottom-up
    std::string line;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* px = &p.pixels[(y * w + x) * 4];
      // The file wants blue, green, red, while the picture holds red first.
      line += static_cast<char>(px[2]);
      line += static_cast<char>(px[1]);
      line += static_cast<char>(px[0]);
      if (bpp == 32) line += static_cast<char>(px[3]);
    }
    line.resize(stride, '\0');
    out += line;
  }
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint32_t y = h - 1 - row;
    std::string line(mask_stride, '\0');
    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. x must be below the
    // width, as it is not checked; a y outside the picture matches no row.
    for (const auto& [mx, my] : masked) {
      if (static_cast<std::uint32_t>(my) == y)
        line[static_cast<std::size_t>(mx / 8)] |= static_cast<char>(0x80 >> (mx % 8));
    }
    out += line;
  }
  return out;
}

std::string ico_bytes(const std::vector<IcoEntry>& entries) {
  std::string out;
  le16(out, 0);
  le16(out, 1);
  le16(out, static_cast<std::uint32_t>(entries.size()));
  // Data starts after the 6-byte header and 16 bytes per entry: with two entries at 38, and if the
  // first holds 100 bytes the second starts at 138.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const IcoEntry& e : entries) {
    // The size field is one byte, and 0 stands for 256.
    out += static_cast<char>(e.width >= 256 ? 0 : e.width);
    out += static_cast<char>(e.height >= 256 ? 0 : e.height);
    out += '\0';
    out += '\0';
    le16(out, 1);
    le16(out, e.bpp);
    le32(out, static_cast<std::uint32_t>(e.data.size()));
    le32(out, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  // The data must follow in directory order, because the offsets were added up that way.
  for (const IcoEntry& e : entries) out += e.data;
  return out;
}

}  // namespace kelvarin::core::testing
