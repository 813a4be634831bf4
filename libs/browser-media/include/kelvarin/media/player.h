#pragma once
// The record one playing video shares between the UI thread, the video
// thread and the sound device's thread, and the operations on it: pause,
// seek, the playback clock and the hand-out of due pictures.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvarin::media {

// Media time as whole seconds and nanoseconds below one second.
struct MediaTime {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
};
std::int64_t to_micros(MediaTime t);
MediaTime from_micros(std::int64_t us);  // negative counts as 0

struct StatusPreparing {};
struct StatusReady {};
struct StatusUnplayable {
  std::string text;
};
using PlayerStatus = std::variant<StatusPreparing, StatusReady, StatusUnplayable>;

struct PlayerClock {
  std::int64_t base_us = 0;
  std::optional<std::chrono::steady_clock::time_point> started{};
};

// RGBA, rows top to bottom without gaps, alpha 255.
struct VideoFrame {
  std::vector<std::uint8_t> pixels{};
  MediaTime pts{};
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

inline constexpr std::int64_t kUnknownDuration = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kClockPastEverything = (std::int64_t{1} << 61) - 1;

struct FrameSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// Locks guard one field each and are never held two at a time, except the
// decoder's seek, which holds `seek_mutex` while it flushes.
struct PlayerShared {
  std::mutex status_mutex;
  PlayerStatus status{StatusPreparing{}};  // video thread writes, UI reads

  std::mutex clock_mutex;
  PlayerClock clock{};  // UI (pause, seek) and video thread (seek)

  std::mutex size_mutex;
  FrameSize frame_size{};  // decoder writes

  std::mutex frames_mutex;
  std::deque<VideoFrame> frames{};  // decoder appends, UI takes
  // Picture buffers handed back for reuse (under `frames_mutex`): a fresh
  // 4K buffer each frame costs a zero-fill and its page faults.
  std::vector<std::vector<std::uint8_t>> spare_pixels{};

  std::mutex audio_mutex;
  std::deque<float> audio_ring{};  // decoder appends, sound thread drains

  std::mutex seek_mutex;
  std::optional<std::int64_t> seek_request{};  // UI posts, decoder takes

  std::atomic<std::int64_t> duration_us{kUnknownDuration};
  // Absent is stored as the most negative value.
  std::atomic<std::int64_t> audio_base_us{kUnknownDuration};
  std::atomic<std::uint64_t> samples_played{0};
  std::atomic<std::int64_t> start_pos_us{0};
  std::atomic<std::uint64_t> seek_generation{0};
  std::atomic<std::int64_t> shown_pos_us{0};
  std::atomic<std::uint32_t> volume_bits{std::bit_cast<std::uint32_t>(1.0f)};
  std::atomic<std::uint32_t> sample_rate{48000};
  std::atomic<std::uint32_t> channels{2};
  std::atomic<std::uint32_t> download_permille{1000};
  std::atomic<bool> paused{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> has_audio{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> show_next_at_once{true};

  float volume() const { return std::bit_cast<float>(volume_bits.load()); }
  void set_volume(float v) { volume_bits.store(std::bit_cast<std::uint32_t>(v)); }
  void set_status(PlayerStatus s);
};

// The clock starts running at creation.
std::shared_ptr<PlayerShared> new_player_shared();

void set_paused(PlayerShared& p, bool paused);
std::optional<VideoFrame> take_due_frame(PlayerShared& p);
void seek_player(PlayerShared& p, MediaTime target);
FrameSize video_size(PlayerShared& p);
PlayerStatus player_status(PlayerShared& p);
MediaTime playback_position(PlayerShared& p);
std::int64_t playback_clock(PlayerShared& p);
void flush_player_queues(PlayerShared& p, std::int64_t t_us);

// The window hands a shown picture back once it has copied it to a texture.
void recycle_frame(PlayerShared& p, VideoFrame&& frame);
// A buffer of `bytes` for the decoder's next picture, reused when one is spare.
std::vector<std::uint8_t> picture_buffer(PlayerShared& p, std::size_t bytes);

}  // namespace kelvarin::media
