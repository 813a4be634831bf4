// The status message with the message dialog's content, through the
// window's own host: the tick only for a reported success, and how the
// dialog goes away.
#include "kelvarin/ui/window/message_dialog.h"

#include <gtest/gtest.h>

#include "kelvarin/ui/window/notices.h"
#include "support/page_fixture.h"

namespace kelvarin::ui {
namespace {

class MessagePanel : public ::testing::Test {
 protected:
  testing::PageFixture page;
  void body(ui::PageContext& p) {
    ui::WindowInput in;
    in.status = &p.profile.status;
    ui::notices_after_content(page.window_state(), in);
  }
  std::function<void(ui::PageContext&)> fn() {
    return [this](ui::PageContext& p) { body(p); };
  }
};

TEST_F(MessagePanel, OkEscapeAndEnterEmptyTheStatusLine) {
  page.profile().status = "Bookmarks exported.";
  std::vector<ui::UiCommand> out;
  ASSERT_TRUE(page.click(fn(), "OK", 0, out));
  EXPECT_FALSE(page.profile().status);
  for (std::int32_t key : {41, 40, 88}) {  // Escape, Enter, keypad Enter
    page.profile().status = "";            // an empty text still shows the dialog
    page.frame(fn());
    EXPECT_TRUE(page.control("OK")) << key;
    page.frame(fn(), {KeyEvent{0, key, 0, true, false}});
    EXPECT_FALSE(page.profile().status) << key;
  }
  page.frame(fn());
  EXPECT_FALSE(page.control("OK"));
}

TEST_F(MessagePanel, TheTickShowsOnlyForTheSentenceReportedAsASuccess) {
  // Which sentences are successes is the reporter's word (the bookmark
  // jobs' tests check theirs); the dialog only compares.
  page.window_state().status_success_text = "Bookmarks exported.";
  EXPECT_FALSE(ui::status_shows_tick(page.window_state(), "Icons cannot be saved in a private window."));
  EXPECT_TRUE(ui::status_shows_tick(page.window_state(), "Bookmarks exported."));
}

}  // namespace
}  // namespace kelvarin::ui
