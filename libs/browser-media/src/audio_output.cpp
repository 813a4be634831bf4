// The sound device through SDL2: opened in the device's own rate, channels
// and sample format, filled from the player's ring on SDL's audio thread.

#include "kelvarin/media/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvarin::media {

namespace {

// Plays the player's sound ring through one SDL playback device and counts what was played.
// open_audio_output opens the device paused, accepts float or 16-bit samples in native byte order
// and publishes the granted rate and channel count; start then lets SDL's thread run the callback.
// Each callback goes through fill to fill_audio_output, which drains the ring under audio_mutex
// and advances samples_played, the count playback_clock turns into media time. For 16-bit devices
// the samples pass through a float scratch buffer and a converter on the way.
class SdlAudioOutput final : public AudioOutput {
 public:
  SdlAudioOutput(std::shared_ptr<PlayerShared> player, OutputSampleFormat format)
      : player_(std::move(player)), format_(format) {}
  ~SdlAudioOutput() override {
    // Closing waits for a running callback to return, so the members that fill uses are destroyed
    // after the device's thread is done with them. The subsystem goes last, to pair with the
    // SDL_InitSubSystem in open_audio_output.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  void start() override { SDL_PauseAudioDevice(device_, 0); }
  std::uint32_t sample_rate() const override { return rate_; }
  std::uint32_t channels() const override { return channels_; }
  OutputSampleFormat format() const override { return format_; }

  static void callback(void* self, Uint8* stream, int len) { static_cast<SdlAudioOutput*>(self)->fill(stream, len); }

  std::shared_ptr<PlayerShared> player_;
  OutputSampleFormat format_;
  SDL_AudioDeviceID device_ = 0;
  std::uint32_t rate_ = 0;
  std::uint32_t channels_ = 0;
  std::vector<float> scratch_;  // touched only on the device's thread

 private:
  // SDL gives len in bytes: 4096 bytes are 1024 float samples or 2048 16-bit ones, counted across
  // all channels.
  void fill(Uint8* stream, int len) {
    if (format_ == OutputSampleFormat::F32) {
      fill_audio_output(*player_, std::span(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / 4));
      return;
    }
    const std::size_t n = static_cast<std::size_t>(len) / 2;
    scratch_.resize(n);
    fill_audio_output(*player_, scratch_);
    if (format_ == OutputSampleFormat::I16) {
      auto* out = reinterpret_cast<std::int16_t*>(stream);
      for (std::size_t i = 0; i < n; ++i) out[i] = float_to_i16(scratch_[i]);
    } else {
      auto* out = reinterpret_cast<std::uint16_t*>(stream);
      for (std::size_t i = 0; i < n; ++i) out[i] = float_to_u16(scratch_[i]);
    }
  }
};

std::string format_name(SDL_AudioFormat f) {
  switch (f) {
    case AUDIO_S8: return "I8";
    case AUDIO_U8: return "U8";
    case AUDIO_S32LSB:
    case AUDIO_S32MSB: return "I32";
    default: return "format " + std::to_string(f);
  }
}

}  // namespace

std::int16_t float_to_i16(float x) {
  // Scaling by 32767 on both sides keeps silence at exactly 0: 1.0 gives 32767, -1.0 gives -32767,
  // and 0.5 gives 16383 after truncation.
  double v = std::clamp(static_cast<double>(x), -1.0, 1.0) * 32767.0;
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

std::uint16_t float_to_u16(float x) {
  // Unsigned samples have their silence mid-range: -1.0 maps to 0, 0.0 to 32767 (from 32767.5) and
  // 1.0 to 65535.
  double v = (std::clamp(static_cast<double>(x), -1.0, 1.0) * 0.5 + 0.5) * 65535.0;
  return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
}

void report_audio_error(const std::string& text) { std::fprintf(stderr, "Kelvarin audio: %s\n", text.c_str()); }

void fill_audio_output(PlayerShared& player, std::span<float> out) {
  const float volume = player.volume();
  // Neither the ring nor samples_played is touched while paused, so the sound clock stands still
  // and playback resumes at the very next sample.
  if (player.paused.load()) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  std::lock_guard lock(player.audio_mutex);
  auto& ring = player.audio_ring;
  const std::size_t taken = std::min(out.size(), ring.size());
  for (std::size_t i = 0; i < taken; ++i) out[i] = ring[i] * volume;
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(taken), out.end(), 0.0f);
  ring.erase(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(taken));
  // Counted before the lock is released: flush_player_queues clears the ring under the same lock
  // and zeroes the count afterwards, so samples taken before a flush cannot be added after it.
  player.samples_played.fetch_add(taken);
}

std::expected<std::unique_ptr<AudioOutput>, std::string> open_audio_output(std::shared_ptr<PlayerShared> player) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return std::unexpected(std::string("no sound device (") + SDL_GetError() + ")");
  }
  // Asked in the default device's own format where SDL knows it; the disk
  // and dummy drivers do not, and then take a common float stereo format.
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  SDL_AudioSpec device_spec{};
  char* name = nullptr;
  if (SDL_GetDefaultAudioInfo(&name, &device_spec, 0) == 0) {
    if (device_spec.freq > 0) want.freq = device_spec.freq;
    if (device_spec.channels > 0) want.channels = device_spec.channels;
    if (device_spec.format != 0) want.format = device_spec.format;
    SDL_free(name);
  }
  want.samples = 0;
  // Created before the device because its address becomes the callback's userdata; moving the
  // unique_ptr later leaves that address unchanged.
  auto out = std::make_unique<SdlAudioOutput>(player, OutputSampleFormat::F32);
  want.callback = &SdlAudioOutput::callback;
  want.userdata = out.get();
  SDL_AudioSpec have{};
  // SDL may grant something other than what was asked, so everything below reads have, not want.
  // The device starts paused, which leaves time to set format_ before the first callback.
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
  if (dev == 0) {
    std::string text = std::string("no sound device (") + SDL_GetError() + ")";
    return std::unexpected(text);
  }
  out->device_ = dev;
  switch (have.format) {
    case AUDIO_F32SYS: out->format_ = OutputSampleFormat::F32; break;
    case AUDIO_S16SYS: out->format_ = OutputSampleFormat::I16; break;
    case AUDIO_U16SYS: out->format_ = OutputSampleFormat::U16; break;
    // Returning here destroys out, whose destructor closes the device already stored in device_.
    default: return std::unexpected("unsupported sound format " + format_name(have.format));
  }
  out->rate_ = static_cast<std::uint32_t>(have.freq);
  out->channels_ = have.channels;
  player->sample_rate.store(out->rate_);
  player->channels.store(out->channels_);
  return out;
}

}  // namespace kelvarin::media
