/*
 * Runs the engine's start, shutdown, helper-process check and cache clearing against TestBackend,
 * which stands in for CEF and records the settings, switches and calls it receives. Language and
 * proxy are set through free functions and outlive an engine, so tests set them before starting
 * one. Tests that need a failure install the backend, script the failure and only then call
 * start_engine; the others use StartedEngine, which pairs a backend with a running engine. The
 * backend can still be asked what happened after the engine is gone.
 */
#include "kelvarin/engine/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kelvarin/engine/switches.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/testing/temp_dir.h"
#include "started_engine.h"

namespace kelvarin::engine {
namespace {

using namespace std::chrono_literals;
using test::StartedEngine;
using test::TestBackend;

TEST(EngineLanguage, LocaleAndAcceptLanguagesFollowTheUiLanguage) {
  struct Case {
    const char* code;
    const char* locale;
    const char* languages;
  };
  // The accepted languages do not simply repeat the code: "doi" asks for Hindi pages first, just
  // as "hi" does, and "sd" shares the list of "ur". Each list ends in the English entries, and an
  // unknown code such as "xx" gets those alone.
  const Case cases[] = {
      {"kok", "", "mr-IN,mr,en-IN,en-US,en"},
      {"ur", "ur", "ur-IN,ur-PK,ur,en-IN,en-US,en"},
      {"en", "", "en-IN,en-US,en"},
      {"hi", "hi", "hi-IN,hi,en-IN,en-US,en"},
      {"doi", "", "hi-IN,hi,en-IN,en-US,en"},
      {"bn", "bn", "bn-IN,bn,bn-BD,en-IN,en-US,en"},
      {"ne", "", "ne-NP,ne,ne-IN,en-IN,en-US,en"},
      {"sd", "", "ur-IN,ur-PK,ur,en-IN,en-US,en"},
      {"xx", "", "en-IN,en-US,en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine_locale(c.code), c.locale) << c.code;
    EXPECT_EQ(accept_language_list(c.code), c.languages) << c.code;
  }
}

TEST(EngineStart, FillsTheSettingsFromLanguageProxyAndProfile) {
  testing::TempDir dir;
  set_engine_language("ta");
  set_engine_proxy("direct");
  {
    StartedEngine e(dir.path());
    ASSERT_TRUE(e.engine);
    const auto init = e.backend.init();
    EXPECT_EQ(init.size, sizeof(cef_settings_t));
    EXPECT_EQ(init.cache_path, (dir.path() / "engine").string());
    // CEF wants the cache path to be the root cache path or a folder inside it; using one folder
    // for both meets that.
    EXPECT_EQ(init.root_cache_path, init.cache_path);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "engine"));
    EXPECT_EQ(init.user_agent, kEngineUserAgent);
    // The line above compares the constant with itself and would pass for any text, so the length
    // catches an accidental edit of the constant.
    EXPECT_EQ(init.user_agent.size(), 133u);
    EXPECT_EQ(init.locale, "ta");
    EXPECT_EQ(init.accept_language_list, "ta-IN,ta,en-IN,en-US,en");
    // With an external pump CEF runs no message loop of its own; the host must keep calling
    // cef_do_message_loop_work or pages stand still.
    EXPECT_EQ(init.external_message_pump, 1);
    EXPECT_EQ(init.windowless_rendering_enabled, 1);
    EXPECT_EQ(init.persist_session_cookies, 1);
    EXPECT_EQ(init.log_severity, LOGSEVERITY_WARNING);
    // Chromium keeps its sandbox unless the browser itself runs as root.
    EXPECT_EQ(init.no_sandbox, ::geteuid() == 0 ? 1 : 0);
    EXPECT_NE(init.remote_debugging_port, 0);
    EXPECT_EQ(e.engine->devtools_port, init.remote_debugging_port);
    const auto switches = e.backend.switches();
    // "direct" becomes a switch of its own, because leaving out the proxy switch would let
    // Chromium follow the system's proxy settings.
    EXPECT_NE(std::find(switches.begin(), switches.end(), "no-proxy-server"), switches.end());
    EXPECT_NE(std::find(switches.begin(), switches.end(), "remote-allow-origins=devtools://devtools"), switches.end());
  }
  set_engine_proxy("socks5://127.0.0.1:1080");
  set_engine_language("en");
  {
    StartedEngine e;  // a private window
    const auto init = e.backend.init();
    EXPECT_EQ(init.cache_path, "");
    EXPECT_EQ(init.root_cache_path, "");
    EXPECT_EQ(init.locale, "");
    EXPECT_EQ(init.accept_language_list, "en-IN,en-US,en");
    const auto switches = e.backend.switches();
    EXPECT_NE(std::find(switches.begin(), switches.end(), "proxy-server=socks5://127.0.0.1:1080"), switches.end());
  }
  // The proxy would otherwise carry over into later tests in this process; the language is already
  // back at "en".
  set_engine_proxy(std::nullopt);
}

TEST(EngineStart, FailuresAreReportedAndLeaveNoEngineRunning) {
  testing::TempDir dir;
  // A profile "folder" that is a file: the cache folder cannot be made.
  std::ofstream(dir.path() / "profile") << "x";
  {
    auto backend = TestBackend::install();
    auto started = start_engine({{}, {}, dir.path() / "profile", start_diagnostics(std::nullopt), {}});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Could not create the browser cache");
    EXPECT_FALSE(backend.running());
    // The cache folder is made before CEF is touched, so this failure leaves nothing initialized.
    EXPECT_EQ(backend.count_calls("cef_initialize"), 0u);
    cef_shutdown();
  }
  {
    auto backend = TestBackend::install();
    backend.fail_initialize();
    auto started = start_engine({{}, {}, std::nullopt, start_diagnostics(std::nullopt), {}});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Chromium could not initialize");
    cef_shutdown();
  }
}

TEST(EngineStart, GivesUpAfterFifteenSecondsWithoutContext) {
  auto backend = TestBackend::install();
  // Initialization itself succeeds here, but the context callback is held back, so start_engine
  // waits out its real time limit and this test takes over 15 seconds.
  backend.defer_context_initialized();
  const auto from = std::chrono::steady_clock::now();
  auto started = start_engine({{}, {}, std::nullopt, start_diagnostics(std::nullopt), {}});
  const auto waited = std::chrono::steady_clock::now() - from;
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Chromium did not finish starting");
  EXPECT_GE(waited, 15s);
  EXPECT_LT(waited, 17s);
  // CEF was already initialized when the wait ran out, so start_engine has to shut it down before
  // it returns the error.
  EXPECT_TRUE(backend.shut_down());
}

TEST(EngineShutdown, ClosesEveryBrowserAndWaitsAtMostThreeSeconds) {
  {
    StartedEngine e;
    const int a = e.open(1), b = e.open(2);
    open_extension_popup(*e.engine, "chrome-extension://abc/popup.html", 800, 600);
    const int popup = e.id(kExtensionPopupKey);
    auto backend = e.backend;
    const auto from = std::chrono::steady_clock::now();
    e.engine.reset();
    // Well under the 3 s limit: the wait ends once the last browser has closed and is not a fixed
    // delay.
    EXPECT_LT(std::chrono::steady_clock::now() - from, 1s);
    EXPECT_TRUE(backend.browser(a).closed);
    EXPECT_TRUE(backend.browser(b).closed);
    EXPECT_TRUE(backend.browser(popup).closed);
    EXPECT_EQ(backend.browser(a).close_requests, 1);
    EXPECT_TRUE(backend.shut_down());
  }
  {
    StartedEngine e;
    // A page that never reports closing holds shutdown for about 3 s, no more.
    e.engine->shared->live_browsers.fetch_add(1);
    auto backend = e.backend;
    const auto from = std::chrono::steady_clock::now();
    e.engine.reset();
    const auto waited = std::chrono::steady_clock::now() - from;
    // The extra count keeps the number of live browsers from reaching zero, so the wait runs to
    // its limit and CEF is shut down regardless.
    EXPECT_GE(waited, 3s);
    EXPECT_LT(waited, 4s);
    EXPECT_TRUE(backend.shut_down());
  }
}

TEST(EngineSubprocess, OnlyAHelperSwitchMakesAHelperProcess) {
  {
    auto backend = TestBackend::install();
    auto r = run_engine_subprocess({"kelvarin", "--url", "https://example.test/"});
    EXPECT_FALSE(r.is_helper);
    // A helper that ended well also gives 0, so callers must look at is_helper and not at the exit
    // code to tell the two apart.
    EXPECT_EQ(r.exit_code, 0);  // CEF's -1 for the browser process
  }
  {
    auto backend = TestBackend::install();
    auto r = run_engine_subprocess({"kelvarin", "--type=renderer"});
    EXPECT_TRUE(r.is_helper);
    EXPECT_EQ(r.exit_code, 0);
  }
}

// A clear asked for with no page is neither reported done nor lost: it runs
// with the first page, even when that page comes only after a restart.
TEST(CacheClear, WithoutAPageItWaitsForOneAcrossARestart) {
  testing::TempDir dir;
  const auto marker = dir.path() / "engine" / std::string(kCacheClearMarker);
  {
    StartedEngine e(dir.path());
    EXPECT_EQ(clear_browser_cache(*e.engine), CacheClear::Pending);
    EXPECT_TRUE(e.engine->clear_cache_pending);
  }
  // The flag in memory went with the first engine; the marker file in the cache folder is what
  // carries the request to the next start.
  EXPECT_TRUE(std::filesystem::exists(marker));
  {
    StartedEngine e(dir.path());
    EXPECT_TRUE(e.engine->clear_cache_pending);
    navigate_tab(*e.engine, 4, *base::parse_url("https://example.test/"));
    // The recorded call names the browser's id, so this proves the clear went to the new page's
    // own browser, and exactly once.
    EXPECT_EQ(e.backend.count_calls("host[" + std::to_string(e.id(4)) +
                                    "].execute_dev_tools_method(0,Network.clearBrowserCache"),
              1u)
        << ::testing::PrintToString(e.backend.calls());
    EXPECT_FALSE(e.engine->clear_cache_pending);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // With a page, the clear happens at once and says so.
    EXPECT_EQ(clear_browser_cache(*e.engine), CacheClear::Cleared);
  }
  // A clear that ran at once leaves no marker behind, or the next start would clear the cache
  // again.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace kelvarin::engine
