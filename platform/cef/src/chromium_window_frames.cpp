#include "chromium_window_frames.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

// Xlib last: its macros (None, Bool, Status...) stay out of the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

namespace kelvarin::cef::chromium {
namespace {

// Errors on our own connections (a window that went between two calls) are
// expected and ignored; any other connection's go to the handler before ours.
std::mutex error_mu;  // guards our_displays and previous_handler
std::set<Display*> our_displays;
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  XErrorHandler previous;
  {
    std::lock_guard lock(error_mu);
    if (our_displays.contains(display)) return 0;
    previous = previous_handler;
  }
  return previous ? previous(display, error) : 0;
}

void adopt_display(Display* display) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    XErrorHandler old = XSetErrorHandler(on_x_error);
    std::lock_guard lock(error_mu);
    previous_handler = old;
  });
  std::lock_guard lock(error_mu);
  our_displays.insert(display);
}

void drop_display(Display* display) {
  std::lock_guard lock(error_mu);
  our_displays.erase(display);
}

struct Want {
  int top = 0, width = 0, height = 0;
  bool paused = false;
  bool refresh = true;
  int held = 0;  // holds not yet let go: a dialog, a paused window of its opening
  std::shared_ptr<std::function<void(WindowPicture&&)>> sink;
};

// A top-level window as the X thread last heard of it.
struct Top {
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false, override_redirect = false;
};

// The eventfd that wakes the X thread; shared with the pictures lent out,
// which may be let go after the frames have closed.
struct Waker {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~Waker() { ::close(fd); }
  void wake() const {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  }
};

// A shared-memory image's mapping in our process. It stays mapped while
// the X thread has the image or a picture of it is lent out, whichever
// goes last. `lent` is set by the X thread before the picture goes to its
// sink and cleared by whichever thread lets the picture go; the X thread
// has the server write into the image only while it is clear.
struct Segment {
  void* addr = nullptr;
  std::atomic<bool> lent{false};
  ~Segment() {
    if (addr) shmdt(addr);
  }
};

// One shared-memory image a window is copied into.
struct Shot {
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  std::shared_ptr<Segment> segment;  // the image's memory
  // What changed in the window since this image was last filled: only
  // those rows are copied into it (a typed letter, not the whole window).
  ChangedBox stale;
  bool lent() const { return segment && segment->lent.load(std::memory_order_acquire); }
};

// What the X thread holds for one watched column.
struct Held {
  Window window = 0;
  int top = 0;  // the page's first row in the window
  Pixmap pixmap = 0;
  Damage damage = 0;
  bool dirty = true;
  ChangedBox changed;            // what the damage since the last copy covers, page rows from the top
  bool holding = false;          // copies stopped for a dialog of Chromium's
  bool awaiting_redraw = false;  // let go: no copy before the dialog has gone
  std::chrono::steady_clock::time_point let_go{}, last_damage{};
  bool marked_hidden = false;  // the window carries _NET_WM_STATE_HIDDEN
  bool mark_known = false;     // as far as we know: its states have not changed since
  bool unmapped = false;       // we took the window off the screen while paused
  bool mapping = false;        // we put it back: not shown by the server yet
  // One image; a second only while the window changes faster than its
  // pictures are painted, so that the next copy need not wait for the
  // paint. Both are image_w x image_h.
  Shot shots[2];
  int image_w = 0, image_h = 0;
  bool owed = false;  // a refresh came while both images were lent
};

