#pragma once
// The video player's bottom bar: Play, Pause or Replay, the time text, and
// the sound controls (mute button and volume slider, or "No sound").

#include <cstdint>
#include <optional>
#include <string>

#include "kelvarin/media/player.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

// What the content area passes each frame. `muted` and `chosen_volume`
// live in the window's player entry, on the UI thread.
struct PlayerBarInput {
  media::PlayerShared& player;
  bool& muted;
  float& chosen_volume;
  ThemeColors colors;
  std::optional<std::uint64_t> duration_s;  // present when the length is at least 1 us
  std::uint64_t position_s = 0;             // limited to the duration when known
  media::PlayerStatus status;
};

// "m:ss" below an hour, else "h:mm:ss".
std::string format_media_time(std::uint64_t s);

// Draws into the current region (the 64-pixel bottom bar), left to right.
void player_control_bar(const PlayerBarInput& in);

// The sound controls at the right end; writes the player's volume every frame.
void player_mute_button(media::PlayerShared& player, bool& muted, float& chosen_volume, const ThemeColors& colors,
                        const media::PlayerStatus& status);

}  // namespace kelvarin::ui
