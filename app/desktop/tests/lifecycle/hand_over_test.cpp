/*
 * Puts an address into the profile folder of a running window, then draws frames until the window
 * picks it up, with no call into the app itself.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_test_support.h"
#include "kelvarin/core/handoff.h"
#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

TEST(HandOver, AnAddressQueuedBySecondStartOpensInANewTabWithinASecond) {
  TestProfile p;
  TestWindow window;
  auto app = create_app(p.open(), StartOptions{}, window.context(), without_engine());
  window.frame(*app);
  core::queue_address_in_folder(*app->profile.folder, "http://127.0.0.1:9/handed");
  const auto queued = Clock::now();
  // Gives up after 3s, so an address that is never picked up fails the checks below instead of
  // hanging the test.
  while (app->profile.tabs.tabs.size() < 2 && Clock::now() - queued < 3s) {
    window.frame(*app);
    std::this_thread::sleep_for(20ms);
  }
  // Within a second, with a frame's slack for a loaded machine.
  EXPECT_LE(Clock::now() - queued, 1200ms);
  ASSERT_EQ(app->profile.tabs.tabs.size(), 2u);
  EXPECT_EQ(tabs::active_tab(app->profile.tabs).address, "http://127.0.0.1:9/handed");
  // The added tab must also mark the session as needing a save.
  EXPECT_TRUE(app->navigation.session_save_due);
}

}  // namespace
}  // namespace kelvarin::app
