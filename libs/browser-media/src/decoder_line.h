#pragma once
// What crosses between the program and the FFmpeg decoder module: the
// player operations the module may call, as a table the program fills, and
// the module's one entry. The module links no code of ours, so the player's
// record and the sound device stay the program's alone.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvarin/media/audio_output.h"
#include "kelvarin/media/player.h"

namespace kelvarin::media {

// Raised whenever the table or the entry changes shape: a module of another
// build refuses to run instead of calling through a table it misreads.
inline constexpr std::uint32_t kDecoderLineVersion = 1;

struct DecoderHost {
  std::uint32_t version = kDecoderLineVersion;
  void (*set_status)(PlayerShared& p, PlayerStatus s) = nullptr;
  FrameSize (*video_size)(PlayerShared& p) = nullptr;
  std::int64_t (*playback_clock)(PlayerShared& p) = nullptr;
  void (*flush_player_queues)(PlayerShared& p, std::int64_t t_us) = nullptr;
  std::vector<std::uint8_t> (*picture_buffer)(PlayerShared& p, std::size_t bytes) = nullptr;
  std::expected<std::unique_ptr<AudioOutput>, std::string> (*open_audio_output)(std::shared_ptr<PlayerShared> p) =
      nullptr;
  std::size_t (*picture_queue_bound)(std::uint64_t width, std::uint64_t height) = nullptr;
  std::int64_t (*to_micros)(MediaTime t) = nullptr;
  MediaTime (*from_micros)(std::int64_t us) = nullptr;
};

// `location` is a local path or an http(s) address; the result is as
// decode_media's.
using DecodeEntry = std::optional<std::string> (*)(const DecoderHost& host, const std::string& location, bool is_url,
                                                   std::shared_ptr<PlayerShared> player);

inline constexpr const char* kDecodeEntryName = "kelvarin_media_decode";
inline constexpr const char* kDecoderModuleFile = "libkelvarin-media-decoder.so";

}  // namespace kelvarin::media
