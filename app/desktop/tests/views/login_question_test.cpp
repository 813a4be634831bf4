// The vault's login-password question through the whole window: a password
// command starts a job, the real login check (libpam under pam_wrapper with
// a pam_matrix service written by the test) asks through the bridge, the
// window draws the question, the test types the password and presses
// "Verify" as an assistive tool would, and the answer decides the job. The
// window cases run in a child of this test program started with the
// environment PAM needs; an answer for a question that no longer waits is
// refused without a PAM child.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app_test_support.h"
#include "kelvarin/os/process.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "common/ui_names.h"

namespace kelvarin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

const char* pam_dir() { return std::getenv("KELVARIN_PAM_DIR"); }

std::string login_name() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_name : "";
}

class LoginWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pam_dir()) GTEST_SKIP() << "runs inside LoginQuestion.UnderPamWrapper";
    // The vault key's wrapping key goes to a key file of the test, not to
    // a desktop keyring.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_DATA_HOME", (profile.dir.path() / "data").c_str(), 1);
    std::ofstream(fs::path(pam_dir()) / "passdb") << login_name() << ":right:kelvarin\n";
    app = create_app(profile.open(), StartOptions{}, window.context(), without_engine());
    ui::set_access_recorder(&recorder);
  }
  void TearDown() override { ui::set_access_recorder(nullptr); }

  void frame(const std::function<void(ImGuiIO&)>& input = {}) {
    recorder.begin_frame();
    window.frame(*app, {}, input);
  }
  bool frames_until(const std::function<bool()>& done) {
    const auto until = Clock::now() + 20s;
    while (!done() && Clock::now() < until) {
      std::this_thread::sleep_for(2ms);
      frame();
    }
    return done();
  }
  void press(std::string_view name) {
    for (const ui::AccessNode& n : recorder.nodes())
      if (n.name == name && n.role == ui::AccessRole::PushButton) {
        recorder.press(n.id);
        frame();
        return;
      }
    FAIL() << "no button " << name;
  }
  // Waits for the question, lets the press guard open, types, answers.
  void answer(std::string_view typed, std::string_view button) {
    ASSERT_TRUE(frames_until([&] { return app->ui.identity_question.view.has_value(); }));
    for (int i = 0; i < 40; ++i) frame();
    frame([&](ImGuiIO& io) { io.AddInputCharactersUTF8(std::string(typed).c_str()); });
    press(button);
  }
  bool typed_text_wiped() const {
    const auto& a = app->ui.identity_question.answer;
    return std::all_of(a.begin(), a.end(), [](char c) { return c == 0; });
  }
  std::string status() const { return app->profile.status.value_or(""); }

  TestProfile profile;
  TestWindow window;
  std::unique_ptr<BrowserApp> app;
  ui::AccessRecorder recorder;
};

TEST_F(LoginWindow, TheQuestionSaysWhatIsAskedAndTheRightPasswordSaves) {
  dispatch_command(*app, command::SavePassword{"https://a.example", "amy", engine::SecretText("pw")});
  ASSERT_TRUE(frames_until([&] { return app->ui.identity_question.view.has_value(); }));
  EXPECT_EQ(app->ui.identity_question.view->message, "Save a password. Enter your login password.");
  EXPECT_EQ(app->ui.identity_question.view->prompt, "Password: ");
  answer("right", "Verify");
  EXPECT_TRUE(typed_text_wiped());
  ASSERT_TRUE(frames_until([&] { return !app->vault.busy; }));
  EXPECT_EQ(status(), "Password saved for a.example.");
  frame();
  EXPECT_FALSE(app->ui.identity_question.view);
}

TEST_F(LoginWindow, AWrongPasswordOrCancellingLeavesTheVaultShut) {
  dispatch_command(*app, command::SavePassword{"https://a.example", "amy", engine::SecretText("pw")});
  answer("wrong", "Verify");
  ASSERT_TRUE(frames_until([&] { return !app->vault.busy; }));
  EXPECT_EQ(status(), "That password is not correct.");

  dispatch_command(*app, command::UnlockPasswords{});
  answer("typed, then thought better of it", "Cancel");
  EXPECT_TRUE(typed_text_wiped());
  ASSERT_TRUE(frames_until([&] { return !app->vault.busy; }));
  EXPECT_EQ(app->vault.message.value_or(""), "Verification was cancelled. The list stays locked.");
  EXPECT_FALSE(app->vault.unlocked_passwords);
}

TEST(LoginQuestion, UnderPamWrapper) {
  if (pam_dir()) GTEST_SKIP();
  kelvarin::testing::TempDir temp{"kelvarin-app-pam"};
  const std::string matrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
  ASSERT_TRUE(fs::exists(matrix)) << "libpam-wrapper is missing";
  fs::create_directories(temp.path() / "services");
  const std::string args = " passdb=" + (temp.path() / "passdb").string() + "\n";
  std::ofstream(temp.path() / "services" / "kelvarin")
      << "auth required " << matrix << args << "account required " << matrix << args;
  os::SpawnOptions options;
  options.extra_env = {"LD_PRELOAD=libpam_wrapper.so", "PAM_WRAPPER=1",
                       "PAM_WRAPPER_SERVICE_DIR=" + (temp.path() / "services").string(),
                       "KELVARIN_PAM_DIR=" + temp.path().string()};
  options.capture_output = true;
  auto run = os::run_process(fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=LoginWindow.*"}, options,
                             std::chrono::seconds(120));
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->exit_code, 0) << run->output;
  EXPECT_NE(run->output.find("[  PASSED  ] 2 tests"), std::string::npos) << run->output;
}

// An answer meant for one question never answers the next one, and a
// second answer to the same question is refused: the secret is dropped.
TEST(LoginQuestion, AnAnswerGoesOnlyToTheQuestionItWasFor) {
  IdentityPromptBridge bridge;
  std::vector<vault::PromptReply> got;
  std::thread job([&] {
    got.push_back(bridge.ask(vault::PromptRequest{"first", "Password: ", {}, false}));
    got.push_back(bridge.ask(vault::PromptRequest{"second", "Code: ", {}, false}));
  });
  auto wait_for = [&](std::string_view message) {
    while (!bridge.waiting_question() || bridge.waiting_question()->request.message != message)
      std::this_thread::sleep_for(1ms);
    return bridge.waiting_question()->id;
  };
  const std::uint64_t first = wait_for("first");
  EXPECT_TRUE(bridge.answer(first, vault::PromptReply{false, vault::SecretText("one")}));
  EXPECT_FALSE(bridge.answer(first, vault::PromptReply{false, vault::SecretText("one again")}));
  const std::uint64_t second = wait_for("second");
  EXPECT_NE(second, first);
  EXPECT_FALSE(bridge.answer(first, vault::PromptReply{false, vault::SecretText("late")}));
  EXPECT_TRUE(bridge.answer(second, vault::PromptReply{false, vault::SecretText("two")}));
  job.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].answer.view(), "one");
  EXPECT_EQ(got[1].answer.view(), "two");
}

}  // namespace
}  // namespace kelvarin::app
