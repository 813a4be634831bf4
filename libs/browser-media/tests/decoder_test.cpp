// The decoder on real clips made by ffmpeg: pictures, sound into SDL's disk
// driver, seeking, the end and replay, broken files and stopping.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include <kelvarin/testing/temp_dir.h>

#include "kelvarin/media/decoder.h"
#include "support/clips.h"

namespace kelvarin::media {
namespace {

using namespace std::chrono_literals;

// Runs the decoder on its own thread like the video thread does.
struct Playing {
  // The thread writes to player and result, so both must outlive it. The destructor joins before
  // any member is destroyed.
  std::shared_ptr<PlayerShared> player = new_player_shared();
  std::optional<std::string> result;
  std::thread thread;
  explicit Playing(const std::string& source) {
    // The source is copied because the caller's string is often a temporary. The captured this
    // ties the thread to this object's address; the declared destructor and the thread member keep
    // the struct from being moved or copied.
    thread = std::thread([this, source] { result = decode_media(source, player); });
  }
  ~Playing() {
    player->stop = true;
    // finish() may already have joined. Destroying a thread that is still joinable would end the
    // whole program.
    if (thread.joinable()) thread.join();
  }
  std::optional<std::string> finish() {
    player->stop = true;
    // The join comes before result is read, so the read can't race with the decoder's write. Call
    // this once at most: a second join would throw.
    thread.join();
    return result;
  }
  // Takes due pictures as the window does, until `done` or the deadline.
  template <typename Pred>
  std::vector<VideoFrame> watch(Pred done, std::chrono::milliseconds limit = 10s) {
    std::vector<VideoFrame> seen;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Running out of time is not reported here, so callers check their condition again afterwards.
    // A predicate that stays false collects pictures for the full limit.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (auto f = take_due_frame(*player)) seen.push_back(std::move(*f));
      // The clips have a picture every 40 ms, so polling every 4 ms leaves room to take each one
      // while it is due.
      std::this_thread::sleep_for(4ms);
    }
    return seen;
  }
};

bool is_ready(PlayerShared& p) { return std::holds_alternative<StatusReady>(player_status(p)); }

TEST(Decoder, PlaysEveryClipKindToTheEnd) {
  struct Case {
    const char* what;
    std::filesystem::path file;
    bool has_audio;
  } cases[] = {
      {"H.264/AAC MP4", testing::h264_aac_mp4(), true},
      {"VP9/Opus WebM", testing::vp9_opus_webm(), true},
      {"H.264 without sound", testing::h264_silent_mp4(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Playing play(c.file.string());
    auto frames = play.watch([&] { return play.player->finished.load(); });
    ASSERT_TRUE(play.player->finished.load());
    EXPECT_TRUE(is_ready(*play.player));
    EXPECT_EQ(play.player->has_audio.load(), c.has_audio);
    // The clips are made one second long; the result may lie 0.1 s to either side of that.
    EXPECT_NEAR(static_cast<double>(play.player->duration_us.load()), 1e6, 100'000);
    EXPECT_EQ(video_size(*play.player).width, 160u);
    EXPECT_EQ(video_size(*play.player).height, 120u);
    ASSERT_GE(frames.size(), 10u) << "roughly 25 pictures in a second, late ones dropped";
    for (const auto& f : frames) {
      ASSERT_EQ(f.pixels.size(), 160u * 120u * 4u);
      // Starting at 3 and stepping by 4 visits the alpha byte of each pixel, which must be fully
      // opaque.
      for (std::size_t i = 3; i < f.pixels.size(); i += 4) ASSERT_EQ(f.pixels[i], 255);
    }
    // testsrc2 is colourful: a conversion that lost the colour planes would
    // leave a handful of greys.
    const auto& f = frames.front();
    // Only pixels whose three colour bytes differ are entered, packed into one 24-bit number, so
    // greys can't help reach the count.
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
      if (f.pixels[i] != f.pixels[i + 1] || f.pixels[i + 1] != f.pixels[i + 2])
        colours.insert(f.pixels[i] << 16 | f.pixels[i + 1] << 8 | f.pixels[i + 2]);
    }
    EXPECT_GT(colours.size(), 50u);
    // Once finished, the position reads as the full length and not as the time stamp of the last
    // picture, which lies a little earlier.
    EXPECT_EQ(to_micros(playback_position(*play.player)), play.player->duration_us.load());
    EXPECT_EQ(play.finish(), std::nullopt);
  }
}

TEST(Decoder, ThePlayerClockStartsWhenTheVideoOpens) {
  auto player = new_player_shared();
  // The wait is longer than the one-second clip, so a clock counting from the player's creation
  // would already be past the last picture when decoding starts.
  std::this_thread::sleep_for(1500ms);  // as if a download had taken this long
  std::optional<std::string> result;
  std::thread t([&] { result = decode_media(testing::h264_silent_mp4().string(), player); });
  std::vector<VideoFrame> frames;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!player->finished.load() && std::chrono::steady_clock::now() < deadline) {
    if (auto f = take_due_frame(*player)) frames.push_back(std::move(*f));
    std::this_thread::sleep_for(4ms);
  }
  // Stop and join come before the first ASSERT. Leaving the test with the thread still running
  // would destroy a joinable thread and the locals it refers to.
  player->stop = true;
  t.join();
  ASSERT_GE(frames.size(), 10u) << "the video is played, not skipped to its end";
  // A clock that ran from the player's making would find the whole queue
  // (24 pictures, 0.96 s of this clip) late and show its last one first; a
  // loaded machine that holds this loop back a moment only skips a few.
  EXPECT_LT(to_micros(frames[1].pts), 600'000);
}

TEST(Decoder, SoundReachesTheDevice) {
  kelvarin::testing::TempDir dir("kelvarin-media-audio");
  auto sink = dir.path() / "played.raw";
  // Has to be set before the decoder starts, since the driver and its file are taken from the
  // environment when the device is opened.
  testing::use_disk_audio(sink);
  {
    // The inner block ends the decoder thread through the destructor before the sink file is read
    // below.
    Playing play(testing::h264_aac_mp4().string());
    play.watch([&] { return play.player->finished.load(); });
    ASSERT_TRUE(play.player->has_audio.load());
    EXPECT_GE(play.player->samples_played.load(), 0u);
  }
  // Later tests in this process would otherwise go on writing to a file in a folder that is about
  // to be removed.
  testing::use_disk_audio("/dev/null");
  std::ifstream in(sink, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // 48000 frames * 2 channels * 4 bytes is 384,000 bytes a second, so the limit is 192,000.
  ASSERT_GT(bytes.size(), 48000u * 2 * 4 / 2) << "at least half a second of stereo float";
  // The disk driver writes the device's own format (float here): look for
  // the tone's amplitude.
  float peak = 0;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    float v;
    // Copying the four bytes avoids reading a float through a char pointer, which the language
    // does not allow. The loop condition leaves out an incomplete sample at the end of the file.
    std::memcpy(&v, bytes.data() + i, 4);
    if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
  }
  // Pure silence would give a peak of 0, so this separates a played tone from a device that was
  // merely fed zeros. The upper limit allows a slight overshoot above full scale.
  EXPECT_GT(peak, 0.05f);
  EXPECT_LE(peak, 1.01f);
}

TEST(Decoder, SeekLandsAtTheTargetAndReplayAfterTheEnd) {
  Playing play(testing::h264_silent_mp4().string());
  // Playing to the end first makes the seek start from the finished state, which it has to undo.
  play.watch([&] { return play.player->finished.load(); });
  ASSERT_TRUE(play.player->finished.load());

  // Pausing before the seek keeps the clock on the target, so which pictures come out does not
  // depend on how fast the machine is.
  set_paused(*play.player, true);
  seek_player(*play.player, from_micros(600'000));
  // The predicate never holds, so this watches for the full 600 ms and would also catch a later
  // picture let out during the pause.
  auto first = play.watch([&] { return false; }, 600ms);
  ASSERT_GE(first.size(), 1u) << "paused after a seek: the picture at the target is shown";
  for (const auto& f : first) {
    EXPECT_EQ(to_micros(f.pts), 600'000) << "pictures just before the target are stamped with it; later ones wait";
  }
  EXPECT_FALSE(play.player->finished.load());
  EXPECT_EQ(to_micros(playback_position(*play.player)), 600'000);

  // Replay: a seek to 0 and play, without reopening.
  seek_player(*play.player, {});
  // The seek to 0 comes before the resume, so the clock starts again from the beginning and not
  // from 600 ms.
  set_paused(*play.player, false);
  auto again = play.watch([&] { return play.player->finished.load(); });
  ASSERT_TRUE(play.player->finished.load());
  ASSERT_GE(again.size(), 10u);
  // Pictures at 0, 40 and 80 ms pass, which allows for two skipped on a slow machine.
  EXPECT_LT(to_micros(again.front().pts), 100'000);
}

TEST(Decoder, BadSourcesGiveTheirTexts) {
  kelvarin::testing::TempDir dir("kelvarin-media-bad");
  auto text_file = dir.path() / "notes.mp4";
  std::ofstream(text_file) << "this is not a video at all\n";
  auto sound_only = testing::make_clip("tone.m4a", "-f lavfi -i sine=duration=1 -c:a aac");
  auto playlist = dir.path() / "list.m3u8";
  std::ofstream(playlist) << "#EXTM3U\n#EXTINF:1,\n" << testing::h264_silent_mp4().string() << "\n";
  auto concat = dir.path() / "list.ffconcat";
  std::ofstream(concat) << "ffconcat version 1.0\nfile '" << testing::h264_silent_mp4().string() << "'\n";
  struct Case {
    // Only the start of each message is compared, because the rest depends on the particular
    // failure.
    std::string source;
    std::string starts;
  } cases[] = {
      {testing::broken_mp4().string(), "This file could not be opened ("},
      {text_file.string(), "This file could not be opened ("},
      {(dir.path() / "missing.mp4").string(), "This file could not be opened ("},
      {sound_only.string(), "video stream: "},
      // Playlists and concat lists would open other files: not containers we play.
      {playlist.string(), "This file could not be opened ("},
      {concat.string(), "This file could not be opened ("},
  };
  for (const auto& c : cases) {
    auto p = new_player_shared();
    // This runs on the test's own thread, as a bad source makes the call return by itself. A
    // source that did open would stay in the decoder loop, since nothing here sets stop.
    auto err = decode_media(c.source, p);
    ASSERT_TRUE(err.has_value()) << c.source;
    EXPECT_TRUE(err->starts_with(c.starts)) << c.source << ": " << *err;
    EXPECT_FALSE(is_ready(*p));
  }
}

TEST(Decoder, FileAddressesAreDecoded) {
  kelvarin::testing::TempDir dir("kelvarin-media-url");
  auto folder = dir.path() / "my videos ü";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(testing::h264_silent_mp4(), folder / "a%zz.mp4");
  // %20 becomes a space and %C3%BC the two UTF-8 bytes of ü. %zz is not a pair of hex digits, so
  // it has to stay as written, matching the file name on disk.
  std::string url = "file://" + dir.path().string() + "/my%20videos%20%C3%BC/a%zz.mp4";
  EXPECT_EQ(file_url_to_path(url), (folder / "a%zz.mp4").string());
  Playing play(url);
  play.watch([&] { return is_ready(*play.player); }, 5s);
  EXPECT_TRUE(is_ready(*play.player));
}

TEST(Decoder, StopEndsTheLoopPromptlyAtTheEnd) {
  Playing play(testing::h264_silent_mp4().string());
  // Waiting for the end first means the stop meets a decoder with nothing left to play, where a
  // long sleep would show up as a slow join.
  play.watch([&] { return play.player->finished.load(); });
  ASSERT_TRUE(play.player->finished.load());
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(play.finish(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 200ms);
}

// The bound shrinks as pictures grow: at 4 bytes a pixel, 24 pictures of 1920x1080 and 6 of
// 3840x2160 both take 199,065,600 bytes. The largest sizes still get 3, and a size of 0x0 gives
// the upper bound of 24 without dividing by zero.
TEST(Decoder, PictureQueueBound) {
  struct Case {
    std::uint64_t w, h;
    std::size_t bound;
  } cases[] = {{1920, 1080, 24}, {3840, 2160, 6}, {7680, 4320, 3}, {20000, 20000, 3}, {0, 0, 24}};
  for (const auto& c : cases) EXPECT_EQ(picture_queue_bound(c.w, c.h), c.bound) << c.w << "x" << c.h;
}

}  // namespace
}  // namespace kelvarin::media
