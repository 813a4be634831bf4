#pragma once
// The video player's screen: one view per media address, shared by the
// tabs that show it, with the latest picture, the status while there is
// none, the seek bar, the control row and the keys. The view reaches its
// playback only through PlaybackSource, so a scripted playback with a
// manual clock can stand in for the decoder in tests. UI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <imgui.h>

#include "kelvarin/media/player.h"

namespace kelvarin::ui {

// One playback as the view sees it.
class PlaybackSource {
 public:
  virtual ~PlaybackSource() = default;
  // The record the control row reads its flags from and writes the volume to.
  virtual media::PlayerShared& shared() = 0;
  virtual media::PlayerStatus status() = 0;
  virtual std::optional<media::VideoFrame> take_due_frame() = 0;
  virtual media::FrameSize video_size() = 0;
  virtual media::MediaTime position() = 0;
  virtual void set_paused(bool paused) = 0;
  virtual void seek(media::MediaTime target) = 0;
  virtual void recycle(media::VideoFrame&& frame) { (void)frame; }
  // Asks every thread of the playback to end; never waits.
  virtual void stop() = 0;
  // True once those threads have ended, so that joining them is immediate.
  virtual bool threads_ended() = 0;
  // Waits for the threads (only after stop()).
  virtual void join() = 0;
};

// The real playback: the "media-decoder" thread fetching and decoding.
class DecoderPlayback final : public PlaybackSource {
 public:
  // Starts the thread; a thread the system refuses leaves the status
  // saying so.
  static std::unique_ptr<DecoderPlayback> start(const std::string& address, std::function<void()> repaint);
  ~DecoderPlayback() override;
  media::PlayerShared& shared() override { return *shared_; }
  media::PlayerStatus status() override { return media::player_status(*shared_); }
  std::optional<media::VideoFrame> take_due_frame() override { return media::take_due_frame(*shared_); }
  media::FrameSize video_size() override { return media::video_size(*shared_); }
  media::MediaTime position() override { return media::playback_position(*shared_); }
  void set_paused(bool paused) override { media::set_paused(*shared_, paused); }
  void seek(media::MediaTime target) override { media::seek_player(*shared_, target); }
  void recycle(media::VideoFrame&& frame) override { media::recycle_frame(*shared_, std::move(frame)); }
  void stop() override { shared_->stop.store(true); }
  bool threads_ended() override;
  void join() override;

 private:
  std::shared_ptr<media::PlayerShared> shared_;
  std::optional<std::thread> thread_;
};

using PlaybackFactory = std::function<std::unique_ptr<PlaybackSource>(const std::string& address)>;

struct PlayerView {
  ImTextureID texture = nullptr;
  std::string texture_name;  // unique in the window
  std::string source;
  std::optional<float> seek_drag;  // 0..1 while the knob is dragged
  std::unique_ptr<PlaybackSource> playback;
  std::uint64_t last_shown_frame = 0;
  float volume = 1.0f;
  bool muted = false;
};

// The window's players. Released views stop their playback at once and
// are joined once their threads have ended (or when the window goes).
struct PlayerViews {
  std::map<std::string, PlayerView> views;
  std::vector<std::unique_ptr<PlaybackSource>> stopping;
  std::uint64_t next_texture = 0;
  PlayerViews() = default;
  PlayerViews(PlayerViews&&) = default;
  PlayerViews& operator=(PlayerViews&&) = default;
  ~PlayerViews();
};

// One frame of the player for "kelvarin://" + `address_rest`, drawn into
// the rest of the current window. Nothing is drawn (and no view made) for
// an address without a usable inner address.
void player_view(PlayerViews& players, std::string_view address_rest, const PlaybackFactory& start,
                 std::vector<ImTextureID>& to_free);

// Pauses every playing view not drawn in the last two frames.
void pause_hidden_players(PlayerViews& players, std::uint64_t frame);
// Releases the views no tab shows any more (`tab_addresses`: the tabs'
// whole addresses) and joins the playbacks that have ended.
void release_unshown_players(PlayerViews& players, std::span<const std::string> tab_addresses,
                             std::vector<ImTextureID>& to_free);

// ---- Pure parts -----------------------------------------------------------

struct Box {
  float left = 0, top = 0, right = 0, bottom = 0;
};
// The picture fitted into the video area, centred (it may grow).
Box fit_picture(Box area, std::uint64_t width, std::uint64_t height);
// "Loading the video… 42%" below 1000 thousandths, else "Opening the video…".
std::string loading_text(std::uint32_t permille);
// The fraction of the seek bar under the pointer, limited to 0..1.
float seek_fraction(float pointer_x, float left, float width);
// A fraction of a duration as media time.
media::MediaTime fraction_of(float fraction, media::MediaTime duration);
// Left arrow: 5 s back, floored at 0; Right: 5 s on (the player limits it).
media::MediaTime step_target(media::MediaTime position, int direction);

}  // namespace kelvarin::ui
