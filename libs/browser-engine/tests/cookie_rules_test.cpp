/*
 * Sends requests through the engine's cookie filter on the scripted back end and compares the
 * answers with a table, then checks how an address is cut down to its origin and that a page nonce
 * does not depend on the calling thread. In the cookie test the policy is stored in the shared
 * state first, then a page is opened, and the request is made in that page's name. Each row gets a
 * new engine, so no policy carries over.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/engine/permission_prompts.h"
#include "started_engine.h"

namespace kelvarin::engine {
namespace {

using test::StartedEngine;

TEST(CookieRules, ThirdPartyCookiesAreRefusedOnlyWhenBlockedAndNeverForTheMainFrame) {
  struct Case {
    bool block;
    const char* request;
    cef_resource_type_t type;
    int allowed;
  };
  const Case cases[] = {
      {true, "https://cdn.shop.example.co.uk/a.js", RT_SCRIPT, 1},  // the page's own registrable domain
      {true, "https://tracker.test/pixel.gif", RT_IMAGE, 0},        // another domain
      {true, "https://other.example.co.uk/x", RT_SUB_FRAME, 1},     // a sibling host of the same site
      {true, "https://neighbour.co.uk/x", RT_SUB_FRAME, 0},         // only the public suffix in common
      {true, "https://elsewhere.test/", RT_MAIN_FRAME, 1},          // the main frame navigating on
      {false, "https://tracker.test/pixel.gif", RT_IMAGE, 1},       // switch off: everything may
      {true, "not an address", RT_IMAGE, 1},
  };
  for (const Case& c : cases) {
    StartedEngine e;
    {
      // Loads a copy, changes one switch and stores the whole policy back, so the other settings
      // keep their values.
      privacy::PrivacyPolicy policy = e.engine->shared->privacy.load();
      policy.block_third_party_cookies = c.block;
      e.engine->shared->privacy = policy;
    }
    const int id = e.open(1, "https://www.shop.example.co.uk/cart");
    cef::testing::RequestSpec spec;
    spec.url = c.request;
    spec.type = c.type;
    spec.main_frame = c.type == RT_MAIN_FRAME;
    spec.cookie = cef::testing::Cookie{"k", "v", "x"};
    auto outcome = e.backend.request(id, spec);
    // Comes first because without a filter the two answers below would say nothing about the
    // policy.
    ASSERT_TRUE(outcome.had_cookie_filter) << c.request;
    EXPECT_EQ(outcome.can_send_cookie, c.allowed) << c.request;
    EXPECT_EQ(outcome.can_save_cookie, c.allowed) << c.request;
    EXPECT_TRUE(outcome.ran_on_io_thread);
  }
}

TEST(SiteOrigin, SchemeHostAndOnlyANonDefaultPort) {
  // The host is lower-cased and 443 dropped as the default port of https.
  EXPECT_EQ(site_origin("https://Example.test:443/a?b#c"), "https://example.test");
  EXPECT_EQ(site_origin("https://user:pw@example.test:8443/a"), "https://example.test:8443");
  EXPECT_EQ(site_origin("http://127.0.0.1:80/"), "http://127.0.0.1");
  // Text that does not parse comes back unchanged.
  EXPECT_EQ(site_origin("not an address"), "not an address");
}

TEST(PageNonce, TheSameFromEveryThread) {
  const std::string here = page_nonce(5);
  std::string there;
  std::thread([&] { there = page_nonce(5); }).join();
  EXPECT_EQ(there, here);
  // This time the other thread asks first, so the value must outlive the thread that made it.
  std::string six;
  std::thread([&] { six = page_nonce(6); }).join();
  EXPECT_NE(six, here);
  EXPECT_EQ(page_nonce(6), six);
}

}  // namespace
}  // namespace kelvarin::engine
