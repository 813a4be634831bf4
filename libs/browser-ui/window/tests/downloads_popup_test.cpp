/*
 * Checks the downloads popup from its wording up to its clicks. The text, ring and list functions
 * are called directly with made-up job snapshots. The popup and its toolbar button are then drawn
 * frame by frame through a ScreenDriver, which returns the commands a click pushed and records the
 * named controls. The tests change the shared list, scan states or UiState between frames, so a
 * change can be checked only after another frame has run.
 */
#include "kelvarin/ui/window/downloads_popup.h"

#include <gtest/gtest.h>

#include "support/screen_driver.h"

namespace kelvarin::ui {
namespace {

using downloads::JobSnapshot;
using downloads::JobState;
using ui::testing::ScreenDriver;

// Speed, time left and error stay at the snapshot's own defaults, so a test that needs them sets
// them afterwards. Passing nullopt as the total stands for a download of unknown size.
JobSnapshot job(std::uint64_t id, JobState state, std::optional<std::uint64_t> total = 1000,
                std::uint64_t received = 0) {
  JobSnapshot j;
  j.id = id;
  j.file_name = "file-" + std::to_string(id) + ".zip";
  j.state = state;
  j.total = total;
  j.received = received;
  j.resumable = true;
  return j;
}

TEST(PopupTexts, TimesLeft) {
  struct Left {
    std::uint64_t s;
    const char* text;
  };
  // Units are cut off, not rounded: 3599 s is 59 min and 59 s and reads "59 min left". From an
  // hour on both parts show, so 3661 = 3600 + 61 gives "1 h 1 min" and 7200 keeps its "0 min".
  for (const Left c : {Left{0, "0 s left"}, Left{59, "59 s left"}, Left{60, "1 min left"}, Left{3599, "59 min left"},
                       Left{3661, "1 h 1 min left"}, Left{7200, "2 h 0 min left"}})
    EXPECT_EQ(format_time_left(c.s), c.text) << c.s;
}

TEST(PopupTexts, StatusLinePerState) {
  // Sizes divide by 1024, so 1024 of 4096 bytes reads "1.0 KB of 4.0 KB", and the 90 seconds set
  // below are cut to "1 min left".
  JobSnapshot running = job(1, JobState::Downloading, 4096, 1024);
  running.speed = 2048;
  running.eta_seconds = 90;
  // Without a total the size reads "?", and with no time estimate set the line ends after the
  // speed.
  JobSnapshot unknown = job(2, JobState::Downloading, std::nullopt, 512);
  JobSnapshot failed = job(3, JobState::Failed);
  // A failure's own sentence replaces the plain "Failed", which job 7 below gets because it has no
  // error text.
  failed.error = "The server refused the range.";
  struct Case {
    JobSnapshot j;
    const char* text;
  };
  const std::vector<Case> cases = {
      {job(0, JobState::Queued), "Waiting to start\u2026"},
      {running, "1.0 KB of 4.0 KB \u00B7 2.0 KB/s \u00B7 1 min left"},
      {unknown, "512 B of ? \u00B7 0 B/s"},
      {job(4, JobState::Paused, 4096, 2048), "Paused at 2.0 KB"},
      {job(5, JobState::Completed, 4096, 4096), "4.0 KB \u00B7 Done"},
      {job(6, JobState::Completed, std::nullopt, 4096), " \u00B7 Done"},
      {failed, "The server refused the range."},
      {job(7, JobState::Failed), "Failed"},
      {job(8, JobState::Cancelled), "Cancelled"},
  };
  for (const Case& c : cases) EXPECT_EQ(popup_download_status_line(c.j), c.text) << c.j.id;
}

TEST(DownloadRing, ProgressOverRunningDownloads) {
  struct Case {
    const char* what;
    std::vector<JobSnapshot> list;
    // An empty value means no download is running, which differs from a running one at zero.
    std::optional<float> p;
  };
  // Only running downloads count. In "half" the paused job's 1000 bytes stay out, giving 500 /
  // 1000 and not 500 / 2000. One per cent is raised to a visible minimum of 0.02. An unknown size
  // adds only its received bytes, so (800 + 900) / 1000 = 1.7 is capped at 1. With no size known
  // at all the ring shows a fixed quarter.
  const std::vector<Case> cases = {
      {"none running",
       {job(1, JobState::Paused, 100, 50), job(2, JobState::Completed), job(3, JobState::Queued)},
       std::nullopt},
      {"half", {job(1, JobState::Downloading, 1000, 500), job(2, JobState::Paused, 1000, 0)}, 0.5f},
      {"one per cent shows two", {job(1, JobState::Downloading, 1000, 10)}, 0.02f},
      {"unknown size adds to received only",
       {job(1, JobState::Downloading, 1000, 800), job(2, JobState::Downloading, std::nullopt, 900)},
       1.0f},
      {"no size known", {job(1, JobState::Downloading, std::nullopt, 10)}, 0.25f},
  };
  for (const Case& c : cases) {
    const auto p = downloads_ring_progress(c.list);
    // Both sides must agree on having a value before either is dereferenced below.
    ASSERT_EQ(p.has_value(), c.p.has_value()) << c.what;
    if (p) { EXPECT_FLOAT_EQ(*p, *c.p) << c.what; }
  }
  // A total of zero gives 0 instead of a division by zero, and receiving 20 of 10 bytes stops at
  // 1.
  EXPECT_FLOAT_EQ(popup_download_fraction(job(1, JobState::Downloading, 0, 10)), 0);
  EXPECT_FLOAT_EQ(popup_download_fraction(job(1, JobState::Downloading, 10, 20)), 1);
}

TEST(DownloadRing, NewestFirstAtMostThirty) {
  std::vector<JobSnapshot> list;
  // Ids go in oldest first, so the 30 newest of 40 are 40 down to 11 and the result runs in the
  // reverse of the input order.
  for (std::uint64_t i = 1; i <= 40; ++i) list.push_back(job(i, JobState::Completed));
  const auto shown = newest_downloads(list);
  ASSERT_EQ(shown.size(), 30u);
  EXPECT_EQ(shown.front().id, 40u);
  EXPECT_EQ(shown.back().id, 11u);
}

class Popup : public ::testing::Test {
 protected:
  std::vector<UiCommand> frame() { return screen.frame(); }
  std::vector<UiCommand> click(std::string_view name, int nth = 0) { return screen.click(name, nth); }
  // The draw function reaches the list, scans and chosen flag through this, so a test changes the
  // next frame just by assigning them.
  ScreenDriver screen{ImVec2(600, 800), [this](std::vector<UiCommand>& commands) {
                        ImGui::SetNextWindowPos(ImVec2(0, 0));
                        ImGui::SetNextWindowSize(ImVec2(380, 800));
                        ImGui::Begin("popup", nullptr, ImGuiWindowFlags_NoDecoration);
                        downloads_popup(380, ui::theme_colors(false), list, scans, commands, chosen);
                        ImGui::End();
                      }};
  // A reference into the driver, so it has to be declared after screen.
  ui::testing::Controls& controls = screen.controls;
  std::vector<JobSnapshot> list;
  ui::ScanStates scans;
  bool chosen = false;
};

TEST_F(Popup, CardButtonsPushTheirActionForTheirDownload) {
  list = {job(9, JobState::Downloading, 1000, 300), job(4, JobState::Paused, 1000, 300), job(2, JobState::Completed)};
  std::vector<UiCommand> pause = click("Pause");
  ASSERT_EQ(pause.size(), 1u);
  EXPECT_EQ(std::get<download_action::PauseDownload>(std::get<command::Download>(pause[0]).action).id, 9u);
  // The index counts from zero in drawing order: the first Cancel belongs to download 9, the
  // second to the paused download 4.
  std::vector<UiCommand> cancel = click("Cancel", 1);
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(std::get<download_action::CancelDownload>(std::get<command::Download>(cancel[0]).action).id, 4u);
  std::vector<UiCommand> clear = click("Clear finished");
  ASSERT_EQ(clear.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<download_action::ClearFinished>(std::get<command::Download>(clear[0]).action));
  // Card buttons and clearing leave the flag alone; of the buttons clicked here, only the link to
  // the full page sets it.
  EXPECT_FALSE(chosen);
  std::vector<UiCommand> all = click("Show all downloads");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::get<command::Navigate>(all[0]).text, "kelvarin://downloads");
  EXPECT_TRUE(chosen);
}

TEST_F(Popup, OpenWaitsForTheShieldsScan) {
  list = {job(2, JobState::Completed, 1000, 1000)};
  // Scan states are keyed by download id, so this entry holds back Open on the card of download 2
  // while Show in folder stays available.
  scans = {{2, {"checking this file for threats", 0}}};
  frame();
  frame();
  EXPECT_FALSE(controls.has("Open"));
  EXPECT_TRUE(controls.has("Show in folder"));
  scans[2] = {"No threats found.", 1};
  frame();
  std::vector<UiCommand> open = click("Open");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(std::get<download_action::OpenDownload>(std::get<command::Download>(open[0]).action).id, 2u);
}

TEST_F(Popup, EmptyListHasNoClearChip) {
  frame();
  frame();
  EXPECT_FALSE(controls.has("Clear finished"));
  EXPECT_TRUE(controls.has("Show all downloads"));
  // The list is no longer empty, but a running download is not a finished one, so there is still
  // nothing to clear.
  list = {job(1, JobState::Downloading)};
  frame();
  EXPECT_FALSE(controls.has("Clear finished"));
}

}  // namespace
}  // namespace kelvarin::ui

