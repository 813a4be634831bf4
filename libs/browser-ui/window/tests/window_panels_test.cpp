// The window body's hooks: where the site panel goes and what it leaves to
// the page, no prompt above an open dialog, and the players of tabs no
// longer shown paused and then released.

#include "kelvarin/ui/window/window_panels.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "kelvarin/pdf/testing/pdf_writer.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/testing/temp_dir.h"
#include "support/described.h"

namespace kelvarin::ui {
namespace {

using ui::testing::DescribedFrames;

// A playback source with no media and no threads. It reports itself ready, never has a frame to
// show, and records pausing and stopping so that a test can read them.
class Held final : public ui::PlaybackSource {
 public:
  media::PlayerShared& shared() override { return shared_; }
  media::PlayerStatus status() override { return media::StatusReady{}; }
  std::optional<media::VideoFrame> take_due_frame() override { return std::nullopt; }
  media::FrameSize video_size() override { return {}; }
  media::MediaTime position() override { return {}; }
  // Goes into the shared block, where the test reads it back through `shared()`.
  void set_paused(bool p) override { shared_.paused.store(p); }
  void seek(media::MediaTime) override {}
  void stop() override { stopped = true; }
  // The threads count as ended as soon as `stop` has been called, so a player can be stopped and
  // released within a single frame.
  bool threads_ended() override { return stopped; }
  void join() override {}
  bool stopped = false;

 private:
  media::PlayerShared shared_;
};

// Draws the window once and hands its output out of the callback. State carries over between
// calls, so the number of calls is the number of frames.
UiFrameOutput draw(DescribedFrames& ui, UiState& state, const WindowInput& in) {
  UiFrameOutput out;
  ui.bare([&] { out = draw_browser_window(state, ui.gui.context(), in); });
  return out;
}

TEST(WindowPanels, TheSitePanelTakesItsWidthOnlyInWideWindows) {
  // The two widths sit on either side of the limit: at 1121 the panel is shown and narrows the
  // page, at 1120 it is left out and the page keeps the full width.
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
    // A narrow window hides the panel without switching the setting off, so it can come back when
    // the window is widened.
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
  // Shows that the prompt was there first. Without this, its absence below would prove nothing.
  EXPECT_NE(ui.node("Allow"), nullptr);
  state.pages.shortcut_editor.open = true;
  draw(ui, state, in);
  EXPECT_EQ(ui.node("Allow"), nullptr);
}

TEST(WindowPanels, PlayersOfHiddenTabsPauseThenGoWithTheirTab) {
  DescribedFrames ui{ImVec2(1000, 700)};
  // A borrowed pointer, as the view owns the player. It must not be used after the tab is removed
  // and the view released.
  Held* held = nullptr;
  WindowInput in;
  in.tabs = {{1, "clip", search::viewer_address("player", "https://video.example/a.mp4"), false},
             {2, "", "https://example.org/", false}};
  in.active = 1;
  // Stands in for real playback, so no media is opened for the address in the tab.
  in.start_playback = [&](const std::string&) -> std::unique_ptr<ui::PlaybackSource> {
    auto p = std::make_unique<Held>();
    held = p.get();
    return p;
  };
  UiState state;
  draw(ui, state, in);
  ASSERT_NE(held, nullptr);
  in.active = 2;
  draw(ui, state, in);
  draw(ui, state, in);
  // Two frames out of sight are not yet enough to pause, and the third is.
  EXPECT_FALSE(held->shared().paused.load());
  draw(ui, state, in);
  EXPECT_TRUE(held->shared().paused.load());  // three frames after it was last shown
  // Pausing keeps the player, which goes when its tab does.
  EXPECT_EQ(state.players.views.size(), 1u);
  // Removes the video's tab, the first in the list. Tab 2 stays active, so just the hidden tab
  // disappears.
  in.tabs.erase(in.tabs.begin());
  draw(ui, state, in);
  EXPECT_TRUE(state.players.views.empty());
  EXPECT_TRUE(state.players.stopping.empty());  // stopped and joined
}

TEST(WindowPanels, ThePdfViewerFillsAViewerTabAndItsPrintButtonAsksToPrint) {
  DescribedFrames ui{ImVec2(1000, 700)};
  kelvarin::testing::TempDir dir("kelvarin-viewer-tab");
  pdf::testing::TestPdf pdf;
  pdf.pages.push_back({.content = pdf::testing::text_at(72, 720, "Hello", 14)});
  // The temporary stream closes the file at the end of this statement, before the viewer reads it.
  std::ofstream(dir.path() / "a.pdf", std::ios::binary) << pdf::testing::make_pdf(pdf);
  const std::string url = "file://" + (dir.path() / "a.pdf").string();
  WindowInput in;
  in.tabs = {{1, "a.pdf", search::viewer_address("pdf", url), false}};
  in.active = 1;
  UiState state;
  // The page sizes come from a worker, so frames are drawn until they are there, at most 400 with
  // 5 ms between them, or about two seconds.
  for (int i = 0; i < 400; ++i) {
    UiFrameOutput out = draw(ui, state, in);
    EXPECT_FALSE(out.page_rect);  // the viewer is ours: no page is painted there
    if (state.viewers.pdf_viewers.contains(url) && !state.viewers.pdf_viewers.at(url).page_sizes.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(state.viewers.pdf_viewers.at(url).page_sizes.empty());
  EXPECT_EQ(ui.node("Download"), nullptr);  // a file is not downloaded again
  std::vector<UiCommand> commands;
  // One frame with the click and one without input. Commands from both are collected, so it
  // doesn't matter which of them delivers the print command, and one sent twice would fail the
  // count.
  for (auto events : {ui.click("Print"), std::vector<ui::InputEvent>{}}) {
    UiFrameOutput out;
    ui.bare([&] { out = draw_browser_window(state, ui.gui.context(), in); }, events);
    commands.insert(commands.end(), out.commands.begin(), out.commands.end());
  }
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<command::PrintPage>(commands[0]));
  // Closing the tab drops the document's state with its worker.
  in.tabs = {{1, "", "kelvarin://home", false}};
  draw(ui, state, in);
  EXPECT_TRUE(state.viewers.pdf_viewers.empty());
}

}  // namespace
}  // namespace kelvarin::ui
