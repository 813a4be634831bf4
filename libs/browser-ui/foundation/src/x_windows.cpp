// X errors logged and survived, and the X windows that went from under
// the window shell's SDL windows.
#include "x_windows.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <string_view>

#include <SDL_syswm.h>

// Xlib last: its macros (None, Bool, Status...) stay out of the headers above.
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

namespace kelvarin::ui::detail {
namespace {

// Any thread that makes an X request can run the handler.
std::mutex g_failed_mu;              // guards g_failed
std::deque<std::uint64_t> g_failed;  // resources named by the latest errors
constexpr std::size_t kFailedKept = 64;

bool on_x() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && std::string_view(driver) == "x11";
}

#if defined(SDL_VIDEO_DRIVER_X11)
// Xlib's own handler ends the process; SDL's, in front of it, only passes
// the error on. Ours keeps the program: the request that failed did
// nothing, and the window it named is gone for its owner.
int on_x_error(Display* display, XErrorEvent* error) {
  char text[160] = "";
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error survived: %s (request %u.%u, resource 0x%lx)\n", text,
               static_cast<unsigned>(error->request_code), static_cast<unsigned>(error->minor_code),
               static_cast<unsigned long>(error->resourceid));
  std::lock_guard lock(g_failed_mu);
  g_failed.push_back(error->resourceid);
  if (g_failed.size() > kFailedKept) g_failed.pop_front();
  return 0;
}
#endif

}  // namespace

void survive_x_errors() {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (on_x()) XSetErrorHandler(on_x_error);
#endif
}

void watch_x_events() {
  if (on_x()) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

std::uint64_t x_window_of(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
    return info.info.x11.window;
#else
  (void)window;
#endif
  return 0;
}

std::uint64_t destroyed_x_window(const SDL_SysWMmsg& message) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (message.subsystem == SDL_SYSWM_X11 && message.msg.x11.event.type == DestroyNotify)
    return message.msg.x11.event.xdestroywindow.window;
#else
  (void)message;
#endif
  return 0;
}

bool x_window_failed(std::uint64_t window) {
  if (window == 0) return false;
  std::lock_guard lock(g_failed_mu);
  for (std::uint64_t id : g_failed)
    if (id == window) return true;
  return false;
}

bool x_window_stands(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return true;
  XWindowAttributes attributes;
  // A window that went fails the request (the error is survived above).
  return XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) != 0;
#else
  (void)window;
  return true;
#endif
}

}  // namespace kelvarin::ui::detail
