/*
 * Checks the connection state derived from a page's address and security facts, and the spam check
 * that can override it. The spam cases ask a local test server and call the frame's steps by hand,
 * mostly with a chosen time, so that retry and refresh limits pass without waiting. A step starts
 * a check on a worker, a later step picks up the verdict, and refreshing the site facts then turns
 * it into the connection state.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_test_support.h"
#include "frame/frame_steps.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/testing/http_server.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::without_engine;

// In this table 1 is https without problems, 2 is https with a certificate error or mixed content,
// 3 is not secure and 0 is no statement. Plain http is 3 even without facts, while https without
// facts is 0. "http:/" lacks a slash, so it is not taken as http.
TEST(SiteFacts, TheConnectionIndicatorFollowsTheAddressAndItsFacts) {
  engine::SecuritySummary good;
  good.secure_connection = true;
  engine::SecuritySummary cert_error = good;
  cert_error.certificate_errors = {"The certificate has expired."};
  engine::SecuritySummary mixed = good;
  mixed.insecure_content = true;
  const engine::SecuritySummary insecure;
  const struct {
    std::string address;
    std::optional<engine::SecuritySummary> facts;
    std::uint8_t state;
  } cases[] = {
      {"https://a.test/", good, 1},         {"https://a.test/", cert_error, 2},
      {"https://a.test/", mixed, 2},        {"https://a.test/", insecure, 3},
      {"https://a.test/", std::nullopt, 0}, {"http://", std::nullopt, 3},
      {"http:/", std::nullopt, 0},          {"about:blank", good, 0},
      {"kelvarin://home", good, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_indicator(c.address, c.facts), c.state) << c.address;
}

TEST(SpamCheck, OnlyTheSiteLeavesTheBrowser) {
  // Only the scheme, the host in lower case and the port remain. User name, password, path, query
  // and fragment must not reach the service.
  EXPECT_EQ(spam_site_key("https://User:pw@Shop.Example:8443/account/orders?id=77#top"), "https://shop.example:8443");
  EXPECT_EQ(spam_site_key("http://shop.example/cart"), "http://shop.example");
  // Local names, private addresses, other schemes and text that is no address give no key, so
  // there is nothing to ask about.
  for (const char* kept : {"http://localhost/", "https://192.168.1.4/", "https://printer/", "ftp://a.test/", "x"})
    EXPECT_FALSE(spam_site_key(kept)) << kept;
}

// A window whose spam service is a local server that calls every site spam. The app is declared
// after the server and so is destroyed before it.
struct SpamWindow {
  TestProfile profile;
  testing::HttpTestServer service{[](const testing::TestRequest&) {
                                    return testing::TestResponse{200,
                                                                 {{"Content-Type", "application/json"}},
                                                                 R"({"isSpam":true,"debugInfo":"reported"})"};
                                  },
                                  true};
  std::unique_ptr<BrowserApp> app;
  explicit SpamWindow(bool is_private = false) {
    app = create_app(profile.open(is_private), StartOptions{}, nullptr, without_engine());
    app->profile.settings.spam_check = true;
    app->site.spam_service.site = service.base_url();
    // Lets the client accept the test server's own certificate.
    app->site.spam_service.ca_file = testing::test_tls_files().cert_file;
    tabs::active_tab_mut(app->profile.tabs).address = "https://shop.example/account/orders?id=77";
  }
  // Steps up to 500 times with 10 ms between, about 5 seconds, because the verdict arrives from a
  // worker and only a step brings it into the site state.
  bool wait_for_answer() {
    for (int i = 0; i < 500; ++i) {
      spam_check_step(app->site, app->profile, app->workers, Clock::now());
      if (app->site.spam_verdict && app->site.spam_verdict->state != privacy::SpamState::Checking) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST(SpamCheck, OneCheckPerSiteSendsTheSiteAndTheVerdictMarksTheConnection) {
  SpamWindow w;
  const TimePoint t0 = Clock::now();
  spam_check_step(w.app->site, w.app->profile, w.app->workers, t0);
  // Comes 10 ms after the first step, when the check may still be running, and must not start a
  // second one.
  spam_check_step(w.app->site, w.app->profile, w.app->workers, t0 + 10ms);
  ASSERT_TRUE(w.wait_for_answer());
  EXPECT_EQ(*w.app->site.spam_verdict, (privacy::SpamVerdict{privacy::SpamState::Spam, "reported"}));
  const auto asked = w.service.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/api/spamcheck");
  EXPECT_EQ(asked[0].body, R"({"debug":true,"url":"https://shop.example"})");
  // Another page of the same site is not asked about again.
  tabs::active_tab_mut(w.app->profile.tabs).address = "https://shop.example/other";
  spam_check_step(w.app->site, w.app->profile, w.app->workers, Clock::now());
  EXPECT_EQ(w.service.requests().size(), 1u);
  // A spam site is shown as not secure, whatever its certificate says.
  refresh_site_facts(w.app->site, w.app->profile, w.app->ui, w.app->engine, Clock::now() + 1s);
  // The https address has no facts here and would give 0 by itself, so the 3 comes from the spam
  // verdict.
  EXPECT_EQ(w.app->site.connection_state, 3);
}

TEST(SpamCheck, AFailedCheckIsAskedAgainOnlyAfter30Seconds) {
  SpamWindow w;
  const TimePoint t0 = Clock::now();
  // Puts the failure in the cache with a known time, so its age in the steps below is exact.
  privacy::store_spam_verdict(*w.app->site.spam_cache, "https://shop.example",
                              {privacy::SpamState::CheckFailed, "down"}, t0);
  spam_check_step(w.app->site, w.app->profile, w.app->workers, t0 + 30s);
  EXPECT_EQ(w.app->site.spam_verdict->text, "down");
  EXPECT_TRUE(w.service.requests().empty());
  // At exactly 30 seconds the failure still holds; one nanosecond later it has expired. This step
  // has to start the new check, since the wait below uses the real clock, by which the 30 seconds
  // have not passed.
  spam_check_step(w.app->site, w.app->profile, w.app->workers, t0 + 30s + 1ns);
  ASSERT_TRUE(w.wait_for_answer());
  EXPECT_EQ(w.service.requests().size(), 1u);
}

TEST(SpamCheck, AJobThatCannotStartCountsAsAFailedCheck) {
  TestProfile profile;
  auto services = without_engine();
  // Refuses every job without running it, so the failure must be visible right after the step,
  // with no answer to wait for.
  services.workers.start_thread = [](std::string_view, std::function<void()>) { return false; };
  auto app = create_app(profile.open(), StartOptions{}, nullptr, services);
  app->profile.settings.spam_check = true;
  tabs::active_tab_mut(app->profile.tabs).address = "https://shop.example/";
  spam_check_step(app->site, app->profile, app->workers, Clock::now());
  ASSERT_TRUE(app->site.spam_verdict);
  EXPECT_EQ(*app->site.spam_verdict,
            (privacy::SpamVerdict{privacy::SpamState::CheckFailed, std::string(kJobStartFailed)}));
}

TEST(SpamCheck, PrivateWindowsAndTheSwitchOffAskNothing) {
  for (bool is_private : {true, false}) {
    SpamWindow w(is_private);
    if (!is_private) w.app->profile.settings.spam_check = false;
    // An old verdict must be cleared too, not just left without a new check.
    w.app->site.spam_verdict = privacy::SpamVerdict{privacy::SpamState::Clean, "old"};
    spam_check_step(w.app->site, w.app->profile, w.app->workers, Clock::now());
    EXPECT_FALSE(w.app->site.spam_verdict);
    // A request sent by mistake would come from a worker, so it gets a moment to reach the server
    // before the count.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(w.service.requests().empty());
  }
}

TEST(SpamCheck, RecheckForgetsTheActiveSitesVerdict) {
  SpamWindow w;
  ASSERT_TRUE((spam_check_step(w.app->site, w.app->profile, w.app->workers, Clock::now()), w.wait_for_answer()));
  dispatch_command(*w.app, command::RecheckSpam{});
  ASSERT_TRUE(w.wait_for_answer());
  // The second request shows that the verdict was fetched again and not taken from the cache.
  EXPECT_EQ(w.service.requests().size(), 2u);
}

TEST(SiteFacts, WithoutAnEngineCountersAreZeroAndFactsAreKeptOnlyForThePanel) {
  TestProfile profile;
  auto app = create_app(profile.open(), StartOptions{}, nullptr, without_engine());
  tabs::active_tab_mut(app->profile.tabs).address = "http://plain.test/";
  app->site.security_facts = engine::SecuritySummary{};
  // One second ahead, so the refresh is due however recently the app was created.
  auto stats = refresh_site_facts(app->site, app->profile, app->ui, app->engine, Clock::now() + 1s);
  EXPECT_EQ(stats.requests, 0u);
  EXPECT_FALSE(app->site.security_facts);
  EXPECT_EQ(app->site.connection_state, 3);
  // Within 600 ms nothing is refreshed.
  tabs::active_tab_mut(app->profile.tabs).address = "about:blank";
  // About 500 ms after the last refresh, so the old state 3 stays although the address has
  // changed. The clock is read anew in each call, which leaves some 100 ms before the 600 ms
  // limit.
  refresh_site_facts(app->site, app->profile, app->ui, app->engine, Clock::now() + 1s + 500ms);
  EXPECT_EQ(app->site.connection_state, 3);
  refresh_site_facts(app->site, app->profile, app->ui, app->engine, Clock::now() + 2s);
  EXPECT_EQ(app->site.connection_state, 0);
}

}  // namespace
}  // namespace kelvarin::app
