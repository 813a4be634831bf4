// The message dialog: which sentences show the tick, and how it goes away.
#include "kelvarin/ui/message_dialog.h"

#include <gtest/gtest.h>

#include "support/page_fixture.h"

namespace kelvarin::ui {
namespace {

// The failing rows matter most: "cannot be saved" and "could not be saved" contain a success word,
// so finding that word isn't enough. "Couldn’t" is spelt with the typographic apostrophe, and
// "IMPORTED" requires matching without regard to case.
TEST(MessageDialog, TickOnlyForSentencesThatReportASuccess) {
  struct Case {
    std::string_view text;
    bool success;
  };
  for (const Case c : {Case{"Imported 3 bookmarks.", true}, Case{"Bookmarks exported.", true},
                       Case{"Password Saved.", true}, Case{"IMPORTED", true},
                       Case{"Icons cannot be saved in a private window.", false},
                       Case{"Local database operation failed.", false}, Case{"", false},
                       Case{"Couldn\xE2\x80\x99t save the file: disk full", false},
                       Case{"The picture could not be saved.", false}}) {
    EXPECT_EQ(message_reports_success(c.text), c.success) << c.text;
  }
}

class MessagePanel : public ::testing::Test {
 protected:
  testing::PageFixture page;
  static void body(app::PageContext& p) { draw_message_dialog_panel(p.profile); }
};

TEST_F(MessagePanel, OkEscapeAndEnterEmptyTheStatusLine) {
  page.profile().status = "Bookmarks exported.";
  std::vector<app::UiCommand> out;
  // A true result only says that the button was found and clicked; the check on the status below
  // proves that the click closed the dialog.
  ASSERT_TRUE(page.click(body, "OK", 0, out));
  EXPECT_FALSE(page.profile().status);
  for (std::int32_t key : {41, 40, 88}) {  // Escape, Enter, keypad Enter
    page.profile().status = "";  // an empty text still shows the dialog
    // The dialog is drawn once before the key arrives, so the key meets a dialog that is already
    // open.
    page.frame(body);
    EXPECT_TRUE(page.control("OK")) << key;
    page.frame(body, {KeyEvent{0, key, 0, true, false}});
    EXPECT_FALSE(page.profile().status) << key;
  }
  page.frame(body);
  EXPECT_FALSE(page.control("OK"));
}

// Drawing alone must leave the status as it is, and the second text must not wait for the first to
// be dismissed.
TEST_F(MessagePanel, ANewTextReplacesTheShownOneInPlace) {
  page.profile().status = "First.";
  page.frame(body);
  page.profile().status = "Second.";
  page.frame(body);
  EXPECT_EQ(page.profile().status, "Second.");
  EXPECT_TRUE(page.control("OK"));
}

}  // namespace
}  // namespace kelvarin::ui
