// Page pictures from Chromium's windows on the private display. Every
// top-level window is redirected off screen (Composite), so windows of
// different browsers never cover one another; when one changes (Damage),
// its content area is copied out through shared memory (XShm) and handed
// over as BGRA. A window is known by its left edge: the back end places
// each browser's window at a column of its own.
//
// Threads: every Xlib call is made on the "cef-x11" thread this object
// runs; its methods may be called from any thread and only queue work for
// it. Sinks run on that thread. A picture's pixels may be held and let go
// on any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kelvarin::cef::chromium {

// The box a window's drawing changed in (page pixels, rows from the top),
// or all of it when that is not known.
struct ChangedBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // nothing while x1 <= x0 or y1 <= y0
  bool whole = true;
  static ChangedBox none() { return ChangedBox{0, 0, 0, 0, false}; }
  bool empty() const { return !whole && (x1 <= x0 || y1 <= y0); }
  void add(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return;
    if (x1 <= x0 || y1 <= y0) {
      x0 = x, y0 = y, x1 = x + width, y1 = y + height;
      return;
    }
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + width), y1 = std::max(y1, y + height);
  }
  void add(const ChangedBox& other) {
    whole = whole || other.whole;
    add(other.x0, other.y0, other.x1 - other.x0, other.y1 - other.y0);
  }
};

struct WindowPicture {
  int width = 0, height = 0;
  // BGRA, rows packed: the shared-memory image the window was copied into,
  // lent, not a copy of it. Nothing is copied into it while it is held (a
  // change meanwhile goes into a second image; with both held it waits),
  // so let go of it as soon as it is painted; it stays readable until
  // then, whatever the frames do meanwhile.
  std::shared_ptr<const uint8_t> pixels;
  ChangedBox changed;  // since the window's picture before
};

class WindowFrames {
 public:
  virtual ~WindowFrames() = default;
  // Connects to `display` with `cookie` (MIT-MAGIC-COOKIE-1 bytes); nothing
  // when the display or an extension it needs is missing (`why` says which).
  static std::unique_ptr<WindowFrames> open(const std::string& display, const std::string& cookie, std::string& why);
  // Pictures of the window whose left edge is at `column`: `width` x
  // `height` from its left edge, `top` rows down (the page below
  // Chromium's own bars), each time it changes, once the window is at
  // least that large.
  virtual void watch(int column, int top, int width, int height, std::function<void(WindowPicture&&)> sink) = 0;
  virtual void resize(int column, int width, int height) = 0;
  // A paused window's changes are not copied; a refresh copies it once.
  virtual void pause(int column, bool paused) = 0;
  virtual void refresh(int column) = 0;
  // While held, nothing is copied: Chromium draws its own dialogs and notes
  // into the page's window, where no picture of the page may show them.
  // Holds count; once each is let go, the next copy waits until the
  // window's drawing has settled (Chromium's dialog fades out).
  virtual void hold(int column, bool held) = 0;
  virtual void forget(int column) = 0;
};

}  // namespace kelvarin::cef::chromium
