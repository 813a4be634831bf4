#include "kelvarin/core/navigation.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kelvarin/search/input_resolution.h"
#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::core {

using namespace kelvarin::tabs;
namespace {

namespace fs = std::filesystem;

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = "/tmp/kelvarin-tabs-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    auto opened = core::open_profile_in(core::DataFolder{root_, core::DataFolderSource::Environment}, std::nullopt,
                                        "Default", false);
    ASSERT_TRUE(opened) << opened.error();
    profile_.emplace(std::move(*opened));
  }
  void TearDown() override {
    profile_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  core::Profile& profile() { return *profile_; }
  const Tab& active() { return active_tab(profile_->tabs); }

  fs::path root_;
  std::optional<core::Profile> profile_;
};

TEST_F(NavigationTest, RefusedInputOnlySetsTheStatusLine) {
  const struct {
    std::string input;
    const char* status;
  } cases[] = {
      {"javascript:alert(1)", "This address uses a restricted protocol."},
      {"https://user:secret@bank.test/", "Embedded credentials are not allowed in addresses."},
      {"https://a.test/" + std::string(9000, 'x'), "The address is too long."},
      {"http://[::1/", "The address is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    const Tab before = active();
    EXPECT_EQ(prepare_navigation(profile(), c.input), std::nullopt);
    EXPECT_EQ(profile().status, c.status);
    EXPECT_EQ(active(), before);
  }
}

TEST_F(NavigationTest, InternalPagesAreShownWithoutLoading) {
  const struct {
    std::string input;
    const char* address;
    std::string title;
  } cases[] = {
      {"kelvarin://home", "kelvarin://home", "New Tab"},
      {"  kelvarin://settings ", "kelvarin://settings", "settings"},
      {"kelvarin://pdf?src=https%3A%2F%2Fdocs.test%2Freports%2FAnnual%2520Report.pdf",
       "kelvarin://pdf?src=https%3A%2F%2Fdocs.test%2Freports%2FAnnual%2520Report.pdf", "PDF: Annual Report.pdf"},
      {"kelvarin://player?src=https%3A%2F%2Fvideo.test%2Fclips%2F",
       "kelvarin://player?src=https%3A%2F%2Fvideo.test%2Fclips%2F", "Video: "},
      {"kelvarin://player?src=https%3A%2F%2Fvideo.test%2Fwatch%3Fv%3Dabc%26t%3D1", "", "Video: watch?v"},
      // Form reading: "+" is a blank, escapes are decoded, a byte that is
      // no UTF-8 becomes the replacement character.
      {"kelvarin://pdf?src=https%3A%2F%2Fdocs.test%2Fmy%2Bnotes%2520v2.pdf", "", "PDF: my notes v2.pdf"},
      {"kelvarin://pdf?src=https%3A%2F%2Fdocs.test%2Fa%25FFb.pdf", "", "PDF: a\uFFFDb.pdf"},
      {"kelvarin://pdf?src=https%3A%2F%2Fdocs.test%2F%26%26first%26second", "", "PDF: first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    profile().status.reset();
    EXPECT_EQ(prepare_navigation(profile(), c.input), std::nullopt);
    if (*c.address) { EXPECT_EQ(active().address, c.address); }
    EXPECT_EQ(active().title, c.title);
    EXPECT_EQ(profile().status, std::nullopt);
  }
}

TEST_F(NavigationTest, ViewerTitlesAreCutToFortyCharacters) {
  // 45 two-byte characters: the cut falls between characters, never inside one.
  std::string name;
  for (int i = 0; i < 45; ++i) name += "%C3%A9";
  const std::string input = "kelvarin://pdf?src=https%3A%2F%2Fdocs.test%2F" + name + ".pdf";
  prepare_navigation(profile(), input);
  std::string expected = "PDF: ";
  for (int i = 0; i < 40; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(active().title, expected);
}

TEST_F(NavigationTest, WebAddressesAreUpgradedRecordedAndReturned) {
  const struct {
    const char* input;
    const char* loaded;
    const char* title;
    bool warned;
  } cases[] = {
      {"http://News.Example.test/a?utm_source=x&id=4", "https://news.example.test/a?id=4", "news.example.test", false},
      {"http://localhost:8080/dev", "http://localhost:8080/dev", "localhost", false},
      {"https://[2001:db8::1]:8443/x", "https://[2001:db8::1]:8443/x", "[2001:db8::1]", false},
      {"https://xn--mnchen-3ya.test/", "https://xn--mnchen-3ya.test/", "xn--mnchen-3ya.test", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    profile().status = "earlier sentence";
    EXPECT_EQ(prepare_navigation(profile(), c.input), c.loaded);
    EXPECT_EQ(active().address, c.loaded);
    EXPECT_EQ(active().title, c.title);
    EXPECT_EQ(profile().status, c.warned ? std::string(search::kPunycodeNotice) : "earlier sentence");
  }

  // With the switches off the address is loaded as typed.
  profile().settings.privacy.https_only = false;
  profile().settings.privacy.strip_tracking_parameters = false;
  EXPECT_EQ(prepare_navigation(profile(), "http://news.test/?utm_source=x"), "http://news.test/?utm_source=x");
}

TEST_F(NavigationTest, BookmarkingTheActiveTab) {
  ASSERT_TRUE(prepare_navigation(profile(), "https://recipes.test/soup"));
  active_tab_mut(profile().tabs).title = "Soup of the day";
  bookmark_active_tab(profile());
  EXPECT_EQ(profile().status, "Bookmark saved locally.");
  active_tab_mut(profile().tabs).title = "Better soup";
  bookmark_active_tab(profile());
  auto rows = core::search_bookmarks(profile().database, "");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].url, "https://recipes.test/soup");
  EXPECT_EQ((*rows)[0].title, "Better soup") << "the same address takes the new title";

  // The home tab is no storable address.
  open_tab(profile().tabs, kHomeAddress);
  bookmark_active_tab(profile());
  EXPECT_EQ(profile().status, "Invalid or restricted address.");
  EXPECT_EQ(core::search_bookmarks(profile().database, "")->size(), 1u);
}

TEST_F(NavigationTest, AFailedBookmarkWriteShowsTheStorageSentence) {
  ASSERT_TRUE(prepare_navigation(profile(), "https://recipes.test/soup"));
  // Another connection takes the table away; the write fails in SQLite.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((*profile().folder / "browser.sqlite").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE bookmarks", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  const Tab before = active();
  bookmark_active_tab(profile());
  EXPECT_EQ(profile().status, "Local database operation failed.");
  EXPECT_EQ(active(), before);
}

}  // namespace
}  // namespace kelvarin::core
