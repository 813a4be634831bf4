/*
 * Drives the settings screen frame by frame through a fixture and checks what was drawn, saved and
 * asked for. Each test builds its own fixture, puts state into it or clicks, and then reads the
 * frame's result: traced texts, number of saves, commands. Text size and colour tell the parts
 * apart, 13 pt in the accent colour for card titles and 14 pt for row titles, so a change of those
 * styles breaks these checks.
 */
#include "kelvarin/ui/settings/settings_screen.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "kelvarin/ui/foundation/i18n.h"
#include "support/settings_fixture.h"

namespace kelvarin::ui {
namespace {

using testing::Drawn;
using testing::SettingsFixture;

// Chips share the 14 pt size of row titles, so only their wording tells them apart. The whole text
// must equal a language's native name; a row title spelled the same would be dropped too.
bool is_language_chip(std::string_view text) {
  return std::any_of(LANGUAGES.begin(), LANGUAGES.end(), [&](const LanguageEntry& e) { return e.native_name == text; });
}

// The row titles a frame drew (its 14 pt texts, the language chips left out), in order.
std::vector<std::string> titles(const Drawn& d) {
  std::vector<std::string> out;
  for (std::string& t : d.texts_at(14))
    if (!is_language_chip(t)) out.push_back(std::move(t));
  return out;
}

using Titles = std::vector<std::string>;

TEST(SettingsScreen, CardModeShowsOneCategoryWithItsCardTitles) {
  SettingsFixture f;
  Drawn d = f.frame();
  // Nothing has been clicked yet, so these are the cards of the category the screen opens on.
  EXPECT_EQ(d.texts_at(13, kAccent), (Titles{"Language", "Startup", "Search"}));
  const std::pair<std::string_view, Titles> categories[] = {
      {"Appearance", {"Look and feel", "Home page", "Home page shortcuts"}},
      {"Privacy & security", {"Ad blocking", "Protection", "History", "Clear browsing data"}},
      {"Passwords", {"Password manager"}},
      {"Site permissions", {"Never allow sites to ask for", "Saved site choices"}},
      {"Downloads", {"Downloads"}},
      {"Advanced", {"Performance", "Network", "Extensions", "Reset"}},
      {"About", {}},  // no card titles: the about card and the grey "Feature availability"
  };
  // One fixture serves the whole loop, so each click starts from the category the previous one
  // left open. The empty list for About thus also proves that the cards of Advanced are gone.
  for (const auto& [name, cards] : categories) {
    Drawn after = f.click(name);
    EXPECT_EQ(f.last().texts_at(13, kAccent), cards) << name;
    // Changing category is a matter of the view alone: it must neither write the profile nor send
    // a command.
    EXPECT_EQ(after.saves, 0) << name;
    EXPECT_TRUE(after.commands.empty()) << name;
  }
}

TEST(SettingsScreen, ClickedCategoryShowsInTheFrameOfTheClick) {
  SettingsFixture f;
  f.frame();
  const TracedText* advanced = f.last().text("Advanced");
  ASSERT_NE(advanced, nullptr);
  // The centre is worked out before further frames run, so the pointer into the trace is not
  // needed after them.
  const ImVec2 at((advanced->min.x + advanced->max.x) / 2, (advanced->min.y + advanced->max.y) / 2);
  // The toolkit reports the click in the frame of the release.
  f.frame(testing::move_to(at));
  f.frame({PointerButtonEvent{0, true, at.x, at.y, 1}});
  // No frame follows the release, so a screen that switched category one frame late would fail the
  // checks below.
  Drawn release = f.frame({PointerButtonEvent{0, false, at.x, at.y, 1}});
  // Categories count from 0 with General first, which puts Advanced, the seventh, at 6.
  EXPECT_EQ(f.ui.settings.settings_category, 6u);
  EXPECT_TRUE(release.shows("Cached website files"));
}

TEST(SettingsScreen, SearchShowsMatchingRowsBareInCategoryOrder) {
  struct Case {
    std::string search;
    Titles rows;
  };
  // Rows are found by more than their titles: "spell" brings up "Interface language". "  DARK  "
  // covers trimming and letter case, and "xyzzy" a search without results.
  const Case cases[] = {
      {"cookie", {"Block third-party cookies", "Clear now", "Clear cookies when Kelvarin closes"}},
      {"  DARK  ", {"Dark appearance", "Background tint"}},
      {"track",
       {"Privacy dashboard", "Block ads with filter lists", "AdGuard Tracking Protection", "Block known trackers",
        "Remove tracking parameters", "Send Do Not Track and Global Privacy Control"}},
      {"spam", {"Check pages for spam"}},
      {"spell", {"Interface language"}},
      {"reset", {"Reset settings"}},
      {"chrome", {"Extensions"}},
      {"closes",
       {"Clear history when Kelvarin closes", "Clear cached files when Kelvarin closes",
        "Clear cookies when Kelvarin closes"}},
      {"keep", {"Keep history for"}},
      {"video", {"Better video controls"}},
      {"cache", {"Clear now", "Clear cached files when Kelvarin closes", "Cached website files"}},
      {"easylist", {"Add a filter list"}},
      {"camera", {"Camera"}},
      {"github", {"GitHub"}},
      {"wall", {"Background"}},
      {"tint", {"Background tint"}},
      {"xyzzy", {}},
  };
  SettingsFixture f;
  for (const Case& c : cases) {
    f.ui.settings.settings_search_text = c.search;
    Drawn d = f.frame();
    // The full list is compared, so an extra, missing or misplaced row fails as well.
    EXPECT_EQ(titles(d), c.rows) << c.search;
    EXPECT_TRUE(d.texts_at(13, kAccent).empty()) << c.search << ": no card titles in search mode";
    EXPECT_FALSE(d.shows("General")) << c.search << ": no navigation in search mode";
    EXPECT_EQ(d.saves, 0);
  }
}

TEST(SettingsScreen, SpacesAloneKeepCardModeAndAboutIsFoundByItsKeywords) {
  SettingsFixture f;
  f.ui.settings.settings_search_text = "   ";
  EXPECT_TRUE(f.frame().shows("General"));
  // The about card appears or stays away as a whole. "feature" must not find it although "Feature
  // availability" holds that word, so its drawn text is not what is searched.
  const std::pair<std::string_view, bool> about[] = {
      {"folder", true}, {"data", true}, {"chromium", true}, {"feature", false}};
  for (const auto& [query, shown] : about) {
    f.ui.settings.settings_search_text = std::string(query);
    Drawn d = f.frame();
    EXPECT_EQ(d.shows("Kelvarin Browser"), shown) << query;
    EXPECT_EQ(d.shows("Feature availability"), shown) << query;
  }
  f.ui.settings.settings_search_text = "folder";
  // "folder" also brings up the about card, whose texts add nothing at 14 pt, so one row title
  // remains.
  EXPECT_EQ(titles(f.frame()), (Titles{"Download folder"}));
}

TEST(SettingsScreen, SavesOnceInAFrameWithAChangeAndNeverWithout) {
  SettingsFixture f;
  f.ui.settings.settings_search_text = "dark";
  f.frame();
  // Redrawing an unchanged screen must not write the profile.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.frame().saves, 0);
  Drawn d = f.click_switch("Dark appearance");
  EXPECT_EQ(d.saves, 1);
  EXPECT_TRUE(d.commands.empty());
  EXPECT_TRUE(f.profile().settings.dark_mode);
  EXPECT_TRUE(f.stored().dark_mode);
  // The save belongs to the change, not to the setting being on, so the next frame has none.
  EXPECT_EQ(f.frame().saves, 0);
  // The palette follows the setting: the next frame's cards are dark.
  Drawn dark = f.frame();
  ASSERT_FALSE(dark.trace.rects.empty());
  EXPECT_EQ(f.last().texts_at(14).front(), "Dark appearance");
  EXPECT_EQ(f.last().text("Dark appearance")->color, theme_colors(true).text);
}

TEST(SettingsScreen, PickedFolderIsStoredSavedAndAppliedBeforeAnyCard) {
  SettingsFixture f;
  f.frame();
  {
    // The inner scope releases the mutex before the next frame, which empties this slot on the
    // same thread.
    std::lock_guard lock(f.ui.settings.picked_download_folder->mutex);
    f.ui.settings.picked_download_folder->value = "/data/incoming";
  }
  Drawn d = f.frame();
  EXPECT_EQ(f.profile().settings.download_dir, "/data/incoming");
  EXPECT_EQ(f.stored().download_dir, "/data/incoming");
  EXPECT_EQ(d.saves, 1);
  ASSERT_EQ(d.commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui::command::ApplyDownloadFolder>(d.commands[0]));
  // An emptied slot means the pick is applied once; the frame after it saves nothing.
  EXPECT_FALSE(f.ui.settings.picked_download_folder->value.has_value());
  EXPECT_EQ(f.frame().saves, 0);
}

}  // namespace
}  // namespace kelvarin::ui
