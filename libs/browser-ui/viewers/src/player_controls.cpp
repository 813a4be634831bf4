// The player's bottom bar. Runs on the UI thread inside the frame; it only
// reads the player's flags, writes its volume and asks for pause and seeks.

#include "kelvarin/ui/viewers/player_controls.h"

#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "kelvarin/ui/foundation/i18n.h"

namespace kelvarin::ui {

namespace {

// Draws one row: a chip to play, pause or replay, the time, and the sound controls at the right
// edge. It reads the player's flags afresh on each frame and answers presses with a seek, a pause
// change or a new volume. The caller owns the muted flag and the chosen volume, and the level sent
// to the player is worked out from the two.
constexpr ImU32 kTimeText = IM_COL32(210, 210, 210, 255);
constexpr ImU32 kNoSoundText = IM_COL32(140, 140, 140, 255);
constexpr float kSliderWidth = 110;
constexpr float kGap = 8;

}  // namespace

// Hours appear from 3600 seconds on, and the minutes are then padded: 75 gives 1:15, 3599 gives
// 59:59 and 3661 gives 1:01:01.
std::string format_media_time(std::uint64_t s) {
  char buf[48];
  if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>((s / 60) % 60), static_cast<unsigned long long>(s % 60));
  }
  return buf;
}

void player_mute_button(media::PlayerShared& player, bool& muted, float& chosen_volume, const ThemeColors& colors,
                        const media::PlayerStatus& status) {
  if (!player.has_audio.load()) {
    // The label waits for the ready status; until then the place stays empty.
    if (std::holds_alternative<media::StatusReady>(status)) {
      const float w = translated_text_width("No sound", 12);
      ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
      translated_label(RichText{"No sound", 12, kNoSoundText}, true);
    }
    return;
  }
  // Right to left: the button at the far end, the slider before it.
  const char* label = muted ? "Unmute" : "Mute";
  // Muting shows 0 but leaves chosen_volume alone, so unmuting brings the earlier level back.
  float slider_value = muted ? 0.0f : chosen_volume;
  const float right = ImGui::GetWindowContentRegionMax().x;
  // Sized for the wider of the two labels, so the slider does not shift when the label changes.
  const float button_w = std::max(translated_text_width("Mute", 12.5f), translated_text_width("Unmute", 12.5f)) + 26;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - button_w - kGap - kSliderWidth));
  ImGui::SetNextItemWidth(kSliderWidth);
  if (ImGui::SliderFloat("##player-volume", &slider_value, 0.0f, 1.0f, "")) {
    chosen_volume = std::clamp(slider_value, 0.0f, 1.0f);
    muted = chosen_volume == 0.0f;
    label = muted ? "Unmute" : "Mute";
  }
  ImGui::SameLine(0, kGap);
  if (chip_button(colors, label, ChipStyle::Theme)) {
    muted = !muted;
    // Dragging the slider to 0 stores 0 as the chosen level. Unmuting then goes to full volume, as
    // it would otherwise stay silent.
    if (!muted && chosen_volume == 0.0f) chosen_volume = 1.0f;
  }
  player.set_volume(std::clamp(muted ? 0.0f : chosen_volume, 0.0f, 1.0f));
}

void player_control_bar(const PlayerBarInput& in) {
  media::PlayerShared& p = in.player;
  const bool finished = p.finished.load();
  const bool paused = p.paused.load();
  const char* label = finished ? "Replay" : (paused ? "Play" : "Pause");
  if (chip_button(in.colors, label, ChipStyle::Accent)) {
    // Finished is tested before paused, so a player at its end is sent back to the start and then
    // set running.
    if (finished) {
      media::seek_player(p, media::MediaTime{});
      media::set_paused(p, false);
    } else {
      media::set_paused(p, !paused);
    }
  }
  ImGui::SameLine(0, 12);
  std::string time = format_media_time(in.position_s);
  if (in.duration_s) time += " / " + format_media_time(*in.duration_s);
  translated_label(RichText{time, 12.5f, kTimeText});
  ImGui::SameLine(0, 12);
  player_mute_button(p, in.muted, in.chosen_volume, in.colors, in.status);
}

}  // namespace kelvarin::ui
