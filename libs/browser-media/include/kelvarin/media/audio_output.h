#pragma once
// Sound of a video on the default output device, in the device's own
// format; the samples the device has taken drive the player's clock.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "kelvarin/media/player.h"

namespace kelvarin::media {

enum class OutputSampleFormat : std::uint8_t { I16, U16, F32 };

// Open on the default device, not yet playing; dropping it stops the sound.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual void start() = 0;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::uint32_t channels() const = 0;
  virtual OutputSampleFormat format() const = 0;
};

// Stores the device's rate and channel count in `player` on success.
std::expected<std::unique_ptr<AudioOutput>, std::string> open_audio_output(std::shared_ptr<PlayerShared> player);

// Runs on the device's thread: ring samples times the volume, then silence;
// only real samples are counted; all silence while paused.
void fill_audio_output(PlayerShared& player, std::span<float> out);

// Device conversions of a float sample (clamped to -1..1, truncated).
std::int16_t float_to_i16(float x);
std::uint16_t float_to_u16(float x);

// The device-error line: "Kelvarin audio: {}".
void report_audio_error(const std::string& text);

}  // namespace kelvarin::media
