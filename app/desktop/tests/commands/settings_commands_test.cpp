// The settings screen's commands on a real profile: what they change is on
// disk for the next start, and the clears reach the engine's files even
// while the engine is not running.
#include <gtest/gtest.h>

#include <fstream>

#include "app_test_support.h"
#include "kelvarin/core/site_permissions.h"

namespace kelvarin::app {
namespace {

using testing_support::TestProfile;
using testing_support::without_engine;

// The folders come first because ofstream does not create them: the write would fail silently, and
// a later check that the file is gone would pass without any clear.
void touch(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "engine data";
}

// The profile folder belongs to the caller's TestProfile, so opening a second window on the same
// one behaves like the next start of the program.
std::unique_ptr<BrowserApp> open_window(TestProfile& profile, bool is_private = false) {
  return create_app(profile.open(is_private), StartOptions{}, nullptr, without_engine());
}

// Until the deferred start, or after a failed one, nothing runs on the
// engine's folder: the clear takes its files, and only those.
TEST(SettingsCommands, ClearsWithoutARunningEngineTakeItsFilesAtRest) {
  TestProfile profile;
  auto app = open_window(profile);
  // The rest of the test only means something with no engine object, so it stops here if there is
  // one.
  ASSERT_FALSE(app->engine);
  const std::filesystem::path engine = *app->profile.folder / "engine";
  for (const char* name : {"Default/Cookies", "Default/Network/Cookies", "Default/Network/Cookies-journal",
                           "Default/Cache/Cache_Data/data_0", "Default/GPUCache/index", "Default/Preferences"})
    touch(engine / name);

  dispatch_command(*app, command::ClearCookies{});
  EXPECT_EQ(app->profile.status, "Cookies cleared. You will be signed out of websites.");
  EXPECT_FALSE(std::filesystem::exists(engine / "Default/Cookies"));
  EXPECT_FALSE(std::filesystem::exists(engine / "Default/Network/Cookies"));
  EXPECT_FALSE(std::filesystem::exists(engine / "Default/Network/Cookies-journal"));
  // The cache file outlives the cookie clear, which shows that each clear takes only its own kind
  // of file. Preferences plays the same part for the cache clear below.
  EXPECT_TRUE(std::filesystem::exists(engine / "Default/Cache/Cache_Data/data_0"));

  dispatch_command(*app, command::ClearCache{});
  EXPECT_EQ(app->profile.status, "Cached website files cleared.");
  EXPECT_FALSE(std::filesystem::exists(engine / "Default/Cache"));
  EXPECT_FALSE(std::filesystem::exists(engine / "Default/GPUCache"));
  EXPECT_TRUE(std::filesystem::exists(engine / "Default/Preferences"));

  // A private window's engine keeps nothing on disk: nothing to do, nothing said.
  TestProfile other;
  auto private_window = open_window(other, true);
  // Opening the window may already have set a status, so the test compares with what was there and
  // does not assume it is empty.
  const std::optional<std::string> before = private_window->profile.status;
  dispatch_command(*private_window, command::ClearCookies{});
  dispatch_command(*private_window, command::ClearCache{});
  EXPECT_EQ(private_window->profile.status, before);
}

TEST(SettingsCommands, AResetChoiceAndResetSettingsAreWhatTheNextStartReads) {
  TestProfile profile;
  const std::string site = "https://maps.example";
  {
    auto app = open_window(profile);
    core::set_site_permission(app->profile.settings, site, core::PermissionKind::Location, true);
    core::set_site_permission(app->profile.settings, site, core::PermissionKind::Camera, false);
    app->profile.settings.dark_mode = true;
    app->profile.settings.homepage = "https://start.example/";
    app->profile.settings.history_days = 7;
    // This is the test's only explicit save, and it comes before the reset. Location is stored as
    // allowed here, so finding it unset in the next window shows that the reset reached the disk
    // as well. The closing brace destroys the app before the profile is opened again.
    core::save_settings(app->profile);
    dispatch_command(*app, command::ResetSitePermission{site, "location"});
  }
  {
    auto app = open_window(profile);
    const core::Settings& s = app->profile.settings;
    EXPECT_EQ(core::site_permission(s, site, core::PermissionKind::Location), core::StoredPermission::NotSet);
    // Camera was stored as false, which reads back as Blocked and not as NotSet: resetting one
    // permission leaves the site's others alone.
    EXPECT_EQ(core::site_permission(s, site, core::PermissionKind::Camera), core::StoredPermission::Blocked);
    EXPECT_TRUE(s.dark_mode);
    dispatch_command(*app, command::ResetSettings{});
    EXPECT_EQ(app->profile.status, "Settings were reset to their defaults.");
  }
  auto app = open_window(profile);
  const core::Settings& s = app->profile.settings;
  // Comparing with default_settings() and not with fixed values keeps the test right when a
  // default changes. The site's Camera choice has to go too, since it is part of the settings.
  const core::Settings defaults = core::default_settings();
  EXPECT_EQ(s.dark_mode, defaults.dark_mode);
  EXPECT_EQ(s.homepage, defaults.homepage);
  EXPECT_EQ(s.history_days, defaults.history_days);
  EXPECT_EQ(core::site_permission(s, site, core::PermissionKind::Camera), core::StoredPermission::NotSet);
}

}  // namespace
}  // namespace kelvarin::app
