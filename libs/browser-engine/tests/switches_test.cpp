/*
 * Compares the engine's command-line switches with a complete expected list, order included.
 * expected puts the switches of a case between the fixed ones of kAlways and kTail, and flat turns
 * each EngineSwitch into text. One test calls engine_switches directly; the other starts the
 * engine on the TestBackend and reads the switches that arrived there.
 */
#include "kelvarin/engine/switches.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace kelvarin::engine {
namespace {

using cef::testing::TestBackend;

const std::vector<std::string> kAlways = {
    "disable-background-networking", "disable-sync", "disable-breakpad",       "disable-component-update",
    "disable-domain-reliability",    "no-pings",     "disable-popup-blocking", "noerrdialogs"};
const std::vector<std::string> kTail = {"force-webrtc-ip-handling-policy=disable_non_proxied_udp",
                                        "disable-features=WebGPU,ServiceWorkerAutoPreload"};

std::vector<std::string> flat(const std::vector<EngineSwitch>& switches) {
  std::vector<std::string> out;
  // A switch without a value is its bare name, while an empty value still gets the equals sign, so
  // the two stay apart.
  for (const auto& s : switches) out.push_back(s.value ? s.name + "=" + *s.value : s.name);
  return out;
}

std::vector<std::string> expected(std::vector<std::string> middle) {
  std::vector<std::string> out = kAlways;
  out.insert(out.end(), middle.begin(), middle.end());
  out.insert(out.end(), kTail.begin(), kTail.end());
  return out;
}

TEST(EngineSwitches, ConditionalRowsFollowProxyFoldersAndPort) {
  struct Case {
    std::optional<std::string> proxy;
    std::vector<std::string> folders;
    uint16_t port;
    std::vector<std::string> middle;
  };
  // Only the exact text "direct" turns the proxy off. Other case, a trailing space or an empty
  // text is passed on unchanged as a proxy server, and port 0 adds no origin switch.
  const Case cases[] = {
      {std::nullopt, {}, 0, {}},  // a helper process, or the system proxy
      {"direct", {}, 0, {"no-proxy-server"}},
      {"Direct", {}, 0, {"proxy-server=Direct"}},
      {"direct ", {}, 0, {"proxy-server=direct "}},
      {"", {}, 0, {"proxy-server="}},
      // Extension folders never go on the command line: a comma in one
      // would split it.
      {"127.0.0.1:8080", {"/x/one"}, 0, {"proxy-server=127.0.0.1:8080"}},
      {std::nullopt, {"/x/one", "/x/a,b"}, 0, {}},
      {std::nullopt, {}, 9222, {"remote-allow-origins=devtools://devtools"}},
  };
  for (const Case& c : cases) {
    EngineAppData app{c.folders, nullptr, c.port};
    EXPECT_EQ(flat(engine_switches(app, c.proxy)), expected(c.middle)) << c.proxy.value_or("<none>");
  }
}

TEST(EngineSwitches, TheEngineProcessGetsThemOnItsCommandLine) {
  auto backend = TestBackend::install();
  // Set before initialize_cef, so that it is in place when the switches are gathered.
  set_engine_proxy("127.0.0.1:5353");
  auto shared = std::make_shared<EngineShared>();
  shared->repaint = [](std::chrono::nanoseconds) {};
  shared->log = start_diagnostics(std::nullopt);
  EngineSettings settings;
  settings.external_message_pump = 1;
  settings.windowless_rendering_enabled = 1;
  auto app = new_engine_app(EngineAppData{{"/ext/a", "/ext/b"}, shared, 4000});
  ASSERT_EQ(initialize_cef(nullptr, &settings, app.get(), nullptr), 1);
  EXPECT_EQ(backend.switches(), expected({"proxy-server=127.0.0.1:5353", "remote-allow-origins=devtools://devtools"}));
  cef_shutdown();
  // The proxy setting lives outside the engine, so it is cleared for the tests that follow.
  set_engine_proxy(std::nullopt);
}

}  // namespace
}  // namespace kelvarin::engine
