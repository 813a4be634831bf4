#pragma once
// What the window shell needs of X beneath SDL: X errors logged and
// survived instead of ending the program (a window destroyed from outside,
// by a window manager or a helper that crashed, makes every later request
// on it fail), and the windows that went, so their owners treat them as
// closed. Nothing here on another video driver.

#include <cstdint>

#include <SDL_events.h>
#include <SDL_video.h>

namespace kelvarin::ui::detail {

// Installs the process's X error handler once SDL's X driver is up. Xlib
// has one handler for every connection: errors on connections whose owners
// set a handler of their own after this one are theirs.
void survive_x_errors();
// SDL hands on the X events it does not use itself (a window's end among them).
void watch_x_events();
// The X window under an SDL window; 0 off X.
std::uint64_t x_window_of(SDL_Window* window);
// The X window a raw X event says was destroyed; 0 for any other event.
std::uint64_t destroyed_x_window(const SDL_SysWMmsg& message);
// True once an X error named this window (or its drawable): it is gone.
bool x_window_failed(std::uint64_t window);
// Asks the X server (one round trip) whether the SDL window's X window is
// still there; true off X. GL must never draw into a window that went:
// Mesa's software driver then sizes its buffers from a failed query.
bool x_window_stands(SDL_Window* window);

}  // namespace kelvarin::ui::detail
