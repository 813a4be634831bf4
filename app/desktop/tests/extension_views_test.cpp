/*
 * Checks how the extension list and its icons reach the interface. A frame reads the store, copies
 * the list to app->ui and loads icons as textures under string keys, but reads the store again
 * only after extensions_changed is set. The last test covers a popup record that has no browser
 * behind it.
 */
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "frame_steps.h"
#include "kelvarin/ui/textures.h"
#include "kelvarin/ui/window_shell.h"

namespace kelvarin::app {
namespace {

using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

// A store held in memory: the test sets the list and the restart flag, and listed counts how often
// the app asks for the list. The other operations do nothing.
class Store final : public ExtensionStore {
 public:
  std::vector<InstalledExtension> installed;
  bool restart = false;
  int listed = 0;
  std::vector<std::filesystem::path> enabled_extension_folders() override { return {}; }
  void set_enabled(const std::string&, bool) override {}
  void remove_extension(const std::string&) override {}
  std::optional<std::string> import_found_extension(const FoundExtension&, std::string&) override { return {}; }
  std::vector<FoundExtension> scan_other_browsers() override { return {}; }
  std::optional<std::string> add_unpacked_extension(const std::string&, std::string&) override { return {}; }
  std::vector<InstalledExtension> list_installed_extensions() override {
    ++listed;
    return installed;
  }
  bool extensions_need_restart() override { return restart; }
};

TEST(ExtensionViews, RebuiltOnlyAfterAChangeWithIconsKeptByKey) {
  TestProfile profile;
  TestWindow window;
  auto store = std::make_shared<Store>();
  auto services = without_engine();
  // The app is handed the same object the test holds, so later edits to the store are seen by the
  // app.
  services.open_extension_store = [store](const std::filesystem::path&) { return store; };
  auto app = create_app(profile.open(), StartOptions{}, nullptr, services);
  const auto icon = profile.dir.path() / "icon.png";
  // Sixteen bytes are 2 x 2 pixels of four channels each.
  ASSERT_TRUE(ui::write_png(icon, 2, 2, std::vector<std::uint8_t>(16, 200)));
  store->installed = {{"aaaa", "Alpha", icon.string(), std::nullopt},
                      {"bbbb", "Broken icon", (profile.dir.path() / "missing.png").string(), std::nullopt}};
  // Same id and icon file as the installed one, so only the "c:" prefix keeps the two textures
  // apart.
  app->found_extensions = {{"aaaa", "Alpha elsewhere", icon.string(), true, true}};

  window.frame(*app);
  ASSERT_EQ(app->ui.installed_extensions.size(), 2u);
  ASSERT_EQ(app->extension_icons.size(), 2u);  // "aaaa" and "c:aaaa"; the broken one has none
  EXPECT_TRUE(app->extension_icons.contains("c:aaaa"));
  EXPECT_EQ(app->ui.extension_icon_ids, app->extension_icons);
  const ImTextureID alpha = app->extension_icons.at("aaaa");

  // An idle frame reads nothing.
  const int listed = store->listed;
  window.frame(*app);
  EXPECT_EQ(store->listed, listed);

  // Removed and restart needed: its icon goes next frame, the other is kept.
  store->installed.pop_back();
  app->found_extensions.clear();
  store->restart = true;
  // Without this flag the next frame would count as idle and the edits above would go unnoticed.
  app->extensions_changed = true;
  window.frame(*app);
  EXPECT_EQ(app->extension_icons.at("aaaa"), alpha);
  EXPECT_FALSE(app->extension_icons.contains("c:aaaa"));
  // Only the texture of "c:aaaa" is queued: "bbbb" never had one and "aaaa" is still in use.
  EXPECT_EQ(app->textures_to_free.size(), 1u);
  EXPECT_TRUE(app->ui.extensions_restart_needed);
}

TEST(ExtensionViews, APopupWithoutItsBrowserIsForgotten) {
  TestProfile profile;
  auto app = create_app(profile.open(), StartOptions{}, nullptr, without_engine());
  // The record is set by hand while no engine runs, so no browser can belong to it.
  app->extension_popup = "aaaa";
  keep_extension_popup_record(*app);
  EXPECT_FALSE(app->extension_popup);
  EXPECT_FALSE(app->extension_popup_shown);
}

}  // namespace
}  // namespace kelvarin::app
