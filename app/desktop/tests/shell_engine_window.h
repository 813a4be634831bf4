// A browser window on the real window shell (the test's X server) whose
// engine runs on the scripted back end, and SDL's own input events pushed
// into it: what reaches the page is read from the back end's calls.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "app_test_support.h"
#include "kelvarin/cef/test_backend.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::app::testing_support {

inline void push_key(SDL_Scancode code, bool down, Uint16 mod) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

inline void push_text(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
  SDL_PushEvent(&e);
}

inline void push_pointer(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
}

inline void push_button(int x, int y, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

// Opened by `open_shell_engine_window`.
struct ShellEngineWindow {
  cef::testing::TestBackend backend = cef::testing::TestBackend::install();
  std::unique_ptr<ui::WindowShell> shell;
  TestProfile profile;
  std::unique_ptr<BrowserApp> app;

  // Runs `n` whole frames of the window as the program does.
  void frames(int n) {
    using namespace std::chrono_literals;
    for (int i = 0; i < n; ++i) {
      shell->begin_frame(0ms);
      FrameContext frame{shell->context(), shell.get(), Clock::now()};
      run_frame(*app, frame);
      shell->end_frame();
    }
  }
  // Key events sent to the page since the calls were last cleared.
  std::size_t keys_sent() const {
    std::size_t n = 0;
    for (const std::string& call : backend.calls()) n += call.find("send_key_event") != std::string::npos;
    return n;
  }
  ~ShellEngineWindow() { app.reset(); }
};

// The shell, then the window in it with its fonts.
inline std::expected<std::unique_ptr<ShellEngineWindow>, std::string> open_shell_engine_window() {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  auto w = std::make_unique<ShellEngineWindow>();
  auto opened = ui::WindowShell::open({.accessibility = false});
  if (!opened) return std::unexpected(opened.error());
  w->shell = std::move(*opened);
  AppServices services = offline_services();
  w->app = create_app(w->profile.open(), StartOptions{}, w->shell->context(), services);
  w->shell->reload_font_texture();
  return w;
}

}  // namespace kelvarin::app::testing_support
