#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "app_test_support.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

// Stands in for the window shell's capture: the frame after a request
// delivers a small picture once.
struct FakeCapture {
  int requests = 0;
  int closes = 0;
  bool pending = false;
  void hook(FrameContext& f) {
    f.request_capture = [this] {
      ++requests;
      pending = true;
    };
    f.take_capture = [this]() -> std::optional<ui::WindowCapture> {
      if (!pending) return std::nullopt;
      pending = false;
      return ui::WindowCapture{2, 2, std::vector<std::uint8_t>(16, 200)};
    };
    f.request_close = [this] { ++closes; };
  }
};

std::unique_ptr<BrowserApp> test_mode_app(TestProfile& p, TestWindow& w, const std::string& shot,
                                          std::uint64_t delay_ms, std::optional<std::string> report = {}) {
  StartOptions o;
  o.screenshot = shot;
  o.capture_delay_ms = delay_ms;
  o.diagnostics = std::move(report);
  return create_app(p.open(), o, w.context(), without_engine());
}

TEST(TestMode, TheCaptureComesOnceAfterTheDelayAndAFailedSaveEndsTheModeWithTheWindowOpen) {
  TestProfile p;
  TestWindow window;
  FakeCapture fake;
  auto app = test_mode_app(p, window, (p.dir.path() / "shot.txt").string(), 300);
  auto frame = [&] { window.frame(*app, [&](FrameContext& f) { fake.hook(f); }); };
  // On a busy machine the first frame may already come after the delay.
  ::testing::internal::CaptureStderr();
  frame();
  if (Clock::now() < app->window.created_at + 290ms) { EXPECT_EQ(fake.requests, 0) << "asked before the delay"; }
  while (Clock::now() <= app->window.created_at + 310ms) std::this_thread::sleep_for(10ms);
  frame();  // asks; the capture arrives in this same fake frame
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake.requests, 1);
  EXPECT_EQ(app->profile.status, "Could not save the screenshot.");
  // Said where the person who asked for it looks, with the reason.
  EXPECT_NE(said.find("Could not save the screenshot: Unsupported screenshot format: "), std::string::npos) << said;
  EXPECT_NE(said.find("shot.txt"), std::string::npos) << said;
  EXPECT_FALSE(app->options.screenshot);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(fake.requests, 1);
  EXPECT_EQ(fake.closes, 0);
  EXPECT_FALSE(app->window.close_requested);
  EXPECT_FALSE(std::filesystem::exists(p.dir.path() / "shot.txt"));
}

// The picture is of the started window: however long Chromium takes, the
// capture waits for its start to end (here with no engine).
TEST(TestMode, TheCaptureWaitsForChromiumsStartToEnd) {
  TestProfile p;
  TestWindow window;
  FakeCapture fake;
  bool answered = false;
  auto services = without_engine();
  services.launch_engine = [&](engine::EngineStart) -> BrowserApp::EnginePoll {
    return [&]() -> std::optional<std::expected<engine::EngineHandle, std::string>> {
      if (!answered) return std::nullopt;
      return std::unexpected(std::string("no engine in this test"));
    };
  };
  StartOptions o;
  o.screenshot = (p.dir.path() / "shot.png").string();
  o.capture_delay_ms = 0;
  auto app = create_app(p.open(), o, window.context(), services);
  auto frame = [&] { window.frame(*app, [&](FrameContext& f) { fake.hook(f); }); };
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(fake.requests, 0) << "captured while Chromium was starting";
  answered = true;
  frame();
  EXPECT_EQ(fake.requests, 1);
  EXPECT_EQ(fake.closes, 1);
  EXPECT_TRUE(std::filesystem::exists(p.dir.path() / "shot.png"));
}

// A test driving the window by hand ends the wait when it is done, however
// long the machine took to get there; before that the wait stands.
TEST(TestMode, SigusrOneTakesThePictureBeforeTheWaitEnds) {
  TestProfile p;
  TestWindow window;
  FakeCapture fake;
  const auto shot = p.dir.path() / "shot.png";
  auto app = test_mode_app(p, window, shot.string(), 3'600'000);
  auto frame = [&] { window.frame(*app, [&](FrameContext& f) { fake.hook(f); }); };
  frame();
  frame();
  EXPECT_EQ(fake.requests, 0);
  ASSERT_EQ(::raise(SIGUSR1), 0);  // the handler is in place: the test is still running
  frame();
  EXPECT_EQ(fake.requests, 1);
  EXPECT_EQ(fake.closes, 1);
  EXPECT_TRUE(std::filesystem::exists(shot));
}

TEST(TestMode, ASavedCaptureClosesTheWindowAndWithoutTheEngineWritesNoReport) {
  TestProfile p;
  TestWindow window;
  FakeCapture fake;
  const auto shot = p.dir.path() / "shot.PNG";
  const auto report = p.dir.path() / "report.json";
  auto app = test_mode_app(p, window, shot.string(), 0, report.string());
  window.frame(*app, [&](FrameContext& f) { fake.hook(f); });
  EXPECT_EQ(fake.requests, 1);
  EXPECT_EQ(fake.closes, 1);
  EXPECT_TRUE(app->window.close_requested);
  std::ifstream in(shot, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "\x89PNG");
  EXPECT_FALSE(std::filesystem::exists(report));
}

}  // namespace
}  // namespace kelvarin::app
