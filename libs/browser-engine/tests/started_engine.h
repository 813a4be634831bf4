// An engine started by start_engine on the scripted test back end.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "engine_fixture.h"
#include "kelvarin/engine/engine.h"

namespace kelvarin::engine::test {

struct StartedEngine {
  explicit StartedEngine(std::optional<std::filesystem::path> profile = std::nullopt, bool without_cookies = false) {
    backend = TestBackend::install();
    if (without_cookies) backend.without_cookie_manager();
    EngineStart start;
    start.repaint = repaints.request();
    start.profile_folder = std::move(profile);
    start.log = start_diagnostics(std::nullopt);
    auto started = start_engine(std::move(start));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (started) engine = std::move(*started);
  }

  // The back end's id of the browser under `key`.
  int id(uint64_t key) {
    auto it = engine->browsers.find(key);
    if (it == engine->browsers.end()) return -1;
    return it->second.browser->get_identifier(it->second.browser.get());
  }
  std::shared_ptr<PageView> view(uint64_t key) {
    auto it = engine->browsers.find(key);
    return it == engine->browsers.end() ? nullptr : it->second.view;
  }
  // A page tab with a browser, as the first navigation makes it.
  int open(uint64_t tab, std::string_view address = "https://example.test/") {
    create_page_browser(*engine, tab, *base::parse_url(address), false);
    return id(tab);
  }
  std::vector<EngineEvent> events() { return drain_engine_events(*engine); }
  template <class T>
  std::vector<T> events_of() {
    std::vector<T> out;
    for (auto& e : events())
      if (auto* t = std::get_if<T>(&e)) out.push_back(std::move(*t));
    return out;
  }

  TestBackend backend;
  RepaintLog repaints;
  EngineHandle engine;
};

}  // namespace kelvarin::engine::test