class XWindowFrames final : public WindowFrames {
 public:
  XWindowFrames(Display* display, int damage_base) : display_(display), damage_base_(damage_base) {
    thread_ = std::thread([this] { run(); });
  }
  ~XWindowFrames() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    for (auto& [column, held] : held_) release(held);
    // Errors of these last requests (a window Chromium took with it when it
    // died) come back while the connection is still known as ours; after
    // that Xlib's default handler would end the process.
    XSync(display_, False);
    drop_display(display_);
    XCloseDisplay(display_);
  }

  void watch(int column, int top, int width, int height, std::function<void(WindowPicture&&)> sink) override {
    {
      std::lock_guard lock(mu_);
      Want w;
      w.top = top;
      w.width = width;
      w.height = height;
      w.sink = std::make_shared<std::function<void(WindowPicture &&)>>(std::move(sink));
      wants_[column] = std::move(w);
    }
    wake();
  }
  void resize(int column, int width, int height) override {
    change(column, [&](Want& w) {
      w.width = width;
      w.height = height;
      w.refresh = true;
    });
  }
  void pause(int column, bool paused) override {
    change(column, [&](Want& w) {
      w.paused = paused;
      if (!paused) w.refresh = true;
    });
  }
  void refresh(int column) override {
    change(column, [](Want& w) { w.refresh = true; });
  }
  void hold(int column, bool held) override {
    change(column, [&](Want& w) {
      w.held = std::max(0, w.held + (held ? 1 : -1));
      if (!w.held) w.refresh = true;
    });
  }
  void forget(int column) override {
    {
      std::lock_guard lock(mu_);
      wants_.erase(column);
    }
    wake();
  }

 private:
  template <class F>
  void change(int column, F f) {
    {
      std::lock_guard lock(mu_);
      auto it = wants_.find(column);
      if (it == wants_.end()) return;
      f(it->second);
    }
    wake();
  }
  void wake() { waker_->wake(); }

  // ---- the X thread from here on

  void run() {
    pthread_setname_np(pthread_self(), "cef-x11");
    Window root = DefaultRootWindow(display_);
    XSelectInput(display_, root, SubstructureNotifyMask);
    Window parent_return, root_return, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, root, &root_return, &parent_return, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display_, children[i], &a)) continue;
        tops_[children[i]] = {a.x, a.y, a.width, a.height, a.map_state == IsViewable, a.override_redirect != 0};
      }
      if (children) XFree(children);
    }
    const int x_fd = ConnectionNumber(display_);
    for (;;) {
      std::map<int, Want> wants;
      {
        std::lock_guard lock(mu_);
        if (stop_) return;
        wants = wants_;
        for (auto& [column, w] : wants_) w.refresh = false;
      }
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      // Columns no longer watched let their window go.
      for (auto it = held_.begin(); it != held_.end();) {
        if (!wants.contains(it->first)) {
          release(it->second);
          it = held_.erase(it);
        } else {
          ++it;
        }
      }
      for (auto& [column, want] : wants) serve(column, want);
      XFlush(display_);
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {waker_->fd, POLLIN, 0}};
      if (XPending(display_)) continue;
      int wait_ms = 1000;
      for (auto& [column, held] : held_)
        if (held.awaiting_redraw) wait_ms = 20;
      ::poll(fds, 2, wait_ms);
      if (fds[1].revents & POLLIN) {
        uint64_t v;
        [[maybe_unused]] auto n = ::read(waker_->fd, &v, sizeof v);
      }
    }
  }

  void handle(const XEvent& event) {
    if (event.type == damage_base_ + XDamageNotify) {
      // Only what changed below Chromium's bars is the page's: a loading
      // spinner or a tab title is no new picture of it.
      auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
      for (auto& [column, held] : held_) {
        if (held.damage != d.damage || d.area.y + d.area.height <= held.top) continue;
        held.dirty = true;
        held.changed.add(d.area.x, d.area.y - held.top, d.area.width, d.area.height);
        held.last_damage = std::chrono::steady_clock::now();
      }
      if (!d.more) XDamageSubtract(display_, d.damage, 0, 0);
      return;
    }
    switch (event.type) {
      case CreateNotify: {
        auto& e = event.xcreatewindow;
        if (e.parent != DefaultRootWindow(display_)) return;
        tops_[e.window] = {e.x, e.y, e.width, e.height, false, e.override_redirect != 0};
        break;
      }
      case ConfigureNotify: {
        auto& e = event.xconfigure;
        if (e.event != DefaultRootWindow(display_)) return;
        auto& t = tops_[e.window];
        bool resized = t.width != e.width || t.height != e.height;
        t.x = e.x;
        t.y = e.y;
        t.width = e.width;
        t.height = e.height;
        if (resized) renew(e.window);
        break;
      }
      case MapNotify:
        if (event.xmap.event != DefaultRootWindow(display_)) return;
        tops_[event.xmap.window].mapped = true;
        // Shown again by Chromium while paused: taken off once more.
        for (auto& [column, held] : held_)
          if (held.window == event.xmap.window) held.unmapped = false;
        renew(event.xmap.window);
        break;
      case UnmapNotify:
        if (event.xunmap.event != DefaultRootWindow(display_)) return;
        tops_[event.xunmap.window].mapped = false;
        renew(event.xunmap.window);
        break;
      case PropertyNotify:
        if (event.xproperty.atom != net_wm_state_ || !net_wm_state_) return;
        for (auto& [column, held] : held_)
          if (held.window == event.xproperty.window) held.mark_known = false;
        break;
      case DestroyNotify: {
        if (event.xdestroywindow.event != DefaultRootWindow(display_)) return;
        Window gone = event.xdestroywindow.window;
        tops_.erase(gone);
        for (auto& [column, held] : held_)
          if (held.window == gone) {
            held.window = 0;  // the server freed its damage and pixmap with it
            held.damage = 0;
            held.pixmap = 0;
          }
        break;
      }
      default: break;
    }
  }

  // The window's picture storage changed: a new one is named when next needed.
  void renew(Window window) {
    for (auto& [column, held] : held_)
      if (held.window == window) {
        if (held.pixmap) XFreePixmap(display_, held.pixmap);
        held.pixmap = 0;
        held.dirty = true;
        held.changed.whole = true;
      }
  }

  void release(Held& held) {
    if (held.pixmap) XFreePixmap(display_, held.pixmap);
    if (held.damage) XDamageDestroy(display_, held.damage);
    drop_image(held);
    held = Held{};
  }

  void drop_image(Held& held) {
    for (Shot& shot : held.shots) drop_shot(shot);
  }

  void drop_shot(Shot& shot) {
    shot.stale = ChangedBox{};
    if (!shot.image) return;
    XShmDetach(display_, &shot.shm);
    shot.image->data = nullptr;
    XDestroyImage(shot.image);
    shot.segment.reset();  // unmapped here, or when a picture lent out comes back
    shot.image = nullptr;
    shot.shm = XShmSegmentInfo{};
  }

  // A paused tab's window is marked hidden as a window manager marks a
  // minimised one: Chromium then treats its page as a background tab (the
  // page's visibility is "hidden", it stops drawing frames and may drop
  // what it drew), where only the copy out would stop otherwise. The
  // window's other states are kept, and a mark Chromium wrote over is put
  // back.
  void mark_hidden(Window window, bool hidden) {
    if (!net_wm_state_) {
      net_wm_state_ = XInternAtom(display_, "_NET_WM_STATE", False);
      net_wm_state_hidden_ = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
    }
    std::vector<Atom> states;
    bool had = false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, net_wm_state_, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      if (type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);  // Xlib hands 32-bit items as longs
        for (unsigned long i = 0; i < count; ++i) {
          if (atoms[i] != net_wm_state_hidden_)
            states.push_back(atoms[i]);
          else
            had = true;
        }
      }
      XFree(data);
    }
    if (had == hidden) return;  // as wanted: no write, no change for Chromium to hear
    if (hidden) states.push_back(net_wm_state_hidden_);
    XChangeProperty(display_, window, net_wm_state_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
  }

  bool still_at(Window window, int column) const {
    auto it = tops_.find(window);
    return it != tops_.end() && it->second.x == column && it->second.y == 0;
  }

  Window window_at(int column) const {
    for (auto& [window, t] : tops_)
      if (t.x == column && t.y == 0 && t.mapped && !t.override_redirect) return window;
    return 0;
  }

  void serve(int column, const Want& want) {
    Held& held = held_[column];
    Window window = (held.unmapped || held.mapping) && still_at(held.window, column) ? held.window : window_at(column);
    if (window != held.window) held.unmapped = held.mapping = false;
    if (window != held.window) {
      if (held.pixmap) XFreePixmap(display_, held.pixmap);
      if (held.damage && held.window) XDamageDestroy(display_, held.damage);
      held.pixmap = 0;
      held.damage = 0;
      held.window = window;
      held.dirty = true;
      held.changed.whole = true;
      held.mark_known = false;
      if (window) {
        held.damage = XDamageCreate(display_, window, XDamageReportRawRectangles);
        // Chromium may write the window's states itself: the mark is
        // checked again whenever they change.
        XSelectInput(display_, window, PropertyChangeMask);
      }
    }
    if (window && (!held.mark_known || held.marked_hidden != want.paused)) {
      mark_hidden(window, want.paused);
      held.marked_hidden = want.paused;
      held.mark_known = true;
    }
    if (held.top != want.top) held.changed.whole = true;
    held.top = want.top;
    if (window && want.paused != held.unmapped) {
      held.unmapped = want.paused;
      if (want.paused) {
        // Off the screen, the server drops the window's picture storage,
        // and ours goes with it: a background tab holds no pictures.
        XUnmapWindow(display_, window);
        if (held.pixmap) XFreePixmap(display_, held.pixmap);
        held.pixmap = 0;
        drop_image(held);
      } else {
        XMapWindow(display_, window);
        held.mapping = true;
      }
      held.dirty = true;
      held.changed.whole = true;
    }
    if (held.unmapped) return;
    if (held.mapping) {
      // A window mapped again is copied once the server has shown it.
      if (!tops_.at(window).mapped) return;
      held.mapping = false;
    }
    if (want.held > 0) {
      held.holding = true;
      return;
    }
    if (held.holding) {
      held.holding = false;
      held.awaiting_redraw = true;
      held.let_go = std::chrono::steady_clock::now();
    }
    if (held.awaiting_redraw) {
      // Chromium's dialog fades out after it was answered: the window is
      // copied again once it has been let go a while and its drawing has
      // settled (or, on a page that never stops drawing, a while longer).
      using std::chrono::milliseconds;
      const auto now = std::chrono::steady_clock::now();
      const bool settled = now - held.let_go >= milliseconds(400) && now - held.last_damage >= milliseconds(100);
      if (!settled && now - held.let_go < milliseconds(1500)) return;
      held.awaiting_redraw = false;
      held.dirty = true;
      held.changed.whole = true;
    }
    if (!window || want.width <= 0 || want.height <= 0) return;
    const bool refresh = want.refresh || held.owed;
    if (!held.dirty && !refresh) {
      // Idle again: the second image goes once one of the two is back.
      if (held.shots[0].image && held.shots[1].image) {
        if (!held.shots[1].lent())
          drop_shot(held.shots[1]);
        else if (!held.shots[0].lent())
          drop_shot(held.shots[0]);
      }
      return;
    }
    if (want.paused && !refresh) return;
    const Top& top = tops_.at(window);
    // A window still on its way to the asked size shows an older layout.
    if (top.width < want.width || top.height < want.top + want.height) return;
    const bool same_size =
        (held.shots[0].image || held.shots[1].image) && held.image_w == want.width && held.image_h == want.height;
    Shot* shot = nullptr;
    if (same_size) {
      for (Shot& s : held.shots)
        if (s.image && !s.lent()) shot = &s;
      for (Shot& s : held.shots)
        if (!shot && !s.image) {
          // The last picture is still being painted: copied into a second
          // image meanwhile, as a page that keeps drawing needs.
          if (!make_image(held, s, window, want.width, want.height)) return;
          shot = &s;
        }
      if (!shot) {
        // Both are out: this copy waits for one to come back (the waker
        // says when), with what changed meanwhile.
        held.owed = refresh;
        return;
      }
    }
    held.owed = false;
    held.dirty = false;
    ChangedBox changed = std::exchange(held.changed, ChangedBox::none());
    if (refresh) changed.whole = true;
    if (!held.pixmap) held.pixmap = XCompositeNameWindowPixmap(display_, window);
    if (!same_size) {
      drop_image(held);
      if (!make_image(held, held.shots[0], window, want.width, want.height)) {
        held.changed.whole = true;
        return;
      }
      shot = &held.shots[0];
    }
    // Each image missed what changed while the other one was filled.
    for (Shot& s : held.shots)
      if (s.image) s.stale.add(changed);
    int from = 0, to = want.height;
    if (!shot->stale.whole) {
      from = std::clamp(shot->stale.y0, 0, want.height);
      to = std::clamp(shot->stale.y1, from, want.height);
    }
    // Whole rows from `from` on: the server writes at the part's offset in
    // the segment, in the image's own row length.
    XImage part = *shot->image;
    part.height = to - from;
    part.data = shot->image->data + static_cast<size_t>(from) * shot->image->bytes_per_line;
    if (to > from && !XShmGetImage(display_, held.pixmap, &part, 0, want.top + from, AllPlanes)) {
      // The pixmap went stale under us: name a new one next time.
      XFreePixmap(display_, held.pixmap);
      held.pixmap = 0;
      held.dirty = true;
      held.changed.whole = true;
      return;
    }
    shot->stale = ChangedBox::none();
    // Damage told before the image's reply is of drawing the image may
    // hold already: it counts for this picture, and for the next one too.
    XEvent late;
    while (XCheckTypedEvent(display_, damage_base_ + XDamageNotify, &late)) handle(late);
    changed.add(held.changed);
    // BGRX: the fourth byte is undefined; the page is opaque. Set in place
    // over the rows just copied, in whole words (the compiler makes it a
    // vector OR): the image itself is the picture, no copy of it is made.
    auto* data = reinterpret_cast<uint8_t*>(shot->image->data);
    const size_t bytes = static_cast<size_t>(want.width) * to * 4;
    for (size_t i = static_cast<size_t>(want.width) * from * 4; i < bytes; i += 4) {
      uint32_t p;
      std::memcpy(&p, data + i, 4);
      p |= 0xFF000000u;
      std::memcpy(data + i, &p, 4);
    }
    WindowPicture picture;
    picture.width = want.width;
    picture.height = want.height;
    picture.changed = changed;
    shot->segment->lent.store(true, std::memory_order_relaxed);
    // The pixels are read before the loan is let go (release), and the X
    // thread sees it let go before the server writes again (acquire).
    picture.pixels = std::shared_ptr<const uint8_t>(data, [segment = shot->segment, waker = waker_](const uint8_t*) {
      segment->lent.store(false, std::memory_order_release);
      waker->wake();
    });
    (*want.sink)(std::move(picture));
  }

  bool make_image(Held& held, Shot& shot, Window window, int width, int height) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, window, &a)) return false;
    if (a.depth != 24 && a.depth != 32) return false;
    shot.image = XShmCreateImage(display_, a.visual, a.depth, ZPixmap, nullptr, &shot.shm, width, height);
    if (!shot.image) return false;
    // Lent as it is, so its rows must be packed whole pixels.
    if (shot.image->bits_per_pixel != 32 || shot.image->bytes_per_line != width * 4) {
      XDestroyImage(shot.image);
      shot.image = nullptr;
      return false;
    }
    shot.shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shot.image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (shot.shm.shmid < 0) {
      XDestroyImage(shot.image);
      shot.image = nullptr;
      return false;
    }
    shot.shm.shmaddr = shot.image->data = static_cast<char*>(shmat(shot.shm.shmid, nullptr, 0));
    shot.shm.readOnly = False;
    if (shot.shm.shmaddr != reinterpret_cast<char*>(-1)) {
      shot.segment = std::make_shared<Segment>();
      shot.segment->addr = shot.shm.shmaddr;
    }
    bool attached = shot.shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &shot.shm);
    XSync(display_, False);
    // Marked for removal now: it goes with the last user, whatever happens.
    shmctl(shot.shm.shmid, IPC_RMID, nullptr);
    if (!attached) {
      shot.segment.reset();
      shot.image->data = nullptr;
      XDestroyImage(shot.image);
      shot.image = nullptr;
      shot.shm = XShmSegmentInfo{};
      return false;
    }
    held.image_w = width;
    held.image_h = height;
    return true;
  }

  Display* const display_;
  const int damage_base_;
  const std::shared_ptr<const Waker> waker_ = std::make_shared<Waker>();
  std::thread thread_;

  std::mutex mu_;  // guards wants_ and stop_; any thread
  std::map<int, Want> wants_;
  bool stop_ = false;

  // The X thread's alone.
  std::map<Window, Top> tops_;
  std::map<int, Held> held_;
  Atom net_wm_state_ = 0, net_wm_state_hidden_ = 0;  // the X thread's
};

}  // namespace

