#include <gtest/gtest.h>

#include <fstream>

#include "app_test_support.h"
#include "lifecycle/exit_hook.h"
#include "kelvarin/core/profile_database.h"

namespace kelvarin::app {
namespace {

using testing_support::TestProfile;
using testing_support::without_engine;

void write(const std::filesystem::path& p, std::string_view bytes = "x") {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// What a Chromium profile folder holds after browsing: its caches, its
// cookie store, and files the clears must leave alone.
struct EngineFiles {
  std::filesystem::path engine;
  explicit EngineFiles(const std::filesystem::path& profile) : engine(profile / "engine") {
    write(engine / "Default/Cache/Cache_Data/data_0");
    write(engine / "Default/Code Cache/js/index");
    write(engine / "GrShaderCache/data_1");
    write(engine / "Default/Network/Cookies", "cookie rows");
    write(engine / "Default/Cookies-journal");
    write(engine / "Default/Preferences", "{}");
    write(engine / "Local State", "{}");
  }
  bool cache() const { return std::filesystem::exists(engine / "Default/Cache"); }
  bool cookies() const { return std::filesystem::exists(engine / "Default/Network/Cookies"); }
  bool kept() const {
    return std::filesystem::exists(engine / "Default/Preferences") && std::filesystem::exists(engine / "Local State");
  }
};

std::size_t history_rows(core::Profile& p) {
  auto rows = core::search_history(p.database, "");
  return rows ? rows->size() : 0;
}

// A window whose engine never ran (failed, or still waiting for its
// deferred start) used to pass the cache and cookie clears over silently.
TEST(ExitHook, WithoutAnEngineTheClearsStillHappenOnDisk) {
  struct Case {
    bool history, cache, cookies;
  };
  for (const Case c :
       {Case{true, true, true}, Case{false, true, false}, Case{false, false, true}, Case{false, false, false}}) {
    TestProfile profile;
    auto p = profile.open();
    const std::filesystem::path folder = *p.folder;
    ASSERT_TRUE(core::record_visit(p.database, "https://example.com/", "Example"));
    p.settings.clear_history_on_exit = c.history;
    p.settings.clear_cache_on_exit = c.cache;
    p.settings.clear_cookies_on_exit = c.cookies;
    EngineFiles files(folder);
    auto app = create_app(std::move(p), StartOptions{}, nullptr, without_engine());
    ASSERT_FALSE(app->engine);
    on_app_exit(*app);
    EXPECT_EQ(history_rows(app->profile), c.history ? 0u : 1u);
    EXPECT_EQ(files.cache(), !c.cache);
    EXPECT_EQ(files.cookies(), !c.cookies);
    EXPECT_TRUE(files.kept());
    EXPECT_FALSE(std::filesystem::exists(folder / kExitClearMarker)) << "nothing is owed after a clean exit";
  }
}

// A clear written down but not finished (the program was killed part-way)
// is done at the next start, before the engine opens its files again.
TEST(ExitHook, AClearLeftOwedIsDoneAtTheNextStart) {
  TestProfile profile;
  std::filesystem::path folder;
  {
    auto p = profile.open();
    folder = *p.folder;
    ASSERT_TRUE(core::record_visit(p.database, "https://example.com/", "Example"));
  }
  EngineFiles files(folder);
  write_exit_clears(folder, ExitClears{true, false, true});
  EXPECT_EQ(read_exit_clears(folder), (ExitClears{true, false, true}));

  bool files_present_at_engine_start = true;
  auto services = without_engine();
  services.start_engine = [&](engine::EngineStart) -> std::expected<engine::EngineHandle, std::string> {
    files_present_at_engine_start = files.cookies();
    return std::unexpected(std::string("no engine in this test"));
  };
  auto app = create_app(profile.open(), StartOptions{}, nullptr, services);
  EXPECT_FALSE(files_present_at_engine_start);
  EXPECT_EQ(history_rows(app->profile), 0u);
  EXPECT_FALSE(files.cookies());
  EXPECT_TRUE(files.cache()) << "only what was owed is cleared";
  EXPECT_FALSE(std::filesystem::exists(folder / kExitClearMarker));
}

// A run killed before its exit hook used to leave its clears to the next
// clean exit: the choice is written down when the run starts (and when it
// changes), so the next start does them. The cache goes with the history.
TEST(ExitHook, ARunThatNeverReachesItsExitHookIsClearedAtTheNextStart) {
  TestProfile profile;
  std::filesystem::path folder;
  {
    auto p = profile.open();
    folder = *p.folder;
    p.settings.clear_history_on_exit = true;
    core::save_settings(p);
    auto app = create_app(std::move(p), StartOptions{}, nullptr, without_engine());
    EXPECT_EQ(read_exit_clears(folder), (ExitClears{true, true, false}));
    app->profile.settings.clear_cookies_on_exit = true;
    keep_exit_clears_marked(*app);
    EXPECT_EQ(read_exit_clears(folder), (ExitClears{true, true, true}));
    ASSERT_TRUE(core::record_visit(app->profile.database, "https://example.com/?token=1", "Example"));
    // Dropped without on_app_exit, as a killed run ends.
  }
  EngineFiles files(folder);
  auto app = create_app(profile.open(), StartOptions{}, nullptr, without_engine());
  EXPECT_EQ(history_rows(app->profile), 0u);
  EXPECT_FALSE(files.cache());
  EXPECT_FALSE(files.cookies());
  EXPECT_TRUE(files.kept());
  // The stored choice holds for this run too (the cookie switch was never saved).
  EXPECT_EQ(read_exit_clears(folder), (ExitClears{true, true, false}));
  app->profile.settings.clear_history_on_exit = false;
  keep_exit_clears_marked(*app);
  EXPECT_FALSE(std::filesystem::exists(folder / kExitClearMarker));
}

TEST(ExitHook, TheMarkerReadsOnlyItsOwnWords) {
  TestProfile profile;
  auto p = profile.open();
  const std::filesystem::path folder = *p.folder;
  EXPECT_EQ(read_exit_clears(folder), ExitClears{});
  write(folder / kExitClearMarker, "cookies\r\nsomething else\nhistory");
  EXPECT_EQ(read_exit_clears(folder), (ExitClears{true, false, true}));
  write_exit_clears(folder, ExitClears{});
  EXPECT_FALSE(std::filesystem::exists(folder / kExitClearMarker));
}

// A link where a cache folder should be is removed itself; what it points
// at is not the engine's and stays.
TEST(ExitHook, RemovingTheEngineFilesNeverFollowsALink) {
  TestProfile profile;
  auto p = profile.open();
  const auto engine = *p.folder / "engine";
  write(profile.dir.path() / "mine" / "photo.jpg");
  std::filesystem::create_directories(engine / "Default");
  std::filesystem::create_directory_symlink(profile.dir.path() / "mine", engine / "Default/Cache");
  EXPECT_TRUE(remove_engine_cache_files(engine));
  EXPECT_TRUE(std::filesystem::exists(profile.dir.path() / "mine" / "photo.jpg"));
  EXPECT_FALSE(std::filesystem::exists(engine / "Default/Cache"));
}

}  // namespace
}  // namespace kelvarin::app
