// The Chromium we need, said at start when the one that runs is older.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "frame/chromium_version.h"
#include "scripted_engine_window.h"

namespace kelvarin::app {
namespace {

TEST(ChromiumVersion, AnOlderChromiumIsNamedWithTheOneWeNeed) {
  struct Case {
    const char* product;
    bool older;
  };
  const Case cases[] = {
      {"Chrome/150.0.7871.100", true},
      {"HeadlessChrome/150.0.7871.100", true},
      {"Chrome/156.0.8078.148", true},    // older in the last number only
      {"Chrome/156.0.8078.149", false},   // the one we test with
      {"Chrome/156.0.8078.1000", false},  // numbers, not text: 1000 > 149
      {"Chrome/157.0.1.2", false},
      {"Chrome/99.9.9.9", true},  // numbers, not text: 99 < 156
      {"", false},                // the engine said nothing
      {"Chrome/", false},
      {"Chrome/abc", false},
      {"Chrome/150.", false},
      {"Chrome 150.0.1.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(older_chromium_sentence(c.product, "156.0.8078.149").has_value(), c.older) << c.product;
  }
  EXPECT_EQ(older_chromium_sentence("Chrome/150.0.7871.100", "156.0.8078.149"),
            "Kelvarin needs Chromium 156.0.8078.149 or newer, and this is Chromium 150.0.7871.100: pages may not "
            "take clicks or keys. Upgrade the chromium package.");
}

TEST(ChromiumVersion, TheVersionWeNeedIsThePackageListsOne) {
  std::ifstream list(std::string(KELVARIN_SOURCE_DIR) + "/scripts/packages.txt");
  std::string line, listed;
  const std::regex chromium(R"(^chromium\s+>=([0-9.]+)\s*$)");
  std::smatch m;
  while (std::getline(list, line))
    if (std::regex_match(line, m, chromium)) listed = m[1];
  ASSERT_FALSE(listed.empty()) << "no \"chromium >=VERSION\" line in scripts/packages.txt";
  EXPECT_EQ(tested_chromium_version(), listed);
}

TEST(ChromiumVersion, AnOlderChromiumAtStartIsSaidOnStderrAndInTheStatusLine) {
  testing_support::ScriptedEngineWindow w;
  ASSERT_TRUE(w.app->engine);
  w.app->profile.status.reset();
  w.app->engine->product = "Chrome/1.0.0.1";
  const std::string sentence = *older_chromium_sentence("Chrome/1.0.0.1");
  ::testing::internal::CaptureStderr();
  say_when_chromium_is_older(*w.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), sentence + "\n");
  EXPECT_EQ(w.app->profile.status, sentence);

  // A failure the start reported first keeps the status line; stderr still hears it.
  w.app->profile.status = "Private DNS could not start: no resolver";
  ::testing::internal::CaptureStderr();
  say_when_chromium_is_older(*w.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), sentence + "\n");
  EXPECT_EQ(w.app->profile.status, "Private DNS could not start: no resolver");

  // The Chromium we test with says nothing.
  w.app->profile.status.reset();
  w.app->engine->product = "Chrome/" + std::string(tested_chromium_version());
  ::testing::internal::CaptureStderr();
  say_when_chromium_is_older(*w.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(w.app->profile.status);
}

}  // namespace
}  // namespace kelvarin::app
