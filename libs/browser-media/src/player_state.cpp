// The shared player record: pause, seek, the clock (sound samples when a
// device plays, else the wall clock) and which picture is due.

#include "kelvarin/media/player.h"

#include <cmath>

namespace kelvarin::media {

namespace {

// Keeps the player's record consistent between threads and decides what to show and when. Pictures
// wait in frames until take_due_frame compares them with playback_clock, while their pixel buffers
// circulate through spare_pixels back to picture_buffer. A seek bumps the generation, empties the
// queues and resets both clocks through flush_player_queues, then posts the target for the
// decoder. This constant caps the idle buffers: four 3840x2160 RGBA pictures already hold about
// 133 MB.
constexpr std::size_t kSpareBuffers = 4;

// Caller holds `frames_mutex`.
void keep_spare(PlayerShared& p, std::vector<std::uint8_t>&& pixels) {
  if (p.spare_pixels.size() < kSpareBuffers && pixels.capacity() > 0) p.spare_pixels.push_back(std::move(pixels));
}

std::int64_t micros_since(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us < 0 ? 0 : us;
}

}  // namespace

std::int64_t to_micros(MediaTime t) { return static_cast<std::int64_t>(t.secs * 1'000'000 + t.nanos / 1000); }

MediaTime from_micros(std::int64_t us) {
  if (us < 0) us = 0;
  return MediaTime{static_cast<std::uint64_t>(us / 1'000'000), static_cast<std::uint32_t>((us % 1'000'000) * 1000)};
}

void PlayerShared::set_status(PlayerStatus s) {
  std::lock_guard lock(status_mutex);
  status = std::move(s);
}

std::shared_ptr<PlayerShared> new_player_shared() {
  auto p = std::make_shared<PlayerShared>();
  p->clock.started = std::chrono::steady_clock::now();
  return p;
}

// With sound, the position is the base time plus samples over channels times rate: 96000 samples
// at 48000 Hz stereo add 1,000,000 microseconds. Until a base time is known it stays at the start
// position. Without sound it is the wall time since started, added to base_us.
std::int64_t playback_clock(PlayerShared& p) {
  if (p.ended.load()) return kClockPastEverything;
  if (p.has_audio.load()) {
    std::int64_t base = p.audio_base_us.load();
    if (base == kUnknownDuration) return p.start_pos_us.load();
    double ch = p.channels.load() == 0 ? 1.0 : p.channels.load();
    double rate = p.sample_rate.load() == 0 ? 1.0 : p.sample_rate.load();
    double v = static_cast<double>(base) + static_cast<double>(p.samples_played.load()) / (ch * rate) * 1e6;
    if (std::isnan(v)) return 0;
    // Converting a double outside the int64 range is undefined, so the ends are pinned first.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
  }
  std::lock_guard lock(p.clock_mutex);
  return p.clock.base_us + (p.clock.started ? micros_since(*p.clock.started) : 0);
}

void set_paused(PlayerShared& p, bool paused) {
  // A repeated call with the same value returns here, so unpausing twice does not restart the wall
  // clock and lose the time run so far.
  if (p.paused.exchange(paused) == paused) return;
  std::lock_guard lock(p.clock_mutex);
  if (paused) {
    // Time run so far is folded into base_us. started may already be empty when a flush saw the
    // new paused flag before this lock was taken.
    if (p.clock.started) p.clock.base_us += micros_since(*p.clock.started);
    p.clock.started.reset();
  } else {
    p.clock.started = std::chrono::steady_clock::now();
  }
}

std::optional<VideoFrame> take_due_frame(PlayerShared& p) {
  const std::int64_t now = playback_clock(p);
  std::optional<VideoFrame> candidate;
  {
    std::lock_guard lock(p.frames_mutex);
    if (p.frames.empty()) return std::nullopt;
    // The newest due picture wins and the ones it overtakes give up their buffers: at 100 ms, with
    // pictures at 33, 67, 100 and 133, the one at 100 is returned and 133 stays queued.
    while (!p.frames.empty() && to_micros(p.frames.front().pts) <= now) {
      if (candidate) keep_spare(p, std::move(candidate->pixels));
      candidate = std::move(p.frames.front());
      p.frames.pop_front();
    }
    // After a start or a seek the first picture is shown even if it is not due yet, so a seek
    // while paused still changes the image.
    if (!candidate && p.show_next_at_once.load()) {
      candidate = std::move(p.frames.front());
      p.frames.pop_front();
    }
  }
  if (candidate) {
    p.show_next_at_once.store(false);
    p.shown_pos_us.store(to_micros(candidate->pts));
  }
  return candidate;
}

void seek_player(PlayerShared& p, MediaTime target) {
  std::int64_t t = to_micros(target);
  const std::int64_t duration = p.duration_us.load();
  if (duration > 0) {
    // Seeks stop 200 ms short of the end: in a 10 s video a target of 12 s becomes 9.8 s. An
    // unknown duration is negative and sets no limit.
    std::int64_t limit = duration < 200'000 ? 0 : duration - 200'000;
    if (limit < t) t = limit;
  }
  // The generation moves first, so a sample read across the seek is dropped.
  p.seek_generation.fetch_add(1);
  flush_player_queues(p, t);
  std::lock_guard lock(p.seek_mutex);
  // A newer seek overwrites one the decoder has not taken yet, so the last target wins.
  p.seek_request = t;
}

// Takes its locks one after another and never seek_mutex, so a caller may hold that one during the
// flush.
void flush_player_queues(PlayerShared& p, std::int64_t t_us) {
  {
    std::lock_guard lock(p.frames_mutex);
    for (auto& f : p.frames) keep_spare(p, std::move(f.pixels));
    p.frames.clear();
  }
  {
    std::lock_guard lock(p.audio_mutex);
    p.audio_ring.clear();
  }
  p.samples_played.store(0);
  p.audio_base_us.store(kUnknownDuration);
  p.start_pos_us.store(t_us);
  p.finished.store(false);
  p.ended.store(false);
  p.show_next_at_once.store(true);
  p.shown_pos_us.store(t_us);
  std::lock_guard lock(p.clock_mutex);
  p.clock.base_us = t_us;
  if (p.paused.load()) {
    p.clock.started.reset();
  } else {
    p.clock.started = std::chrono::steady_clock::now();
  }
}

void recycle_frame(PlayerShared& p, VideoFrame&& frame) {
  std::lock_guard lock(p.frames_mutex);
  keep_spare(p, std::move(frame.pixels));
}

std::vector<std::uint8_t> picture_buffer(PlayerShared& p, std::size_t bytes) {
  std::vector<std::uint8_t> buf;
  {
    std::lock_guard lock(p.frames_mutex);
    if (!p.spare_pixels.empty()) {
      buf = std::move(p.spare_pixels.back());
      p.spare_pixels.pop_back();
    }
  }
  // Resized outside the lock, so a large allocation does not hold up the UI. A reused buffer keeps
  // its old bytes, so the caller must write the whole picture.
  buf.resize(bytes);
  return buf;
}

FrameSize video_size(PlayerShared& p) {
  std::lock_guard lock(p.size_mutex);
  return p.frame_size;
}

PlayerStatus player_status(PlayerShared& p) {
  std::lock_guard lock(p.status_mutex);
  return p.status;
}

MediaTime playback_position(PlayerShared& p) {
  std::int64_t pos;
  // playback_clock returns a huge value once ended is set, so the duration, or failing that the
  // last shown picture, stands in for it.
  if (p.ended.load()) {
    std::int64_t d = p.duration_us.load();
    pos = d > 0 ? d : p.shown_pos_us.load();
  } else {
    pos = playback_clock(p);
  }
  return from_micros(pos);
}

}  // namespace kelvarin::media