std::unique_ptr<WindowFrames> WindowFrames::open(const std::string& display, const std::string& cookie,
                                                 std::string& why) {
  // The cookie is handed to this one connection only: the process's
  // XAUTHORITY stays as it was for everything else.
  static std::mutex open_mu;
  Display* d;
  {
    std::lock_guard lock(open_mu);
    std::string name = "MIT-MAGIC-COOKIE-1";
    XSetAuthorization(name.data(), static_cast<int>(name.size()), const_cast<char*>(cookie.data()),
                      static_cast<int>(cookie.size()));
    d = XOpenDisplay(display.c_str());
    XSetAuthorization(nullptr, 0, nullptr, 0);
  }
  if (!d) {
    why = "the private display " + display + " could not be opened";
    return nullptr;
  }
  int event_base, error_base, major = 0, minor = 2;
  Bool pixmaps;
  int damage_base = 0, damage_error;
  if (!XCompositeQueryExtension(d, &event_base, &error_base) || !XCompositeQueryVersion(d, &major, &minor) ||
      (major == 0 && minor < 2)) {
    why = "the display has no Composite 0.2";
  } else if (!XDamageQueryExtension(d, &damage_base, &damage_error)) {
    why = "the display has no Damage";
  } else if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) {
    why = "the display has no shared memory";
  } else {
    adopt_display(d);
    XCompositeRedirectSubwindows(d, DefaultRootWindow(d), CompositeRedirectManual);
    XSync(d, False);
    return std::make_unique<XWindowFrames>(d, damage_base);
  }
  XCloseDisplay(d);
  return nullptr;
}

}  // namespace kelvarin::cef::chromium
