// The About card's engine line, read from the real Chromium the window runs:
// the same name and version the installed program reports of itself.
#include <gtest/gtest.h>

#include <cstdio>

#include "../app_test_support.h"
#include "kelvarin/testing/chromium.h"

namespace kelvarin::app {
namespace {

// "Chromium 156.0.8078.149" from "Chromium 156.0.8078.149 built on ...".
std::string installed_chromium_version() {
  std::FILE* pipe = ::popen("/usr/bin/chromium --version 2>/dev/null", "r");
  if (!pipe) return "";
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  const std::size_t at = out.find("Chromium ");
  if (at == std::string::npos) return "";
  const std::size_t end = out.find_first_of(" \n", at + 9);
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(EngineOnChromium, TheAboutCardNamesTheChromiumThatRuns) {
  if (!kelvarin::testing::choose_chromium_backend()) GTEST_SKIP() << "chromium is not installed";
  const std::string expected = installed_chromium_version();
  ASSERT_FALSE(expected.empty());
  testing_support::TestProfile profile;
  testing_support::TestWindow window;
  AppServices services = testing_support::offline_services();
  auto app = create_app(profile.open(), StartOptions{}, window.context(), services);
  window.frames_until_engine(*app);
  ASSERT_TRUE(app->engine) << app->profile.status.value_or("");
  window.frame(*app);
  EXPECT_EQ(app->ui.settings.engine_version_text, expected);
}

}  // namespace
}  // namespace kelvarin::app
