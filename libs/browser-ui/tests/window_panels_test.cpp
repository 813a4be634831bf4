// The window body's hooks: where the site panel goes and what it leaves to
// the page, no prompt above an open dialog, and the players of tabs no
// longer shown paused and then released.

#include "kelvarin/ui/window_panels.h"

#include <gtest/gtest.h>

#include "kelvarin/search/viewer_address.h"
#include "support/described.h"

namespace kelvarin::app {
namespace {

using ui::testing::DescribedFrames;

// A player without threads or media: it records pause and stop requests for the test to read.
class Held final : public ui::PlaybackSource {
 public:
  media::PlayerShared& shared() override { return shared_; }
  media::PlayerStatus status() override { return media::StatusReady{}; }
  std::optional<media::VideoFrame> take_due_frame() override { return std::nullopt; }
  media::FrameSize video_size() override { return {}; }
  media::MediaTime position() override { return {}; }
  void set_paused(bool p) override { shared_.paused.store(p); }
  void seek(media::MediaTime) override {}
  void stop() override { stopped = true; }
  // Reports its threads ended as soon as stop() was called, so the window need not wait over
  // further frames to release it.
  bool threads_ended() override { return stopped; }
  void join() override {}
  bool stopped = false;

 private:
  media::PlayerShared shared_;
};

UiFrameOutput draw(DescribedFrames& ui, UiState& state, const WindowInput& in) {
  UiFrameOutput out;
  ui.bare([&] { out = draw_browser_window(state, ui.gui.context(), in); });
  return out;
}

TEST(WindowPanels, TheSitePanelTakesItsWidthOnlyInWideWindows) {
  // The two widths sit on either side of the limit: at 1121 the page gives up the panel's width,
  // at 1120 it keeps the full window.
  for (float width : {1121.0f, 1120.0f}) {
    DescribedFrames ui{ImVec2(width, 800)};
    core::Settings settings;
    settings.privacy_panel = true;
    WindowInput in;
    in.tabs = {{1, "", "https://example.org/", false}};
    in.active = 1;
    in.settings = &settings;
    UiState state;
    UiFrameOutput out = draw(ui, state, in);
    ASSERT_TRUE(out.page_rect);
    EXPECT_FLOAT_EQ(out.page_rect->right, width > 1120 ? width - ui::kSitePanelWidth : width);
    EXPECT_EQ(ui.node("Close privacy panel") != nullptr, width > 1120);
    // A narrow window hides the panel without switching the setting off.
    EXPECT_TRUE(settings.privacy_panel);
  }
}

TEST(WindowPanels, NoPromptAboveAnOpenDialog) {
  DescribedFrames ui{ImVec2(1000, 700)};
  WindowInput in;
  in.tabs = {{1, "", "https://example.org/", false}};
  in.active = 1;
  UiState state;
  state.prompts.permission_view = ui::PermissionView{"https://example.org", {0}, 1, 1};
  draw(ui, state, in);
  EXPECT_NE(ui.node("Allow"), nullptr);
  // The permission request stays set in the state, so only the open dialog can account for the
  // prompt's absence in the next frame.
  state.shortcut_editor.open = true;
  draw(ui, state, in);
  EXPECT_EQ(ui.node("Allow"), nullptr);
}

TEST(WindowPanels, PlayersOfHiddenTabsPauseThenGoWithTheirTab) {
  DescribedFrames ui{ImVec2(1000, 700)};
  // A plain observer: the window's state owns the player, so this pointer must not be used once
  // the tab is gone.
  Held* held = nullptr;
  WindowInput in;
  in.tabs = {{1, "clip", search::viewer_address("player", "https://video.example/a.mp4"), false},
             {2, "", "https://example.org/", false}};
  in.active = 1;
  in.start_playback = [&](const std::string&) -> std::unique_ptr<ui::PlaybackSource> {
    auto p = std::make_unique<Held>();
    held = p.get();
    return p;
  };
  UiState state;
  draw(ui, state, in);
  ASSERT_NE(held, nullptr);
  in.active = 2;
  // The first two frames with the other tab active leave the player running; the third pauses it.
  draw(ui, state, in);
  draw(ui, state, in);
  EXPECT_FALSE(held->shared().paused.load());
  draw(ui, state, in);
  EXPECT_TRUE(held->shared().paused.load());  // three frames after it was last shown
  // Pausing keeps the view, because its tab still exists.
  EXPECT_EQ(state.players.views.size(), 1u);
  in.tabs.erase(in.tabs.begin());
  // One frame is enough to drop the view and finish the stop, since the fake's threads count as
  // ended at once.
  draw(ui, state, in);
  EXPECT_TRUE(state.players.views.empty());
  EXPECT_TRUE(state.players.stopping.empty());  // stopped and joined
}

}  // namespace
}  // namespace kelvarin::app