namespace kelvarin::ui {
namespace {

// Follows one flag, state.downloads_popup, through each way of opening and closing. The steps
// build on each other: every closing check needs the popup that the click before it opened.
TEST(DownloadsButton, OpensThePopupWhichAPressOutsideOrEscapeCloses) {
  UiState state;
  state.pages.download_list = {job(1, JobState::Downloading, 1000, 500)};
  ScreenDriver screen(ImVec2(1000, 800), [&](std::vector<UiCommand>& commands) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 60));
    ImGui::Begin("toolbar", nullptr, ImGuiWindowFlags_NoDecoration);
    // Puts the button far to the right, which leaves the point (100, 600) used below outside the
    // popup.
    ImGui::SetCursorPosX(800);
    downloads_button(state, false, commands);
    ImGui::End();
  });
  screen.click("Downloads");
  EXPECT_TRUE(state.downloads_popup);
  screen.frame();
  screen.frame();
  // Points inside the popup are measured from its Pause button, so they follow the popup wherever
  // it is placed.
  auto card = screen.controls.centre("Pause");
  ASSERT_TRUE(card);
  // A press inside keeps it open; one elsewhere closes it.
  screen.frame(ui::testing::move_to(ImVec2(card->x - 40, card->y)));
  screen.click_at(ImVec2(card->x + 80, card->y + 10));
  EXPECT_TRUE(state.downloads_popup);
  screen.click_at(ImVec2(100, 600));
  EXPECT_FALSE(state.downloads_popup);
  screen.click("Downloads");
  EXPECT_TRUE(state.downloads_popup);
  screen.press_key(ui::testing::kScanEscape);
  EXPECT_FALSE(state.downloads_popup);
  // A second click on the button closes it too.
  screen.click("Downloads");
  // This press must not count twice. If it closed the popup as a press outside and then worked the
  // button as well, the popup would be open again.
  screen.click("Downloads");
  EXPECT_FALSE(state.downloads_popup);
}

}  // namespace
}  // namespace kelvarin::ui
