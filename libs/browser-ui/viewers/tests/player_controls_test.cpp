// The player's bottom bar driven by real frames: the main button's three
// states, the time text, and the sound controls.

#include "kelvarin/ui/viewers/player_controls.h"

#include <gtest/gtest.h>

#include "support/headless.h"

namespace kelvarin::ui {
namespace {

using testing::click_at;
using testing::Headless;

// Runs the control bar in headless frames and keeps the state that a caller would own. The bar
// writes muted and volume back, so tests can set them before a frame and read them after it.
struct Bar {
  Headless ui;
  std::shared_ptr<media::PlayerShared> player = media::new_player_shared();
  bool muted = false;
  float volume = 1.0f;
  media::PlayerStatus status = media::StatusReady{};
  ImVec2 main_button{};  // centre of the first chip
  ImVec2 last_item_min{}, last_item_max{};

  void frame(std::vector<InputEvent> events = {}) {
    ui.frame(
        [&] {
          // Read before the bar is drawn, while the cursor is still at its top left corner. The
          // offsets lead from there to the middle of the first chip.
          main_button = ImGui::GetCursorScreenPos();
          main_button.x += 12;
          main_button.y += 14;
          player_control_bar(PlayerBarInput{*player, muted, volume, theme_colors(true), 62, 5, status});
          // Dear ImGui reports the rectangle of the item submitted last. With sound present that
          // is the mute button, which the volume test clicks through last_item_centre.
          last_item_min = ImGui::GetItemRectMin();
          last_item_max = ImGui::GetItemRectMax();
        },
        std::move(events));
  }
  // A click is reported in the frame after its events.
  void click(ImVec2 at) {
    frame(click_at(at));
    frame();
  }
  ImVec2 last_item_centre() const {
    return ImVec2((last_item_min.x + last_item_max.x) / 2, (last_item_min.y + last_item_max.y) / 2);
  }
};

TEST(PlayerControls, TimeText) {
  struct Case {
    std::uint64_t s;
    // The hour appears from 3600 seconds on, and the minutes then get two digits: 3723 is 1 hour,
    // 2 minutes and 3 seconds.
    const char* text;
  } cases[] = {{5, "0:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}, {0, "0:00"}, {600, "10:00"}};
  for (const auto& c : cases) EXPECT_EQ(format_media_time(c.s), c.text) << c.s;
}

TEST(PlayerControls, MainButtonPausesResumesAndReplays) {
  Bar bar;
  bar.frame();
  bar.click(bar.main_button);
  EXPECT_TRUE(bar.player->paused.load()) << "Pause";
  bar.click(bar.main_button);
  EXPECT_FALSE(bar.player->paused.load()) << "Play";

  // After the end the button replays from 0, playing, even when paused.
  media::set_paused(*bar.player, true);
  bar.player->finished = true;
  bar.click(bar.main_button);
  EXPECT_FALSE(bar.player->paused.load());
  EXPECT_FALSE(bar.player->finished.load());
  // seek_request is shared with the player's side and is read under its mutex.
  std::lock_guard lock(bar.player->seek_mutex);
  EXPECT_EQ(bar.player->seek_request, 0);
}

TEST(PlayerControls, MuteButtonAndVolume) {
  Bar bar;
  // Without this flag the bar shows "No sound" in place of the sound controls, and there would be
  // no mute button to click.
  bar.player->has_audio = true;
  bar.volume = 0.6f;
  bar.frame();
  EXPECT_FLOAT_EQ(bar.player->volume(), 0.6f) << "the volume is written every frame";
  // Muting sends 0 to the player but leaves bar.volume at 0.6, which is how the second click can
  // bring the old level back.
  bar.click(bar.last_item_centre());
  EXPECT_TRUE(bar.muted);
  EXPECT_FLOAT_EQ(bar.player->volume(), 0.0f);
  bar.click(bar.last_item_centre());
  EXPECT_FALSE(bar.muted);
  EXPECT_FLOAT_EQ(bar.player->volume(), 0.6f);

  // The slider dragged to 0 mutes; "Unmute" then restores full volume.
  bar.volume = 0.0f;
  bar.muted = true;
  bar.frame();
  bar.click(bar.last_item_centre());
  EXPECT_FALSE(bar.muted);
  EXPECT_FLOAT_EQ(bar.volume, 1.0f);
  EXPECT_FLOAT_EQ(bar.player->volume(), 1.0f);
}

TEST(PlayerControls, NoSoundOnlyOnceReady) {
  // Text is drawn as coloured vertices, so counting this exact grey tells whether the "No sound"
  // label was drawn without reading any pixels.
  auto grey_vertices = [](Bar& bar) {
    std::size_t n = 0;
    for (const auto& v : bar.ui.last_draw_list()->VtxBuffer) n += v.col == IM_COL32(140, 140, 140, 255);
    return n;
  };
  Bar preparing;
  preparing.status = media::StatusPreparing{};
  preparing.frame();
  EXPECT_EQ(grey_vertices(preparing), 0u);
  Bar ready;
  ready.frame();
  EXPECT_GT(grey_vertices(ready), 0u) << "\"No sound\" in grey";
  EXPECT_FLOAT_EQ(ready.player->volume(), 1.0f) << "without sound nothing writes the volume";
}

}  // namespace
}  // namespace kelvarin::ui
