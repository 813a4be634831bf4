// decode_media on the program's side: FFmpeg lives in a module of its own,
// loaded the first time something plays, so a program that never plays a
// video never maps it. The helpers below need no FFmpeg.

#include "kelvarin/media/decoder.h"

#include <algorithm>

#include "decoder_loader.h"

namespace kelvarin::media {

std::optional<std::string> decode_media(const std::string& source, std::shared_ptr<PlayerShared> player) {
  // Looked for once, by the first video thread: a module that would not
  // load will not load on a second try either.
  static const std::expected<DecodeEntry, std::string> module = load_decoder_module(decoder_module_path());
  return decode_with(module, source, std::move(player));
}

std::size_t picture_queue_bound(std::uint64_t width, std::uint64_t height) {
  std::uint64_t frame_bytes = width * height * 4;
  if (frame_bytes == 0) frame_bytes = 1;
  std::uint64_t b = frame_bytes > 200'000'000 ? 0 : 200'000'000 / frame_bytes;
  if (b < 4) b = 3;
  if (b >= 24) b = 24;
  return static_cast<std::size_t>(b);
}

std::string file_url_to_path(std::string_view url) {
  std::string_view rest = url.substr(std::min<std::size_t>(url.size(), 8));
  auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  std::string out = "/";
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2])));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

}  // namespace kelvarin::media
