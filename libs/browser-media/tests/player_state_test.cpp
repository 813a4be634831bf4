// The shared player record: seeks, the clock, and which picture is due.

#include <gtest/gtest.h>

#include <thread>

#include "kelvarin/media/player.h"

namespace kelvarin::media {
namespace {

// One opaque black pixel, so the buffer holds 4 bytes. Tests tell pictures apart by their time
// alone.
VideoFrame frame_at(std::int64_t us) {
  VideoFrame f;
  f.pts = from_micros(us);
  f.width = f.height = 1;
  f.pixels = {0, 0, 0, 255};
  return f;
}

// Takes the frames lock as it fills the queue. Callers pass times in rising order, the order in
// which pictures are shown.
void queue(PlayerShared& p, std::initializer_list<std::int64_t> times) {
  std::lock_guard lock(p.frames_mutex);
  for (auto t : times) p.frames.push_back(frame_at(t));
}

// Returns -1 when no picture is due, which can't be mistaken for a time because the tests queue no
// negative ones.
std::int64_t taken_us(PlayerShared& p) {
  auto f = take_due_frame(p);
  return f ? to_micros(f->pts) : -1;
}

TEST(PlayerSeek, TargetIsLimitedByTheKnownLength) {
  struct Case {
    std::int64_t duration;
    std::int64_t target;
    std::int64_t lands;
  } cases[] = {
      {10'000'000, 60'000'000, 9'800'000},        // past the end: 200 ms before it
      {10'000'000, 3'000'000, 3'000'000},         // inside: unchanged
      {150'000, 100'000, 0},                      // shorter than 200 ms: 0
      {kUnknownDuration, 60'000'000, 60'000'000}  // unknown length: unchanged
  };
  for (const auto& c : cases) {
    auto p = new_player_shared();
    p->duration_us = c.duration;
    seek_player(*p, from_micros(c.target));
    // The request is a plain value guarded by seek_mutex, while the generation is read atomically.
    // One seek on a new player raises the generation to 1.
    std::lock_guard lock(p->seek_mutex);
    EXPECT_EQ(p->seek_request, c.lands) << c.duration << " " << c.target;
    EXPECT_EQ(p->seek_generation.load(), 1u);
  }
}

TEST(PlayerSeek, WhilePausedShowsTheFirstPictureAndHoldsThePosition) {
  auto p = new_player_shared();
  set_paused(*p, true);
  seek_player(*p, from_micros(4'000'000));
  queue(*p, {4'500'000, 4'540'000});
  // The clock is held at 4.0 s, so neither picture is due by time. The seek lets exactly one
  // through early, and the position must still read 4.0 s and not the 4.5 s of the picture shown.
  EXPECT_EQ(taken_us(*p), 4'500'000) << "the first picture after a seek is shown at once";
  EXPECT_EQ(taken_us(*p), -1) << "the next one waits for the clock";
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(to_micros(playback_position(*p)), 4'000'000);
  EXPECT_TRUE(p->paused.load());
  set_paused(*p, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(playback_clock(*p), 4'000'000);
}

TEST(PlayerFrames, OnlyTheNewestDuePictureIsHandedOut) {
  auto p = new_player_shared();
  p->show_next_at_once = false;
  set_paused(*p, true);
  // With the player paused, the flush fixes the clock at exactly 1 s, which makes the due check
  // below repeatable.
  flush_player_queues(*p, 1'000'000);
  // Cleared again after the flush so that the clock alone decides what is due.
  p->show_next_at_once = false;
  queue(*p, {900'000, 950'000, 1'000'000, 1'040'000});
  // A picture stamped exactly with the clock's time counts as due. The one at 1'040'000 stays
  // queued, and the two earlier ones are passed over.
  EXPECT_EQ(taken_us(*p), 1'000'000);
  EXPECT_EQ(p->shown_pos_us.load(), 1'000'000);
  {
    std::lock_guard lock(p->frames_mutex);
    ASSERT_EQ(p->frames.size(), 1u) << "the older due pictures are dropped";
    EXPECT_EQ(p->spare_pixels.size(), 2u) << "their buffers are kept for the decoder";
  }
  // The spare buffers hold 4 bytes each, so the one taken has to be resized to the 16 asked for,
  // and the number of spares falls from 2 to 1.
  auto buf = picture_buffer(*p, 16);
  EXPECT_EQ(buf.size(), 16u);
  EXPECT_EQ(p->spare_pixels.size(), 1u);
}

TEST(PlayerFrames, AnEmptyQueueKeepsTheShowAtOnceFlag) {
  auto p = new_player_shared();
  EXPECT_EQ(taken_us(*p), -1);
  // If a look at the empty queue used up the flag, the picture at 5 s below would have to wait for
  // a clock that is still close to 0.
  EXPECT_TRUE(p->show_next_at_once.load());
  queue(*p, {5'000'000});
  EXPECT_EQ(taken_us(*p), 5'000'000);
  EXPECT_FALSE(p->show_next_at_once.load());
}

// The reading is the base plus played * 1'000'000 / (channels * rate). For stereo, 96000 / (2 *
// 48000) is one second, added to a base of 2'000'000. Zero channels or rate must not divide by
// zero, and a huge count must stop at INT64_MAX and not wrap to a negative time.
TEST(PlayerClock, AudioDrivenReadings) {
  struct Case {
    const char* what;
    std::int64_t base;
    std::uint64_t played;
    std::uint32_t channels;
    std::uint32_t rate;
    std::int64_t start_pos;
    std::int64_t expect;
  } cases[] = {
      {"no sample yet reads the seek target", kUnknownDuration, 0, 2, 48000, 7'000'000, 7'000'000},
      {"one second of stereo", 2'000'000, 96000, 2, 48000, 0, 3'000'000},
      {"zero channels counts as one", 0, 48000, 0, 48000, 0, 1'000'000},
      {"zero rate counts as one", 0, 3, 1, 0, 0, 3'000'000},
      {"beyond the range gives the largest value", 0, UINT64_MAX, 1, 1, 0, INT64_MAX},
  };
  for (const auto& c : cases) {
    auto p = new_player_shared();
    // Makes the sample count drive the clock in place of elapsed time, so the readings are exact.
    p->has_audio = true;
    p->start_pos_us = c.start_pos;
    p->audio_base_us = c.base;
    p->samples_played = c.played;
    p->channels = c.channels;
    p->sample_rate = c.rate;
    EXPECT_EQ(playback_clock(*p), c.expect) << c.what;
  }
}

TEST(PlayerClock, PausingTwiceOrResumingTwiceChangesNothing) {
  auto p = new_player_shared();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  set_paused(*p, true);
  const auto held = playback_clock(*p);
  EXPECT_GE(held, 20'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The second pause comes 20 ms after the first. Taking a fresh reading here would move the held
  // position.
  set_paused(*p, true);
  EXPECT_EQ(playback_clock(*p), held);
  set_paused(*p, false);
  set_paused(*p, false);
  const auto after = playback_clock(*p);
  EXPECT_GE(after, held);
  EXPECT_LT(after, held + 50'000) << "a second resume must not restart from an older base";
}

TEST(PlayerClock, AtTheEndEverythingIsDueAndThePositionIsTheLength) {
  auto p = new_player_shared();
  // With the flag off, the end alone can make these pictures due; the clock would otherwise be
  // near 0.
  p->show_next_at_once = false;
  queue(*p, {50'000'000, 60'000'000});
  p->ended = true;
  EXPECT_EQ(playback_clock(*p), kClockPastEverything);
  EXPECT_EQ(taken_us(*p), 60'000'000);
  p->duration_us = 61'000'000;
  EXPECT_EQ(to_micros(playback_position(*p)), 61'000'000);
  // The fallback works because taking the 60 s picture above recorded its time as the last shown
  // position.
  p->duration_us = kUnknownDuration;
  EXPECT_EQ(to_micros(playback_position(*p)), 60'000'000) << "unknown length: the last picture shown";
}

TEST(PlayerFlush, EmptiesQueuesAndClearsTheEnd) {
  auto p = new_player_shared();
  queue(*p, {1, 2});
  p->audio_ring.assign(100, 0.5f);
  p->samples_played = 10;
  p->audio_base_us = 5;
  p->ended = p->finished = true;
  flush_player_queues(*p, 2'500'000);
  EXPECT_TRUE(p->frames.empty());
  EXPECT_TRUE(p->audio_ring.empty());
  EXPECT_EQ(p->samples_played.load(), 0u);
  // The unknown value marks that no sound has been played since the flush, so the clock reads the
  // new start position until a base is set.
  EXPECT_EQ(p->audio_base_us.load(), kUnknownDuration);
  EXPECT_FALSE(p->ended.load());
  EXPECT_FALSE(p->finished.load());
  EXPECT_EQ(p->shown_pos_us.load(), 2'500'000);
  // The player isn't paused, so the clock may already have moved past the flush position.
  EXPECT_GE(playback_clock(*p), 2'500'000);
}

}  // namespace
}  // namespace kelvarin::media
