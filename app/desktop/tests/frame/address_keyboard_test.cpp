// Ctrl+L over a page that has the keyboard: the address field takes it, and
// what is typed next goes into the field, not to the page; Escape and a
// click on the page at once give the page the keyboard back. The real
// window shell under the test's X server, the engine on the scripted back
// end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell_engine_window.h"

namespace kelvarin::app {
namespace {

using namespace testing_support;

TEST(AddressKeyboard, CtrlLTakesTheKeyboardFromAFocusedPage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto opened = open_shell_engine_window();
  ASSERT_TRUE(opened) << opened.error();
  ShellEngineWindow& w = **opened;
  ASSERT_TRUE(w.app->engine);
  // The first start's tour would lie over the page the test clicks.
  w.app->profile.settings.onboarding_done = true;

  dispatch_command(*w.app, command::OpenInNewTab{"https://site.test/"});
  // The page was clicked: it has the keyboard.
  w.app->window.page_focused = true;
  w.frames(3);
  ASSERT_FALSE(w.app->ui.address_focused);

  // The whole chord in one frame, as a quick hand (or XTest) gives it.
  push_key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL);
  push_key(SDL_SCANCODE_L, true, KMOD_LCTRL);
  push_key(SDL_SCANCODE_L, false, KMOD_LCTRL);
  push_key(SDL_SCANCODE_LCTRL, false, KMOD_NONE);
  w.frames(6);
  EXPECT_TRUE(w.app->ui.address_focused);
  EXPECT_FALSE(w.app->window.page_focused);

  w.backend.clear_calls();
  push_text("x");
  w.frames(2);
  EXPECT_EQ(w.keys_sent(), 0u) << ::testing::PrintToString(w.backend.calls());
  EXPECT_TRUE(w.app->ui.address_text.ends_with("x")) << w.app->ui.address_text;

  // Escape leaves the field and a click on the page comes in the same
  // frame: the field was still active as that frame began, which must not
  // take the keyboard back from the page in the frame after.
  const ImVec2 size = w.shell->size();
  const int px = static_cast<int>(size.x / 2), py = static_cast<int>(size.y * 0.6f);
  push_pointer(px, py);
  w.frames(2);
  push_key(SDL_SCANCODE_ESCAPE, true, KMOD_NONE);
  push_key(SDL_SCANCODE_ESCAPE, false, KMOD_NONE);
  push_button(px, py, true);
  push_button(px, py, false);
  w.frames(4);
  EXPECT_FALSE(w.app->ui.address_focused);
  EXPECT_TRUE(w.app->window.page_focused);
  w.backend.clear_calls();
  push_key(SDL_SCANCODE_Y, true, KMOD_NONE);
  push_text("y");
  push_key(SDL_SCANCODE_Y, false, KMOD_NONE);
  w.frames(2);
  EXPECT_GT(w.keys_sent(), 0u) << "the letter after the click reaches the page";
  EXPECT_FALSE(w.app->ui.address_text.ends_with("y")) << w.app->ui.address_text;
  w.app.reset();
}

}  // namespace
}  // namespace kelvarin::app
