// A rectangle of the back buffer onto the screen, through GLX.
#include "sub_buffer_copy.h"

#include <cstring>

#include <SDL.h>
#include <SDL_syswm.h>

#include "partial_present.h"

namespace kelvarin::ui {

std::optional<SubBufferCopy> SubBufferCopy::find(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  // A dispatching GL library answers any name: the extension must be named.
  using Extensions = const char* (*)(void* display, int screen);
  auto extensions = reinterpret_cast<Extensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
  if (!extensions) return std::nullopt;
  const char* names = extensions(info.info.x11.display, DefaultScreen(info.info.x11.display));
  if (!names || !std::strstr(names, "GLX_MESA_copy_sub_buffer")) return std::nullopt;
  SubBufferCopy out;
  out.copy_ = reinterpret_cast<Copy>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
  if (!out.copy_) return std::nullopt;
  out.display_ = info.info.x11.display;
  // SDL makes the context current on the X window itself.
  out.drawable_ = info.info.x11.window;
  return out;
}

void SubBufferCopy::copy(const PixelBox& box, int fb_height) const {
  if (box.empty()) return;
  // GLX counts rows from the bottom; the copy flushes the frame's drawing.
  copy_(display_, drawable_, box.x0, fb_height - box.y1, box.x1 - box.x0, box.y1 - box.y0);
}

}  // namespace kelvarin::ui
