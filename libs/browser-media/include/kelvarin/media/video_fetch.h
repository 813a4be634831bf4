#pragma once
// The video thread's body: fetch an http(s) video into a private temporary
// file with progress, hand it (or a local or too-large address) to the
// decoder, and leave every failure as the player's status.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kelvarin/media/player.h"

namespace kelvarin::media {

inline constexpr std::uint64_t kVideoSizeLimit = 734'003'200;  // 700 MiB

struct VideoFetchInput {
  std::string address{};
  std::shared_ptr<PlayerShared> player{};
  // Thread-safe repaint request of the window; may be empty.
  std::function<void()> repaint{};
  // Where the private "kelvarin-video" folder goes; empty: the system's
  // temporary folder.
  std::filesystem::path temp_root{};
  std::uint64_t size_limit = kVideoSizeLimit;
  std::chrono::seconds connect_timeout{20};
  // The body fails after this long without a byte; a moving body never does.
  std::chrono::seconds idle_timeout{60};
  std::string ca_file{};  // tests' self-signed loopback certificate
};

void fetch_and_play_video(VideoFetchInput input);

// Starts the "media-decoder" thread; when the system refuses a thread the
// player's status says so and the error comes back.
std::expected<std::thread, std::string> start_video_thread(VideoFetchInput input);

// The extension a fetched video is stored under ("mp4" when none fits).
std::string video_extension(std::string_view address);

// A "content-length" value: visible ASCII, unsigned decimal, optional "+".
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Deletes the partial file and words the read error.
std::string download_interrupted_text(const std::filesystem::path& file, std::string_view error);

// The per-user folder (created 0700, refused when it is not ours).
std::expected<std::filesystem::path, std::string> video_temp_folder(const std::filesystem::path& root);

// Deletes our own video files older than an hour; nothing else.
void sweep_video_folder(const std::filesystem::path& folder);

}  // namespace kelvarin::media
