// An engine running on the scripted test back end, for the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvarin/cef/test_backend.h"
#include "kelvarin/engine/cef_binding.h"
#include "kelvarin/engine/handlers.h"
#include "kelvarin/engine/records.h"

namespace kelvarin::engine::test {

using cef::testing::TestBackend;

// Records the repaints the engine asks for.
struct RepaintLog {
  std::mutex mutex;  // guards delays
  std::vector<std::chrono::nanoseconds> delays;
  // The callback keeps a bare pointer to this log, so the log has to outlive whatever holds the
  // callback.
  RepaintRequest request() {
    return [this](std::chrono::nanoseconds d) {
      std::lock_guard lock(mutex);
      delays.push_back(d);
    };
  }
  std::vector<std::chrono::nanoseconds> taken() {
    std::lock_guard lock(mutex);
    // Reads and empties the list under one lock, so no repaint falls between the two steps.
    return std::exchange(delays, {});
  }
};

// Without a browser the id stays 0.
struct Page {
  uint64_t tab = 0;
  std::shared_ptr<PageView> view;
  CefPtr<cef_browser_t> browser;
  int id = 0;  // the back end's browser id
};

class RunningEngine {
 public:
  // The back end is installed before CEF starts, so the start goes to it, and the deferral is set
  // before that as well, or the context would already have been reported ready. A failed start is
  // only noted in `started`; the test has to check it.
  explicit RunningEngine(bool defer_context = false) {
    backend = TestBackend::install();
    if (defer_context) backend.defer_context_initialized();
    shared = std::make_shared<EngineShared>();
    shared->repaint = repaints.request();
    shared->log = start_diagnostics(std::nullopt);
    EngineSettings settings;
    settings.no_sandbox = 1;
    settings.external_message_pump = 1;
    settings.windowless_rendering_enabled = 1;
    settings.user_agent = "Kelvarin test agent";
    auto app = new_engine_app(EngineAppData{{}, shared, 0});
    started = initialize_cef(nullptr, &settings, app.get(), nullptr) == 1;
  }
  // Runs before the members are destroyed, so the back end and the shared state are still there
  // during the shutdown.
  ~RunningEngine() { cef_shutdown(); }

  Page open_page(uint64_t tab, std::optional<std::string> url = "https://example.test/") {
    Page page;
    page.tab = tab;
    page.view = std::make_shared<PageView>(tab);
    auto client = new_page_client(shared, page.view);
    WindowInfo info = windowless_window_info();
    BrowserSettings settings = windowless_browser_settings();
    auto [created, browser] = create_browser_sync(&info, client.get(), url, &settings, nullptr, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so the code goes on after a
    // failure and has to test the browser before asking for its id.
    EXPECT_TRUE(created);
    page.browser = std::move(browser);
    if (page.browser) page.id = page.browser->get_identifier(page.browser.get());
    return page;
  }

  // Hands the events over in order and empties the queue under the same lock, so each call returns
  // only what came since the last.
  std::vector<EngineEvent> take_events() {
    std::lock_guard lock(shared->events_mutex);
    std::vector<EngineEvent> out;
    for (auto& e : shared->events) out.push_back(std::move(e));
    shared->events.clear();
    return out;
  }

  TestBackend backend;
  // Stands above `shared`, whose repaint callback points into it, so it is destroyed after this
  // object's reference to the shared state.
  RepaintLog repaints;
  std::shared_ptr<EngineShared> shared;
  bool started = false;
};

}  // namespace kelvarin::engine::test
