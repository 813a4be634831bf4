// A modal card over a focused page has the keyboard: what is typed while the
// login-password question is up never reaches the page, not even in the
// frame the card appears in. The real window shell under the test's X
// server, the engine on the scripted back end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "common/ui_names.h"
#include "jobs/vault_jobs.h"
#include "shell_engine_window.h"

namespace kelvarin::app {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

TEST(ModalKeyboard, TypingUnderTheLoginQuestionNeverReachesThePage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto opened = open_shell_engine_window();
  ASSERT_TRUE(opened) << opened.error();
  ShellEngineWindow& w = **opened;
  ASSERT_TRUE(w.app->engine);

  dispatch_command(*w.app, command::OpenInNewTab{"https://site.test/"});
  w.app->window.page_focused = true;
  w.frames(3);
  // With nothing over it, the focused page takes what is typed.
  w.backend.clear_calls();
  push_text("a");
  w.frames(2);
  ASSERT_GT(w.keys_sent(), 0u);

  std::thread job([&] { (void)w.app->vault.prompt->ask(vault::PromptRequest{"Verify it is you.", "Password: "}); });
  while (!w.app->vault.prompt->waiting_question()) std::this_thread::sleep_for(1ms);
  w.backend.clear_calls();
  // Typed as the card comes up, before its field has the focus, and once
  // it has: none of it reaches the page, and the field gets what is typed
  // into it.
  push_text("s");
  w.frames(1);
  EXPECT_TRUE(w.app->ui.identity_question.view);
  push_text("ec");
  w.frames(8);
  push_text("ret");
  w.frames(2);
  EXPECT_EQ(w.keys_sent(), 0u) << ::testing::PrintToString(w.backend.calls());
  EXPECT_TRUE(std::string(w.app->ui.identity_question.answer.data()).ends_with("ret"));

  w.app->vault.prompt->close();
  job.join();
  w.app.reset();
}

}  // namespace
}  // namespace kelvarin::app
