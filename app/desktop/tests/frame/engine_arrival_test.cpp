// The window draws while Chromium starts, on the scripted back end whose
// "ready" comes only when the test plays it: the frames before it run
// without an engine, and the frame after it asks for the start page and
// then what the user asked for meanwhile.
#include <gtest/gtest.h>

#include <algorithm>

#include "app_test_support.h"
#include "kelvarin/cef/test_backend.h"
#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::app {
namespace {

using testing_support::TestProfile;
using testing_support::TestWindow;

struct StartingWindow {
  cef::testing::TestBackend backend = cef::testing::TestBackend::install();
  TestProfile profile;
  TestWindow window;
  std::unique_ptr<BrowserApp> app;
  explicit StartingWindow(StartOptions options = {}) {
    backend.defer_context_initialized();
    AppServices services = testing_support::without_engine();
    services.start_engine = engine::start_engine;  // the real start, on the scripted back end
    app = create_app(profile.open(), std::move(options), window.context(), services);
  }
  ~StartingWindow() { app.reset(); }
  std::size_t loads_of(std::string_view address) const {
    const auto calls = backend.calls();
    return std::ranges::count_if(calls, [&](const std::string& c) {
      return c.find(".load_url(" + std::string(address) + ")") != std::string::npos;
    });
  }
};

TEST(EngineArrival, TheWindowDrawsBeforeChromiumIsReadyAndAsksForThePageTheFrameItIs) {
  StartOptions options;
  options.url = "http://127.0.0.1:9/start";
  StartingWindow w(options);
  BrowserApp& app = *w.app;
  ASSERT_TRUE(w.backend.running());
  EXPECT_FALSE(app.engine);
  ASSERT_TRUE(app.arrival.launch);

  // Frames run without an engine: no page, no prompt, nothing refused.
  for (int i = 0; i < 3; ++i) w.window.frame(app);
  EXPECT_FALSE(app.engine);
  EXPECT_TRUE(w.backend.browsers().empty());
  dispatch_command(app, command::OpenInNewTab{"kelvarin://history"});
  dispatch_command(app, command::Navigate{"http://127.0.0.1:9/typed"});
  dispatch_command(app, command::ZoomStep{0.5f});
  EXPECT_EQ(app.arrival.awaiting.size(), 2u);
  EXPECT_FALSE(app.profile.status);
  EXPECT_NE(app.window.notice, kEngineFailedNotice);
  w.window.frame(app);
  EXPECT_TRUE(w.backend.browsers().empty());

  // Ready: the next frame takes the engine, opens the start address in the
  // active tab as if typed, then the typed address in the same tab.
  w.backend.context_initialized();
  w.window.frame(app);
  ASSERT_TRUE(app.engine);
  EXPECT_FALSE(app.arrival.launch);
  EXPECT_TRUE(app.arrival.awaiting.empty());
  const std::uint64_t active = app.profile.tabs.active;
  ASSERT_TRUE(app.engine->browsers.contains(active));
  ASSERT_EQ(w.backend.browsers().size(), 1u);
  EXPECT_EQ(w.backend.browser(w.backend.browsers()[0]).initial_url, "http://127.0.0.1:9/start");
  EXPECT_EQ(w.loads_of("http://127.0.0.1:9/typed"), 1u);
  EXPECT_EQ(tabs::active_tab(app.profile.tabs).address, "http://127.0.0.1:9/typed");
  EXPECT_FALSE(app.profile.status);
}

TEST(EngineArrival, WithoutAStartAddressTheRestoredTabLoadsOnceChromiumIsReady) {
  TestProfile saved;
  {
    // A session whose active tab is a web page, as the last run left it.
    core::Profile p = saved.open();
    tabs::open_tab(p.tabs, "http://127.0.0.1:9/restored");
    core::save_session(p);
  }
  cef::testing::TestBackend backend = cef::testing::TestBackend::install();
  backend.defer_context_initialized();
  AppServices services = testing_support::without_engine();
  services.start_engine = engine::start_engine;
  TestWindow window;
  auto app = create_app(saved.open(), StartOptions{}, window.context(), services);
  ASSERT_EQ(tabs::active_tab(app->profile.tabs).address, "http://127.0.0.1:9/restored");
  window.frame(*app);
  EXPECT_TRUE(backend.browsers().empty());
  backend.context_initialized();
  window.frame(*app);
  ASSERT_TRUE(app->engine);
  ASSERT_EQ(backend.browsers().size(), 1u);
  EXPECT_EQ(backend.browser(backend.browsers()[0]).initial_url, "http://127.0.0.1:9/restored");
  app.reset();
}

TEST(EngineArrival, AWindowClosedWhileChromiumStartsShutsChromiumDown) {
  StartingWindow w;
  w.window.frame(*w.app);
  ASSERT_TRUE(w.backend.running());
  w.app.reset();
  EXPECT_TRUE(w.backend.shut_down());
}

}  // namespace
}  // namespace kelvarin::app
