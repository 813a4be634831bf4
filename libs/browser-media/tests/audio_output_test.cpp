// Sound output: the device conversions, the ring drain that drives the
// clock, and the real SDL device (its disk driver) opening.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kelvarin/media/audio_output.h"
#include "support/clips.h"

namespace kelvarin::media {
namespace {

TEST(AudioConversion, SixteenBitDeviceFormats) {
  struct Case {
    float in;
    std::int16_t i16;
    std::uint16_t u16;
  } cases[] = {
      {1.0f, 32767, 65535}, {-1.0f, -32767, 0}, {0.0f, 0, 32767},
      {3.5f, 32767, 65535}, {-9.0f, -32767, 0}, {0.5f, 16383, 49151},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_to_i16(c.in), c.i16) << c.in;
    EXPECT_EQ(float_to_u16(c.in), c.u16) << c.in;
  }
}

TEST(AudioFill, PlaysTheRingThenSilenceAndCountsOnlyRealSamples) {
  auto p = new_player_shared();
  p->set_volume(0.5f);
  p->audio_ring = {0.2f, -0.4f, 0.8f};
  // The 9.0 filler shows that the fill writes every slot, including the two the ring can't supply.
  // Counting those as played would push the clock ahead of the sound.
  std::vector<float> out(5, 9.0f);
  fill_audio_output(*p, out);
  EXPECT_EQ(out, (std::vector<float>{0.1f, -0.2f, 0.4f, 0.0f, 0.0f}));
  EXPECT_EQ(p->samples_played.load(), 3u);
  EXPECT_TRUE(p->audio_ring.empty());
}

TEST(AudioFill, MutedStillConsumesButPausedHoldsTheClock) {
  auto p = new_player_shared();
  p->set_volume(0.0f);
  p->audio_ring.assign(8, 1.0f);
  std::vector<float> out(4, 9.0f);
  fill_audio_output(*p, out);
  EXPECT_EQ(out, std::vector<float>(4, 0.0f));
  EXPECT_EQ(p->samples_played.load(), 4u) << "muted sound keeps the clock running";

  set_paused(*p, true);
  std::fill(out.begin(), out.end(), 9.0f);
  fill_audio_output(*p, out);
  EXPECT_EQ(out, std::vector<float>(4, 0.0f));
  EXPECT_EQ(p->samples_played.load(), 4u);
  EXPECT_EQ(p->audio_ring.size(), 4u);
}

TEST(AudioDevice, OpensAndStoresTheDeviceFormat) {
  testing::use_disk_audio("/dev/null");
  auto p = new_player_shared();
  // Values that the opened device is expected to replace, so stale fields can't pass for stored
  // ones.
  p->sample_rate = 1;
  p->channels = 7;
  auto out = open_audio_output(p);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(p->sample_rate.load(), (*out)->sample_rate());
  EXPECT_EQ(p->channels.load(), (*out)->channels());
  EXPECT_GT((*out)->sample_rate(), 1u);
}

TEST(AudioDevice, NoDeviceIsAnErrorText) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  auto out = open_audio_output(new_player_shared());
  // The driver setting belongs to the whole process, so it is put back before the first ASSERT,
  // which could leave the test early.
  testing::use_disk_audio("/dev/null");
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("no sound device")) << out.error();
}

}  // namespace
}  // namespace kelvarin::media
