// The downloads page: size and time texts, status lines, the scan line
// and the add card's start command.
#include "kelvarin/ui/pages/downloads_page.h"

#include <gtest/gtest.h>

#include "kelvarin/ui/pages/internal_page.h"
#include "support/page_fixture.h"

namespace kelvarin::ui {
namespace {

using downloads::JobSnapshot;
using downloads::JobState;
namespace da = ui::download_action;

// Checks the downloads page in two layers: first the functions that turn numbers and snapshots
// into text or a start command, then the drawn page itself through simulated clicks. The text
// tests change one snapshot step by step, so later expectations depend on the fields set before.
// The page tests put their state into page.ui(), draw through the fixture and read back both the
// commands pushed and the changed state. That state lasts from one frame to the next, which is why
// a choice made by one click is still there for the following one.
JobSnapshot job(JobState state) {
  JobSnapshot j;
  j.id = 7;
  j.file_name = "archive.zip";
  j.state = state;
  return j;
}

TEST(DownloadTexts, SizesAndTimesLeft) {
  struct Size {
    std::uint64_t bytes;
    std::string_view text;
  };
  // Units change at powers of 1024: 1023 stays in whole bytes and 1024 becomes "1.0 KB". TB is the
  // last unit, so 2^50 bytes gives "1024.0 TB" and larger sizes go on growing in TB.
  for (const Size c :
       {Size{0, "0 B"}, Size{1023, "1023 B"}, Size{1024, "1.0 KB"}, Size{1536, "1.5 KB"}, Size{1048576, "1.0 MB"},
        Size{1572864, "1.5 MB"}, Size{1073741824ull * 3 / 2, "1.5 GB"}, Size{std::uint64_t{1} << 40, "1.0 TB"},
        Size{std::uint64_t{1} << 50, "1024.0 TB"}, Size{1099511627776ull * 2048, "2048.0 TB"}}) {
    EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
  }
  struct Left {
    std::uint64_t s;
    std::string_view text;
  };
  // Parts of a minute are dropped, not rounded: 3599 s is 59 min 59 s and reads "59 min left".
  // From 3600 s on, the minutes are shown even when they are 0.
  for (const Left c : {Left{0, "0 s left"}, Left{59, "59 s left"}, Left{60, "1 min left"}, Left{3599, "59 min left"},
                       Left{3600, "1 h 0 min left"}, Left{3660, "1 h 1 min left"}}) {
    EXPECT_EQ(time_left_text(c.s), c.text) << c.s;
  }
}

TEST(DownloadTexts, StatusLinesByState) {
  JobSnapshot running = job(JobState::Downloading);
  running.received = 1536;
  running.speed = 2048;
  EXPECT_EQ(download_status_line(running), "1.5 KB of unknown size \xC2\xB7 2.0 KB/s");
  // No total is set yet, so there is nothing to divide by and the fraction is 0.
  EXPECT_EQ(download_fraction(running), 0);
  // With a total the line gains its known size, and the fraction becomes 1536 / 3072 = 0.5. The 61
  // seconds left read as "1 min left", and 0 busy segments are still shown as one connection.
  running.total = 3072;
  running.segment_count = 4;
  running.busy_segments = 0;
  running.eta_seconds = 61;
  EXPECT_EQ(download_status_line(running),
            "1.5 KB of 3.0 KB \xC2\xB7 2.0 KB/s \xC2\xB7 1 connections \xC2\xB7 1 min left");
  EXPECT_FLOAT_EQ(download_fraction(running), 0.5f);
  JobSnapshot done = job(JobState::Completed);
  EXPECT_EQ(download_status_line(done), "");
  // Completed alone gives a full bar; this snapshot has neither received nor total set.
  EXPECT_EQ(download_fraction(done), 1);
  JobSnapshot failed = job(JobState::Failed);
  EXPECT_EQ(download_status_line(failed), "The download failed.");
  // An error text on the job replaces the general sentence.
  failed.error = "Server said 404.";
  EXPECT_EQ(download_status_line(failed), "Server said 404.");
  JobSnapshot paused = job(JobState::Paused);
  paused.received = 1024;
  EXPECT_EQ(download_status_line(paused), "Paused at 1.0 KB");
  EXPECT_EQ(download_status_line(job(JobState::Queued)), "Waiting to start\xE2\x80\xA6");
}

TEST(DownloadTexts, ScanLine) {
  // State 3 chooses both the "Warning: " prefix and the danger colour.
  const auto line = download_scan_line(job(JobState::Completed), std::pair{std::string("bad"), std::uint8_t{3}});
  EXPECT_EQ(line->first, "Warning: bad");
  EXPECT_EQ(line->second, kDanger);
}

TEST(DownloadStart, TrimmedAddressAndTheChosenCount) {
  // Spaces and tabs alone trim down to nothing, and then no action is made.
  EXPECT_FALSE(download_start_action("  \t ", 0));
  const auto automatic = download_start_action("  https://a.example/f.zip ", 0);
  // A chosen count of 0 means automatic: connections stays unset and is not sent as zero.
  EXPECT_FALSE(std::get<da::StartDownload>(*automatic).connections);
  EXPECT_EQ(std::get<da::StartDownload>(*automatic).address, "https://a.example/f.zip");
  EXPECT_EQ(std::get<da::StartDownload>(*download_start_action("x", 4)).connections, 4u);
}

// Body is static so that it can be handed to frame and click as a plain function; the page it
// draws gets its state from the context.
class DownloadsPage : public ::testing::Test {
 protected:
  testing::PageFixture page;
  static void body(ui::PageContext& p) { ui::draw_downloads_page(p); }
};

TEST_F(DownloadsPage, ChosenCountAndDownloadPushOneStartAndEmptyTheField) {
  page.ui().download_address_text = "  https://files.example/big.iso  ";
  std::vector<ui::UiCommand> out;
  ASSERT_TRUE(page.click(body, "4", 0, out));
  EXPECT_EQ(page.ui().download_connections, 4u);
  // The same vector serves all the clicks. The counts below rely on click leaving only the
  // commands of its own run in it, as the last, blank click ends with an empty vector.
  ASSERT_TRUE(page.click(body, "Download", 0, out));
  ASSERT_EQ(out.size(), 1u);
  const auto& start = std::get<da::StartDownload>(std::get<ui::command::Download>(out[0]).action);
  EXPECT_EQ(start.address, "https://files.example/big.iso");
  EXPECT_EQ(start.connections, 4u);
  EXPECT_TRUE(page.ui().download_address_text.empty());
  ASSERT_TRUE(page.click(body, "Download", 0, out));  // blank: nothing
  EXPECT_TRUE(out.empty());
}

TEST_F(DownloadsPage, ClearFinishedShowsOnlyWithAFinishedDownloadNewestOnTop) {
  JobSnapshot a = job(JobState::Downloading), b = job(JobState::Paused);
  a.id = 1;
  b.id = 2;
  b.resumable = true;
  page.ui().download_list = {a, b};
  // Neither downloading nor paused is a finished state, so the button has to be absent here.
  page.frame(body);
  EXPECT_FALSE(page.control("Clear finished"));
  // Controls with equal names are numbered in drawing order, so "Cancel" 1 belongs to the second
  // row, which is a. A smaller y is higher on the page.
  EXPECT_LT(page.control("Resume")->min.y, page.control("Cancel", 1)->min.y);  // b, the newer, first
  // One cancelled job is enough to bring the button in.
  JobSnapshot c = job(JobState::Cancelled);
  c.id = 3;
  page.ui().download_list.push_back(c);
  std::vector<ui::UiCommand> out;
  ASSERT_TRUE(page.click(body, "Clear finished", 0, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<da::ClearFinished>(std::get<ui::command::Download>(out[0]).action));
}

}  // namespace
}  // namespace kelvarin::ui
