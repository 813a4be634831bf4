// A modal card over a focused page has the keyboard: what is typed while the
// login-password question is up never reaches the page, not even in the
// frame the card appears in. The real window shell under the test's X
// server, the engine on the scripted back end.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app_test_support.h"
#include "kelvarin/cef/test_backend.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "common/ui_names.h"
#include "jobs/vault_jobs.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

void push_text(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
  SDL_PushEvent(&e);
}

TEST(ModalKeyboard, TypingUnderTheLoginQuestionNeverReachesThePage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  cef::testing::TestBackend backend = cef::testing::TestBackend::install();
  auto opened = ui::WindowShell::open({.accessibility = false});
  ASSERT_TRUE(opened) << opened.error();
  ui::WindowShell& shell = **opened;
  testing_support::TestProfile profile;
  AppServices services = testing_support::offline_services();
  auto app = create_app(profile.open(), StartOptions{}, shell.context(), services);
  shell.reload_font_texture();
  ASSERT_TRUE(app->engine);
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      shell.begin_frame(0ms);
      FrameContext frame{shell.context(), &shell, Clock::now()};
      run_frame(*app, frame);
      shell.end_frame();
    }
  };
  auto keys_sent = [&] {
    std::size_t n = 0;
    for (const std::string& call : backend.calls()) n += call.find("send_key_event") != std::string::npos;
    return n;
  };

  dispatch_command(*app, command::OpenInNewTab{"https://site.test/"});
  app->window.page_focused = true;
  frames(3);
  // With nothing over it, the focused page takes what is typed.
  backend.clear_calls();
  push_text("a");
  frames(2);
  ASSERT_GT(keys_sent(), 0u);

  std::thread job([&] { (void)app->vault.prompt->ask(vault::PromptRequest{"Verify it is you.", "Password: "}); });
  while (!app->vault.prompt->waiting_question()) std::this_thread::sleep_for(1ms);
  backend.clear_calls();
  // Typed as the card comes up, before its field has the focus, and once
  // it has: none of it reaches the page, and the field gets what is typed
  // into it.
  push_text("s");
  frames(1);
  EXPECT_TRUE(app->ui.identity_question.view);
  push_text("ec");
  frames(8);
  push_text("ret");
  frames(2);
  EXPECT_EQ(keys_sent(), 0u) << ::testing::PrintToString(backend.calls());
  EXPECT_TRUE(std::string(app->ui.identity_question.answer.data()).ends_with("ret"));

  app->vault.prompt->close();
  job.join();
  app.reset();
}

}  // namespace
}  // namespace kelvarin::app
