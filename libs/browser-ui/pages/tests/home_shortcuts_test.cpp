// Shortcut icons and the shortcut editor on a real profile.
#include "kelvarin/ui/pages/home_shortcuts.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kelvarin/ui/viewers/dialog_hosts.h"
#include "support/page_fixture.h"

namespace kelvarin::ui {
namespace {

TEST(ShortcutAddress, OnlyAcceptableHttpsAddressesAreKeptInTheirResolvedForm) {
  struct Case {
    std::string_view typed;
    std::optional<std::string_view> saved;
  };
  // A bare host gains the scheme and the closing slash. A typed http address is refused, not
  // upgraded, and so is an https one that carries a user name and password.
  for (const Case c : {Case{"example.org", "https://example.org/"},
                       Case{"https://example.org/a", "https://example.org/a"}, Case{"http://example.org", std::nullopt},
                       Case{"https://user:pw@example.org", std::nullopt}, Case{"kelvarin://history", std::nullopt},
                       Case{"javascript:alert(1)", std::nullopt}, Case{"ftp://example.org", std::nullopt}}) {
    EXPECT_EQ(shortcut_address(c.typed), c.saved) << c.typed;
  }
  // Words become the search engine's https address.
  const auto search = shortcut_address("red pandas");
  ASSERT_TRUE(search);
  // Only the scheme is checked, which keeps the test free of any one search engine's address.
  EXPECT_TRUE(search->starts_with("https://")) << *search;
}

TEST(ShortcutName, KeepsTheFirstThirtyCharactersAsTyped) {
  // Leading spaces are kept and count towards the limit: 2 spaces and 28 letters make 30.
  EXPECT_EQ(shortcut_name("  " + std::string(38, 'x')), "  " + std::string(28, 'x'));
  const std::string accents = std::string(40 / 2 * 2, 'a');
  std::string wide;
  // Each of these characters takes two bytes in UTF-8, so 30 of them are the first 60 bytes. A
  // limit counted in bytes would keep only 15.
  for (int i = 0; i < 40; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(shortcut_name(wide), wide.substr(0, 60));
}

// The two strings stand for the editor's text fields. save_shortcut changes them in place, so the
// tests look at them after each call to see what the user would still find there.
class ShortcutEditor : public ::testing::Test {
 protected:
  testing::PageFixture page;
  std::string name, address;
};

TEST_F(ShortcutEditor, SavesTrimsRefusesAndStopsAtTwelve) {
  // A reference to the live settings, so each save shows up in it without reading the profile
  // again.
  auto& list = page.profile().settings.shortcuts;
  const std::size_t start = list.size();
  name = "   ";
  address = "example.org";
  // A name of spaces counts as empty and is refused silently: no entry is added and no status is
  // set.
  EXPECT_FALSE(save_shortcut(page.profile(), name, address));
  EXPECT_EQ(list.size(), start);
  EXPECT_FALSE(page.profile().status);
  name = "Plain";
  address = "http://example.org";
  // A bad address does set a status, and the typed text stays so that it can be corrected.
  EXPECT_FALSE(save_shortcut(page.profile(), name, address));
  EXPECT_EQ(page.profile().status, "Enter a valid HTTPS website address.");
  EXPECT_EQ(address, "http://example.org");
  address = "example.org";
  EXPECT_TRUE(save_shortcut(page.profile(), name, address));
  EXPECT_EQ(list.back(), core::Shortcut("Plain", "https://example.org/"));
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(address.empty());
  EXPECT_EQ(page.profile().status, "Enter a valid HTTPS website address.");  // not cleared
  // Stored: a reopened profile has it.
  auto stored = core::kv_get(page.profile().database, "settings");
  // Two checks in one: the read worked, and the key has a value.
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE((*stored)->find("https://example.org/"), std::string::npos);
  while (list.size() < kMaxShortcuts) list.emplace_back("x", "https://x.example/");
  name = "Thirteenth";
  address = "example.net";
  // Name and address are both valid here, so the full list alone is the reason for the refusal.
  // The name stays in its field.
  EXPECT_FALSE(save_shortcut(page.profile(), name, address));
  EXPECT_EQ(list.size(), kMaxShortcuts);
  EXPECT_EQ(name, "Thirteenth");
}

TEST_F(ShortcutEditor, CancelKeepsTheTextsAndEscapeCloses) {
  auto& editor = page.ui().shortcut_editor;
  editor.open = true;
  editor.name_input = "Draft";
  // Draws the editor inside its host as a page would. The inner callback passes the host's close
  // flag on to the editor, which is how a button press ends up clearing editor.open.
  auto body = [&](ui::PageContext& p) {
    shortcut_editor_host(p.ui.shortcut_editor, page_palette(false),
                         [&](float width, const ThemeColors& palette, ShortcutEditorHost& e, bool& close) {
                           shortcut_editor(width, palette, e.name_input, e.address_input, close, p.profile);
                         });
  };
  std::vector<ui::UiCommand> out;
  ASSERT_TRUE(page.click(body, "Cancel", 0, out));
  EXPECT_FALSE(editor.open);
  // The draft surviving the cancel matters further down: only the address is typed before the
  // save, and the stored shortcut is expected to be named "Draft".
  EXPECT_EQ(editor.name_input, "Draft");
  editor.open = true;
  page.frame(body, {KeyEvent{0, 41, 0, true, false}});
  EXPECT_FALSE(editor.open);
  // Save with a valid address closes and empties both fields.
  editor.open = true;
  editor.address_input = "example.com";
  ASSERT_TRUE(page.click(body, "Save shortcut", 0, out));
  EXPECT_FALSE(editor.open);
  EXPECT_TRUE(editor.name_input.empty());
  EXPECT_EQ(page.profile().settings.shortcuts.back(), core::Shortcut("Draft", "https://example.com/"));
}

TEST_F(ShortcutEditor, OneFetchPerAddressAndResultsWithoutIconsShowGlyphs) {
  // Must be off before the first refresh, as the workers started there would otherwise use the
  // network.
  page.profile().settings.auto_shortcut_icons = false;
  page.profile().settings.shortcuts = {
      {"A", "https://same.example"}, {"B", "https://same.example"}, {"C", "https://other.example"}};
  // Three passes over three shortcuts make nine calls, but there are only two different addresses,
  // so two requests are expected.
  for (int i = 0; i < 3; ++i)
    for (const auto& [n, a] : page.profile().settings.shortcuts) refresh_shortcut_icons(page.ui(), page.profile(), a);
  EXPECT_EQ(page.ui().shortcut_icons_requested.size(), 2u);
  // Without a network fetch the workers answer at once with no picture.
  for (int i = 0; i < 200 && page.ui().shortcut_icon_textures.size() < 2; ++i) {
    // The answers come from worker threads and are taken in during a refresh, so the test has to
    // poll. It waits at most 200 * 10 ms = 2 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Only one address is asked for, yet the loop waits for two entries: a refresh also has to
    // take in results that belong to other addresses.
    refresh_shortcut_icons(page.ui(), page.profile(), "https://same.example");
  }
  ASSERT_EQ(page.ui().shortcut_icon_textures.size(), 2u);
  // An entry without a texture records that the address was answered with no picture, which
  // differs from having no entry yet.
  for (const auto& [a, t] : page.ui().shortcut_icon_textures) EXPECT_FALSE(t) << a;
  // Turning the setting on later does not fetch again.
  page.profile().settings.auto_shortcut_icons = true;
  refresh_shortcut_icons(page.ui(), page.profile(), "https://same.example");
  EXPECT_EQ(page.ui().shortcut_icons_requested.size(), 2u);
}

TEST_F(ShortcutEditor, AResultWithAPictureReplacesTheOldTextureWhichIsReleasedLater) {
  // Marking the address as requested keeps the refreshes below from starting a fetch, so the
  // pushed results are the only ones to arrive.
  page.ui().shortcut_icons_requested.insert("https://a.example");
  auto push = [&] {
    // Worker threads share this list, so it is changed under its mutex. The lock ends with the
    // lambda and is not held during the refresh that follows.
    std::lock_guard lock(page.ui().shortcut_icon_results->mutex);
    page.ui().shortcut_icon_results->results.push_back(
        {"https://a.example", RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)}});
  };
  push();
  const auto first = refresh_shortcut_icons(page.ui(), page.profile(), "https://a.example");
  ASSERT_TRUE(first);
  push();
  const auto second = refresh_shortcut_icons(page.ui(), page.profile(), "https://a.example");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  // The replaced texture must be handed over for release exactly once; a missing entry here would
  // mean a leak.
  ASSERT_EQ(page.ui().textures_to_release.size(), 1u);
  EXPECT_EQ(page.ui().textures_to_release[0], *first);
}

}  // namespace
}  // namespace kelvarin::ui
