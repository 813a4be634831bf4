// "Clear cached files" with the engine running on the scripted back end: the
// window says the cache was cleared only once a page has run the clear.
#include <gtest/gtest.h>

#include <filesystem>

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
  EXPECT_FALSE(w.app->cache_clear_awaited);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace kelvarin::app
