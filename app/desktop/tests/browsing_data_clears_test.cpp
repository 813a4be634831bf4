// "Clear cached files" with the engine running on the scripted back end: the
// window says the cache was cleared only once a page has run the clear.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_test_support.h"
#include "kelvarin/cef/test_backend.h"
#include "kelvarin/engine/engine.h"

namespace kelvarin::app {
namespace {

using testing_support::TestProfile;
using testing_support::TestWindow;

constexpr std::string_view kCleared = "Cached website files cleared.";
constexpr std::string_view kClearCall = "Network.clearBrowserCache";

struct EngineWindow {
  cef::testing::TestBackend backend = cef::testing::TestBackend::install();
  TestProfile profile;
  TestWindow window;
  std::unique_ptr<BrowserApp> app;
  EngineWindow() {
    AppServices services;
    services.start_shield_feed = false;
    app = create_app(profile.open(), StartOptions{}, nullptr, services);
  }
  ~EngineWindow() { app.reset(); }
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
  TestProfile profile;
  std::filesystem::path marker;
  {
    cef::testing::TestBackend backend = cef::testing::TestBackend::install();
    AppServices services;
    services.start_shield_feed = false;
    TestWindow window;
    auto app = create_app(profile.open(), StartOptions{}, nullptr, services);
    ASSERT_TRUE(app->engine);
    marker = *app->profile.folder / "engine" / std::string(engine::kCacheClearMarker);
    app->profile.status = "Earlier outcome";
    dispatch_command(*app, command::ClearCache{});
    window.frame(*app);
    EXPECT_EQ(app->profile.status, "Earlier outcome");
    app->engine.reset();  // the window closes before any page ran it
    window.frame(*app);
    EXPECT_EQ(app->profile.status, "Earlier outcome");
    EXPECT_FALSE(app->cache_clear_awaited);
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace kelvarin::app
