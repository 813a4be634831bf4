// "Clear cached files" with the engine running on the scripted back end: the
// window says the cache was cleared only once a page has run the clear.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelvarin/engine/engine.h"
#include "scripted_engine_window.h"

namespace kelvarin::app {
namespace {

constexpr std::string_view kCleared = "Cached website files cleared.";
constexpr std::string_view kClearCall = "Network.clearBrowserCache";

struct EngineWindow : testing_support::ScriptedEngineWindow {
  std::size_t clears_sent() const {
    std::size_t n = 0;
    for (const std::string& call : backend.calls()) n += call.find(kClearCall) != std::string::npos;
    return n;
  }
};

TEST(CacheClearNotice, WaitsForTheFirstPageToRunTheClear) {
  EngineWindow w;
  ASSERT_TRUE(w.app->engine);
  ASSERT_TRUE(w.app->engine->browsers.empty());  // the home page is the window's own
  w.app->profile.status = "Earlier outcome";

  dispatch_command(*w.app, command::ClearCache{});
  w.window.frame(*w.app);
  w.window.frame(*w.app);
  EXPECT_EQ(w.clears_sent(), 0u);
  EXPECT_EQ(w.app->profile.status, "Earlier outcome");

  // The first web page runs the kept clear, and only then is it reported.
  dispatch_command(*w.app, command::OpenInNewTab{"https://site.test/"});
  EXPECT_EQ(w.clears_sent(), 1u);
  w.window.frame(*w.app);
  EXPECT_EQ(w.app->profile.status, kCleared);
  EXPECT_FALSE(w.app->engine->clear_cache_pending);

  // Said once: a later outcome is not overwritten by the old clear.
  w.app->profile.status = "Later outcome";
  w.window.frame(*w.app);
  EXPECT_EQ(w.app->profile.status, "Later outcome");

  // With a page the clear runs and is reported at once.
  dispatch_command(*w.app, command::ClearCache{});
  EXPECT_EQ(w.clears_sent(), 2u);
  EXPECT_EQ(w.app->profile.status, kCleared);
}

TEST(CacheClearNotice, AClearLeftForTheNextStartIsNotReportedDone) {
  EngineWindow w;
  ASSERT_TRUE(w.app->engine);
  const std::filesystem::path marker = *w.app->profile.folder / "engine" / std::string(engine::kCacheClearMarker);
  w.app->profile.status = "Earlier outcome";
  dispatch_command(*w.app, command::ClearCache{});
  w.window.frame(*w.app);
  EXPECT_EQ(w.app->profile.status, "Earlier outcome");
  w.app->engine.reset();  // the window closes before any page ran it
  w.window.frame(*w.app);
  EXPECT_EQ(w.app->profile.status, "Earlier outcome");
  EXPECT_FALSE(w.app->data.cache_clear_awaited);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// The engine's disk cache is keyed by address: a history clear that left it
// left every cleared address (with its query) in the profile.
TEST(HistoryClear, TakesTheEnginesCacheWithIt) {
  EngineWindow w;
  ASSERT_TRUE(w.app->engine);
  dispatch_command(*w.app, command::OpenInNewTab{"https://site.test/?token=1"});
  const std::size_t before = w.clears_sent();

  dispatch_command(*w.app, command::ClearHistory{});
  EXPECT_EQ(w.clears_sent(), before + 1);
  EXPECT_EQ(w.app->profile.status, "Browsing history cleared.");

  // The history page clears the table itself; the frame follows it up.
  w.app->profile.status.reset();
  w.app->ui.pages.history_cleared = true;
  w.window.frame(*w.app);
  EXPECT_EQ(w.clears_sent(), before + 2);
  EXPECT_FALSE(w.app->ui.pages.history_cleared);
  EXPECT_FALSE(w.app->profile.status) << "the page's clear says nothing";
  w.window.frame(*w.app);
  EXPECT_EQ(w.clears_sent(), before + 2);
}

// With no page the engine only keeps the clear for a first page that may
// never come; nothing uses its cache then, so the entries go from disk.
TEST(HistoryClear, WithoutAPageTheCacheEntriesLeaveTheDisk) {
  EngineWindow w;
  ASSERT_TRUE(w.app->engine);
  ASSERT_TRUE(w.app->engine->browsers.empty());
  const std::filesystem::path data = *w.app->profile.folder / "engine/Default/Cache/Cache_Data";
  std::filesystem::create_directories(data / "index-dir");
  for (const char* name : {"0bcb0f6de95988c1_0", "e1023a5a44e1fae1_s", "index", "index-dir/the-real-index"})
    std::ofstream(data / name) << "1/0/_dk_http://site.test/?token=1";

  dispatch_command(*w.app, command::ClearHistory{});
  EXPECT_FALSE(std::filesystem::exists(data / "0bcb0f6de95988c1_0"));
  EXPECT_FALSE(std::filesystem::exists(data / "e1023a5a44e1fae1_s"));
  EXPECT_TRUE(std::filesystem::exists(data / "index")) << "the running cache keeps its own files";
  EXPECT_TRUE(std::filesystem::exists(data / "index-dir/the-real-index"));
  EXPECT_TRUE(w.app->engine->clear_cache_pending) << "and a first page still runs the clear";
}

}  // namespace
}  // namespace kelvarin::app
