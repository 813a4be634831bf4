// The passwords page: the add form's check and wiping, and what each state
// shows and pushes.
#include "kelvarin/ui/pages/passwords_page.h"

#include <cstring>

#include <gtest/gtest.h>

#include "kelvarin/ui/pages/internal_page.h"
#include "support/page_fixture.h"

namespace kelvarin::ui {
namespace {

TEST(PasswordForm, OnlyHttpOrHttpsWithAHostAndAPassword) {
  struct Case {
    std::string_view site, password;
    std::optional<std::string_view> origin;
  };
  // Stored as scheme, host and port only: what a sign-in page fills with.
  for (const Case c : {Case{" https://accounts.example.org ", "pw", "https://accounts.example.org"},
                       Case{"http://intranet.example/login", "pw", "http://intranet.example"},
                       Case{"HTTPS://Mail.Example:8443/inbox?x=1#top", "pw", "https://mail.example:8443"},
                       Case{"https://mail.example:443/", "pw", "https://mail.example"},
                       Case{"httpx://example.org", "pw", std::nullopt}, Case{"ftp://example.org", "pw", std::nullopt},
                       Case{"https://example.org", "", std::nullopt}, Case{"example.org", "pw", std::nullopt},
                       Case{"http:", "pw", std::nullopt}, Case{"https://", "pw", std::nullopt}}) {
    const auto cmd = password_save_command(c.site, "  ada  ", c.password);
    ASSERT_EQ(cmd.has_value(), c.origin.has_value()) << c.site;
    if (!cmd) continue;
    EXPECT_EQ(cmd->origin, *c.origin);
    EXPECT_EQ(cmd->username, "ada");
    EXPECT_EQ(cmd->password.view(), c.password);
  }
  EXPECT_EQ(password_display_site("https://a.example"), "a.example");
  EXPECT_EQ(password_display_site("android:app"), "android:app");
}

class PasswordsPage : public ::testing::Test {
 protected:
  testing::PageFixture page;
  static void body(ui::PageContext& p) { ui::draw_passwords_page(p); }
};

TEST(PasswordsPrivate, ShowsOnlyTheProtectionCard) {
  testing::PageFixture page(true);
  page.frame([](ui::PageContext& p) { ui::draw_passwords_page(p); });
  EXPECT_TRUE(page.control_names().empty());
}

TEST_F(PasswordsPage, UnlockPushesOnceAndWaitsWhileAJobRuns) {
  std::vector<ui::UiCommand> out;
  ASSERT_TRUE(page.click(body, "Unlock passwords", 0, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui::command::UnlockPasswords>(out[0]));
  page.ui().vault_job_running = true;
  ASSERT_TRUE(page.click(body, "Waiting for verification\xE2\x80\xA6", 0, out));
  EXPECT_TRUE(out.empty());
}

TEST_F(PasswordsPage, RowsSearchShowHideAndTheCount) {
  page.ui().passwords_unlocked =
      std::vector<ui::PasswordListItem>{{"aaaaaaaaaaaaaaaaaaaaaaaa", "https://mail.example", "ada", 0},
                                        {"bbbbbbbbbbbbbbbbbbbbbbbb", "https://shop.example", "", 0}};
  page.ui().password_revealed = std::pair{std::string("aaaaaaaaaaaaaaaaaaaaaaaa"), engine::SecretText("s3cret")};
  page.frame(body);
  EXPECT_TRUE(page.control("Hide"));
  EXPECT_TRUE(page.control("Show"));  // only the other row
  EXPECT_FALSE(page.control("Show", 1));
  std::vector<ui::UiCommand> out;
  ASSERT_TRUE(page.click(body, "Show", 0, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<ui::command::ShowPassword>(out[0]).id, "bbbbbbbbbbbbbbbbbbbbbbbb");
  page.ui().password_search = "MAIL";  // the search is lower-cased too
  page.frame(body);
  EXPECT_FALSE(page.control("Copy", 1));
  page.ui().password_search = "nothing";
  page.frame(body);
  EXPECT_FALSE(page.control("Copy"));
}

TEST_F(PasswordsPage, FormHandsThePasswordOverAndWipesItsBuffer) {
  page.ui().passwords_unlocked = std::vector<ui::PasswordListItem>{};
  page.ui().password_form_open = true;
  page.ui().password_form_site = "ftp://example.org";
  std::strcpy(page.ui().password_form_secret.data(), "hunter2");
  std::vector<ui::UiCommand> out;
  ASSERT_TRUE(page.click(body, "Verify and save", 0, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(page.ui().password_notice, "Enter a website address (https://\xE2\x80\xA6) and a password.");
  EXPECT_STREQ(page.ui().password_form_secret.data(), "hunter2");  // kept for a correction
  page.ui().password_form_site = "https://example.org";
  page.ui().password_form_user = " ada ";
  ASSERT_TRUE(page.click(body, "Verify and save", 0, out));
  ASSERT_EQ(out.size(), 1u);
  const auto& save = std::get<ui::command::SavePassword>(out[0]);
  EXPECT_EQ(save.password.view(), "hunter2");
  EXPECT_EQ(save.username, "ada");
  for (char c : page.ui().password_form_secret) ASSERT_EQ(c, 0);
  EXPECT_FALSE(page.ui().password_form_open);
  EXPECT_TRUE(page.ui().password_form_site.empty());
}

}  // namespace
}  // namespace kelvarin::ui
