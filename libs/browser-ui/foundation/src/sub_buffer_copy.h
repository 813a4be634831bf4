#pragma once
// Puts a rectangle of a GL window's back buffer on the screen without a
// swap (GLX_MESA_copy_sub_buffer, which Mesa's GLX offers, its software
// rasteriser's too). The back buffer keeps the whole frame, so the next
// part can be drawn over it. UI thread, with the window's context current.

#include <optional>

struct SDL_Window;

namespace kelvarin::ui {

struct PixelBox;

class SubBufferCopy {
 public:
  // Nothing when the window is not on X11 or its GLX has no such copy.
  static std::optional<SubBufferCopy> find(SDL_Window* window);
  // `box` in framebuffer pixels, rows from the top.
  void copy(const PixelBox& box, int fb_height) const;

 private:
  using Copy = void (*)(void* display, unsigned long drawable, int x, int y, int width, int height);
  void* display_ = nullptr;
  unsigned long drawable_ = 0;
  Copy copy_ = nullptr;
};

}  // namespace kelvarin::ui
