// The Appearance category's home page cards: the background grid, the own
// picture, the colours and the tint; the shortcuts with their icons.

#include <fstream>

#include <gtest/gtest.h>

#include "kelvarin/ui/pages/wallpapers.h"
#include "settings_sections.h"
#include "support/settings_fixture.h"

namespace kelvarin::ui {
namespace {

using testing::Drawn;
using testing::SettingsFixture;

std::vector<const TracedRect*> rects(const Drawn& d, std::string_view role) {
  std::vector<const TracedRect*> out;
  for (const TracedRect& r : d.trace.rects)
    if (r.role == role) out.push_back(&r);
  return out;
}

Drawn click_rect(SettingsFixture& f, const TracedRect* r) {
  return f.click_at(ImVec2((r->min.x + r->max.x) / 2, (r->min.y + r->max.y) / 2));
}

TEST(WallpaperGrid, ColumnsFollowTheWidth) {
  const std::pair<float, std::size_t> cases[] = {{1000, 7}, {131, 1}, {0, 1}, {274, 2}, {273, 1}};
  for (const auto& [width, columns] : cases) EXPECT_EQ(settings::wallpaper_columns(width), columns) << width;
}

TEST(HomePageCard, TilesColoursAndTheOwnPicture) {
  SettingsFixture f;
  f.ui.settings.settings_search_text = "wall";
  Drawn d = f.frame();
  ASSERT_EQ(f.ui.settings.wallpaper_thumbnails.size(), wallpapers().size());
  ASSERT_EQ(rects(d, "wallpaper selected").size(), 1u);  // alpine-lake
  EXPECT_EQ(rects(d, "wallpaper").size(), wallpapers().size() - 1);
  // The selected tile again changes nothing; another one is stored.
  EXPECT_EQ(click_rect(f, rects(d, "wallpaper selected")[0]).saves, 0);
  d = click_rect(f, rects(f.last(), "wallpaper")[2]);
  EXPECT_EQ(f.profile().settings.home_background, wallpapers()[3].id);
  EXPECT_EQ(d.saves, 1);
  // Colours: a click stores the lower-case value; upper-case digits select nothing.
  d = click_rect(f, rects(f.last(), "colour")[0]);
  EXPECT_EQ(f.profile().settings.home_background, "color:1f1147");
  EXPECT_EQ(rects(f.frame(), "colour selected").size(), 1u);
  f.profile().settings.home_background = "color:1F1147";
  EXPECT_TRUE(rects(f.frame(), "colour selected").empty());
  EXPECT_FALSE(f.last().shows("Use my picture"));

  // An own picture that is present offers "Use" and "Delete".
  std::ofstream(*f.profile().folder / "home-background.jpg") << "jpeg";
  f.profile().settings.home_background = "alpine-lake";
  d = f.frame();
  EXPECT_TRUE(d.shows("Use my picture"));
  d = f.click("Delete my picture");
  EXPECT_FALSE(std::filesystem::exists(*f.profile().folder / "home-background.jpg"));
  EXPECT_EQ(f.profile().settings.home_background, "alpine-lake");
  // "custom" with the file gone: the note, but neither button.
  f.profile().settings.home_background = "custom";
  d = f.frame();
  EXPECT_TRUE(d.shows("Using your own picture"));
  EXPECT_FALSE(d.shows("Delete my picture"));
}

TEST(HomePageCard, ImportOutcomeArrivesThroughTheSlot) {
  SettingsFixture f;
  f.ui.settings.settings_category = 1;
  f.frame();
  f.profile().settings.home_background = "custom";
  f.ui.pages.home_background_key = "custom";
  {
    std::lock_guard lock(f.ui.settings.home_picture_result->mutex);
    f.ui.settings.home_picture_result->outcome = ui::HomePictureOutcome{true, {}};
  }
  Drawn d = f.frame();
  EXPECT_TRUE(f.ui.pages.home_background_key.empty()) << "the home page decodes the new picture";
  EXPECT_EQ(d.saves, 1);
  EXPECT_EQ(f.stored().home_background, "custom");
  {
    std::lock_guard lock(f.ui.settings.home_picture_result->mutex);
    f.ui.settings.home_picture_result->outcome = ui::HomePictureOutcome{false, "That picture could not be read."};
  }
  f.frame();
  EXPECT_EQ(f.profile().status, "That picture could not be read.");
  EXPECT_EQ(f.profile().settings.home_background, "custom");
}

TEST(ShortcutsCard, RowsSearchRemoveAndTheEditor) {
  SettingsFixture f;
  f.profile().settings.auto_shortcut_icons = false;  // no fetch from the network
  f.profile().settings.shortcuts.push_back({"ßtraße", "https://strasse.example"});
  f.ui.settings.settings_search_text = "github";
  Drawn d = f.frame();
  EXPECT_TRUE(d.shows("GitHub"));
  EXPECT_FALSE(d.shows("Fetch icons automatically"));
  f.ui.settings.settings_search_text = "12";
  EXPECT_TRUE(f.frame().shows("Add a shortcut"));
  EXPECT_FALSE(f.ui.pages.shortcut_editor.open);
  f.click("Add shortcut");
  EXPECT_TRUE(f.ui.pages.shortcut_editor.open);

  f.ui.settings.settings_search_text.clear();
  f.ui.settings.settings_category = 1;
  d = f.frame();
  EXPECT_TRUE(d.shows("SS"));
  d = f.click("Remove", 2);
  const std::vector<core::Shortcut> left = f.profile().settings.shortcuts;
  ASSERT_EQ(left.size(), 5u);
  EXPECT_EQ(left[1].first, "Wikipedia");
  EXPECT_EQ(left[2].first, "Reddit");
  EXPECT_EQ(d.saves, 1);
  EXPECT_EQ(f.stored().shortcuts, left);
}

}  // namespace
}  // namespace kelvarin::ui
