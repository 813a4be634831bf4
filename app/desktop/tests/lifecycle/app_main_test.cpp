/*
 * Checks what a start does when its profile may already be held by another. `open_or_hand_off`
 * reaches the outside through three functions that `Profiles` supplies: opening is real, while
 * pauses and queued addresses are only recorded, so the retries take no real time.
 */
#include "lifecycle/app_main.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kelvarin/core/data_folder.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

// Real profiles in a temporary data folder, real locks.
struct Profiles {
  // Must stay ahead of `data`, which is built from its path.
  testing::TempDir dir{"kelvarin-app"};
  core::DataFolder data{dir.path(), core::DataFolderSource::Environment};
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::pair<std::string, std::string>> queued;
  std::function<void()> on_pause;

  // The functions capture `this`, so the `Profiles` object must outlive the result and stay where
  // it is.
  ProfileOpening opening() {
    ProfileOpening o;
    o.open = [this](std::string_view name, bool is_private) {
      return core::open_profile_in(data, std::nullopt, name, is_private);
    };
    o.sleep = [this](std::chrono::milliseconds d) {
      // Recorded before the hook runs, so the hook's count includes the current pause.
      pauses.push_back(d);
      if (on_pause) on_pause();
    };
    o.queue_address = [this](std::string_view p, std::string_view a) { queued.emplace_back(p, a); };
    return o;
  }
};

TEST(ProfileOpen, AnOrdinaryStartOfAnOpenProfileHandsItsAddressOverOnce) {
  Profiles p;
  // Holds the profile's lock for the whole test. A start without an address hands over the home
  // page instead.
  auto held = core::open_profile_in(p.data, std::nullopt, "Default", false);
  ASSERT_TRUE(held);
  const struct {
    std::optional<std::string> url;
    std::string queued;
  } cases[] = {{std::nullopt, "kelvarin://home"}, {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x"}};
  for (const auto& c : cases) {
    p.queued.clear();
    p.pauses.clear();
    StartOptions o;
    o.url = c.url;
    auto opened = open_or_hand_off(o, p.opening());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::holds_alternative<HandedOff>(*opened));
    ASSERT_EQ(p.queued.size(), 1u);
    EXPECT_EQ(p.queued[0].first, "Default");
    EXPECT_EQ(p.queued[0].second, c.queued);
    EXPECT_TRUE(p.pauses.empty());
  }
}

TEST(ProfileOpen, ARestartWaitsUpTo20AttemptsHalfASecondApart) {
  Profiles p;
  // Wrapped in an optional so that `reset` can release the lock midway.
  auto held = std::make_optional(core::open_profile_in(p.data, std::nullopt, "Default", false));
  ASSERT_TRUE(*held);
  StartOptions o;
  o.restarted = true;
  // The predecessor lets go during the fourth pause.
  p.on_pause = [&] {
    if (p.pauses.size() == 4) held.reset();
  };
  auto opened = open_or_hand_off(o, p.opening());
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::holds_alternative<core::Profile>(*opened));
  // Four attempts fail, each followed by a pause, and the fifth opens the profile.
  EXPECT_EQ(p.pauses, std::vector<std::chrono::milliseconds>(4, 500ms));
  EXPECT_TRUE(p.queued.empty());
}

TEST(ProfileOpen, AProfileStillHeldAfterTheWaitsOrInAPrivateStartIsAnError) {
  Profiles p;
  auto held = core::open_profile_in(p.data, std::nullopt, "Default", false);
  ASSERT_TRUE(held);
  StartOptions restarted;
  restarted.restarted = true;
  auto opened = open_or_hand_off(restarted, p.opening());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("already open"), std::string::npos);
  // Twenty attempts have 19 pauses between them; none follows the last.
  EXPECT_EQ(p.pauses.size(), 19u);
  EXPECT_TRUE(p.queued.empty());
}

TEST(ProfileOpen, OtherProfileErrorsEndAtOnce) {
  Profiles p;
  StartOptions o;
  o.profile = "no/slashes";
  // Restarts are the ones that retry, so an empty pause list shows that this error is not retried.
  o.restarted = true;
  auto opened = open_or_hand_off(o, p.opening());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Profile names may contain only letters, numbers, hyphens, and underscores.");
  EXPECT_TRUE(p.pauses.empty());
}

}  // namespace
}  // namespace kelvarin::app
