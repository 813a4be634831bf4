/*
 * Encodes a captured RGBA picture in the format a path's extension names and writes it to disk,
 * turns frame counters into JSON text, and makes SIGUSR1 a flag the frame loop can poll. A picture
 * is checked and encoded wholly in memory before its file is opened. The PNG, JPEG, BMP and GIF
 * encoders gather their output through one byte sink, and ICO wraps the PNG result. The signal
 * handler and the poll share a single atomic flag, and the handler must be installed before a
 * signal can be noticed.
 */
#include "frame/test_mode.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include <gif_lib.h>
#include <nlohmann/json.hpp>
#include <stb_image_write.h>
#include <webp/encode.h>

namespace kelvarin::app {
namespace {

// Set by the signal handler, read by the UI thread's test-mode step; a
// lock-free atomic is safe to store from a handler.
std::atomic<bool> capture_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Only stores the flag: a handler can interrupt the program anywhere, so allocating or locking
// here could deadlock. Relaxed order is enough, as no other data is handed over with the flag.
void on_capture_signal(int) { capture_asked.store(true, std::memory_order_relaxed); }

enum class Format { Png, Jpeg, Gif, Webp, Bmp, Ico };

std::optional<Format> format_of(const std::string& path) {
  // Looking for the last dot or slash together keeps a dot in a directory name from counting:
  // "a.png/out" stops at the slash and gives nothing, while "a/out.PNG" goes on with "PNG".
  const auto dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return std::nullopt;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "png" || ext == "apng") return Format::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return Format::Jpeg;
  if (ext == "gif") return Format::Gif;
  if (ext == "webp") return Format::Webp;
  if (ext == "bmp") return Format::Bmp;
  if (ext == "ico") return Format::Ico;
  return std::nullopt;
}

// Closes the file on early returns, where the result of the close no longer matters.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The encoders may call this many times for one picture, so it appends and never replaces; context
// is the output vector.
void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// giflib compares the returned count with the size it asked for, and a different count is a write
// error. The cast is harmless because append_bytes only reads the data.
int append_gif_bytes(GifFileType* gif, const GifByteType* data, int size) {
  append_bytes(gif->UserData, const_cast<GifByteType*>(data), size);
  return size;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const CapturedImage& image) {
  std::vector<std::uint8_t> out;
  if (stbi_write_png_to_func(append_bytes, &out, static_cast<int>(image.width), static_cast<int>(image.height), 4,
                             image.rgba.data(), static_cast<int>(image.width * 4)) == 0)
    return std::unexpected(std::string("PNG encoding failed"));
  return out;
}

// Median-cut to 256 colours by giflib itself, then one LZW image.
std::expected<std::vector<std::uint8_t>, std::string> encode_gif(const CapturedImage& image) {
  // The quantizer wants one plane per colour, so the pixels are split and alpha is dropped: pixel
  // 2 takes bytes 8, 9 and 10. The cast widens the product before it could overflow 32 bits.
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::vector<GifByteType> red(count), green(count), blue(count), indices(count);
  for (std::size_t i = 0; i < count; ++i) {
    red[i] = image.rgba[i * 4];
    green[i] = image.rgba[i * 4 + 1];
    blue[i] = image.rgba[i * 4 + 2];
  }
  int colours = 256;
  std::vector<GifColorType> palette(256);
  if (GifQuantizeBuffer(image.width, image.height, &colours, red.data(), green.data(), blue.data(), indices.data(),
                        palette.data()) == GIF_ERROR)
    return std::unexpected(std::string("GIF colour reduction failed"));
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_gif_bytes, &error);
  if (!gif) return std::unexpected(std::string("GIF encoding failed"));
  // The map takes all 256 entries whatever count the quantizer left in colours, since giflib
  // accepts only powers of two. Entries it did not fill are zero from the vector.
  ColorMapObject* map = GifMakeMapObject(256, palette.data());
  // From here a failure only clears ok: the remaining writes are skipped, but the map and the
  // encoder are still released below.
  bool ok =
      map && EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height), 8, 0, map) == GIF_OK;
  ok = ok && EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.width), static_cast<int>(image.height), false,
                              nullptr) == GIF_OK;
  for (std::uint32_t row = 0; ok && row < image.height; ++row)
    ok = EGifPutLine(gif, indices.data() + static_cast<std::size_t>(row) * image.width,
                     static_cast<int>(image.width)) == GIF_OK;
  if (map) GifFreeMapObject(map);
  // Closing writes the end of the GIF and frees the encoder, so it must run after a failed write
  // too, and its own failure spoils the result.
  if (EGifCloseFile(gif, &error) == GIF_ERROR) ok = false;
  if (!ok) return std::unexpected(std::string("GIF encoding failed"));
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode(Format format, const CapturedImage& image) {
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  std::vector<std::uint8_t> out;
  switch (format) {
    case Format::Png: return encode_png(image);
    case Format::Jpeg:
      if (stbi_write_jpg_to_func(append_bytes, &out, w, h, 4, image.rgba.data(), 92) == 0)
        return std::unexpected(std::string("JPEG encoding failed"));
      return out;
    case Format::Bmp:
      if (stbi_write_bmp_to_func(append_bytes, &out, w, h, 4, image.rgba.data()) == 0)
        return std::unexpected(std::string("BMP encoding failed"));
      return out;
    case Format::Gif: return encode_gif(image);
    case Format::Webp: {
      std::uint8_t* data = nullptr;
      // The fourth argument is the bytes per row, 3200 for a width of 800. The library allocates
      // the buffer, so it has to go back through WebPFree once copied.
      const std::size_t size = WebPEncodeLosslessRGBA(image.rgba.data(), w, h, w * 4, &data);
      if (size == 0) return std::unexpected(std::string("WebP encoding failed"));
      out.assign(data, data + size);
      WebPFree(data);
      return out;
    }
    case Format::Ico: {
      // One PNG-compressed entry; 0 in a size byte stands for 256 and more.
      auto png = encode_png(image);
      if (!png) return png;
      // Writes the low byte first whatever the machine's own order: 0x0120 becomes 20 01.
      auto le16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
      };
      auto le32 = [&](std::uint32_t v) {
        le16(static_cast<std::uint16_t>(v));
        le16(static_cast<std::uint16_t>(v >> 16));
      };
      le16(0);
      le16(1);
      le16(1);
      out.push_back(image.width >= 256 ? 0 : static_cast<std::uint8_t>(image.width));
      out.push_back(image.height >= 256 ? 0 : static_cast<std::uint8_t>(image.height));
      out.push_back(0);
      out.push_back(0);
      le16(1);
      le16(32);
      le32(static_cast<std::uint32_t>(png->size()));
      // The PNG starts at byte 22, after the 6-byte header and the one 16-byte entry; a second
      // entry would move it.
      le32(22);
      out.insert(out.end(), png->begin(), png->end());
      return out;
    }
  }
  return std::unexpected(std::string("unknown format"));
}

}  // namespace

