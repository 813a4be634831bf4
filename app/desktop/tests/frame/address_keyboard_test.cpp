// Ctrl+L over a page that has the keyboard: the address field takes it, and
// what is typed next goes into the field, not to the page. The real window
// shell under the test's X server, the engine on the scripted back end.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_test_support.h"
#include "kelvarin/cef/test_backend.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

void push_key(SDL_Scancode code, bool down, Uint16 mod) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

void push_text(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
  SDL_PushEvent(&e);
}

TEST(AddressKeyboard, CtrlLTakesTheKeyboardFromAFocusedPage) {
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
  // The page was clicked: it has the keyboard.
  app->window.page_focused = true;
  frames(3);
  ASSERT_FALSE(app->ui.address_focused);

  // The whole chord in one frame, as a quick hand (or XTest) gives it.
  push_key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL);
  push_key(SDL_SCANCODE_L, true, KMOD_LCTRL);
  push_key(SDL_SCANCODE_L, false, KMOD_LCTRL);
  push_key(SDL_SCANCODE_LCTRL, false, KMOD_NONE);
  frames(6);
  EXPECT_TRUE(app->ui.address_focused);
  EXPECT_FALSE(app->window.page_focused);

  backend.clear_calls();
  push_text("x");
  frames(2);
  EXPECT_EQ(keys_sent(), 0u) << ::testing::PrintToString(backend.calls());
  EXPECT_TRUE(app->ui.address_text.ends_with("x")) << app->ui.address_text;
  app.reset();
}

}  // namespace
}  // namespace kelvarin::app
