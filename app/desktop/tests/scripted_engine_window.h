// A window of a real profile whose engine runs on the scripted back end:
// the test feeds the engine's events and reads the calls made of it.
#pragma once

#include <string>
#include <utility>

#include "app_test_support.h"
#include "kelvarin/cef/test_backend.h"

namespace kelvarin::app::testing_support {

struct ScriptedEngineWindow {
  cef::testing::TestBackend backend = cef::testing::TestBackend::install();
  TestProfile profile;
  TestWindow window;
  std::unique_ptr<BrowserApp> app;
  ScriptedEngineWindow() {
    AppServices services = offline_services();
    // The window's own context, so the fonts it draws with are its own.
    app = create_app(profile.open(), StartOptions{}, window.context(), services);
  }
  ~ScriptedEngineWindow() {
    if (app) stop_downloads(*app);
    app.reset();
  }
  // A web tab with its browser; returns (tab, back-end id).
  std::pair<std::uint64_t, int> page(const std::string& address) {
    dispatch_command(*app, command::OpenInNewTab{address});
    const std::uint64_t tab = app->profile.tabs.active;
    auto& entry = app->engine->browsers.at(tab);
    return {tab, entry.browser->get_identifier(entry.browser.get())};
  }
};

}  // namespace kelvarin::app::testing_support