std::expected<void, std::string> save_screenshot(const std::string& path, const CapturedImage& image) {
  const auto format = format_of(path);
  if (!format) return std::unexpected("Unsupported screenshot format: " + path);
  // A 2 by 2 picture needs at least 16 bytes. The encoders read by width and height alone, so a
  // shorter buffer would be read past its end.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return std::unexpected(std::string("There is no picture to save."));
  // Encoding comes before the open, which truncates, so a failed encode leaves an existing file as
  // it was.
  auto bytes = encode(*format, image);
  if (!bytes) return std::unexpected(bytes.error());
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return std::unexpected("Could not create " + path);
  // The stream uses this buffer until it is closed. A plain local declared after the file would be
  // gone before the file's own destructor ran.
  static thread_local char buffer[8192];
  std::setvbuf(file.get(), buffer, _IOFBF, sizeof buffer);
  if (std::fwrite(bytes->data(), 1, bytes->size(), file.get()) != bytes->size())
    return std::unexpected("Could not write " + path);
  // Buffered bytes may reach the disk only now, so a full disk can first show here. Releasing the
  // pointer first prevents a second close.
  if (std::fclose(file.release()) != 0) return std::unexpected("Could not write " + path);
  return {};
}

// The ordered JSON type keeps keys as inserted, so the order of these assignments is the order in
// the text. Invalid UTF-8 in a reason is replaced rather than thrown on.
std::string diagnostics_text(const DiagnosticsReport& report) {
  nlohmann::ordered_json reasons = nlohmann::ordered_json::object();
  for (const auto& [reason, count] : report.blocked_reasons) reasons[reason] = count;
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["blocked_reasons"] = reasons;
  json["elapsed_seconds"] = report.elapsed_seconds;  // a non-finite number is written as null
  json["live_views"] = report.live_views;
  json["load_line_visible"] = report.load_line_visible;
  json["max_ui_frame_ms"] = report.max_ui_frame_ms;
  json["page_textures"] = report.page_textures;
  json["rendered_frames"] = report.rendered_frames;
  json["skipped_frame_copies"] = report.skipped_frame_copies;
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Until this has run, SIGUSR1 keeps its default action, which ends the process. SA_RESTART lets
// interrupted system calls that support it carry on instead of failing with EINTR.
void listen_for_capture_signal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = on_capture_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
  });
}

// Reading and clearing are one step, so a signal arriving in between is not lost. Several signals
// before a call count as one.
bool take_capture_signal() { return capture_asked.exchange(false, std::memory_order_relaxed); }

}  // namespace kelvarin::app
