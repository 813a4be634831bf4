// Browsers as windows on the private display: each page of ours gets a
// window of its own at a column of its own (its left edge; the top edge is
// 0), sized so that the page below Chromium's own bars is the view (or
// larger: a window is never narrower than Chromium allows, and the metrics
// override then keeps the page to the view's size in its top left corner).
// Its pictures come from WindowFrames and are painted like any other.
//
// Threads: columns under column_mu from any thread; a tab's column and
// window id are set on the UI thread before the tab is published.

#include <algorithm>
#include <cmath>

#include "chromium_browser.h"

namespace kelvarin::cef::chromium {

int Core::take_column() {
  std::lock_guard lock(column_mu);
  int column = 1;
  while (columns.contains(column)) ++column;
  columns.insert(column);
  return column;
}

void Core::give_column(int column) {
  if (column <= 0) return;
  if (window_frames) window_frames->forget(column);
  std::lock_guard lock(column_mu);
  columns.erase(column);
}

// UI thread, before the tab's first metrics go out.
void Core::watch_window(const std::shared_ptr<Tab>& tab) {
  int w, h, top;
  {
    std::lock_guard lock(tab->mu);
    w = std::max(1, static_cast<int>(std::lround(tab->view_w * tab->scale)));
    h = std::max(1, static_cast<int>(std::lround(tab->view_h * tab->scale)));
    if (tab->chrome == 0) tab->chrome = window_chrome.load();
    top = tab->chrome;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  window_frames->watch(tab->column, top, w, h, [weak, tab](WindowPicture&& picture) {
    if (auto c = weak.lock()) c->window_picture(tab, std::move(picture));
  });
}

// Any thread: the window takes the device size of the view plus the bars.
void Core::place_window(const std::shared_ptr<Tab>& tab, int device_w, int device_h) {
  int chrome;
  {
    std::lock_guard lock(tab->mu);
    chrome = tab->chrome;
  }
  window_frames->resize(tab->column, device_w, device_h);
  send("Browser.setWindowBounds",
       {{"windowId", tab->window_id},
        {"bounds", {{"left", tab->column}, {"top", 0}, {"width", device_w}, {"height", device_h + chrome}}}},
       {});
}

// The X thread: the window's newest picture.
void Core::window_picture(const std::shared_ptr<Tab>& tab, WindowPicture&& picture) {
  {
    std::lock_guard lock(tab->mu);
    if (tab->closed || tab->hidden) return;
    int want_w = static_cast<int>(std::lround(tab->view_w * tab->scale));
    int want_h = static_cast<int>(std::lround(tab->view_h * tab->scale));
    if (picture.width != want_w || picture.height != want_h) return;  // an older size
    bool queued = tab->pending_frame.has_value();
    tab->pending_frame = Frame{picture.width, picture.height, std::move(picture.pixels)};
    tab->frames_since_commit++;
    if (queued) return;
  }
  paint_pending(tab);
}

void Core::send_pointer(const std::shared_ptr<Tab>& tab, Json params) {
  bool first;
  {
    std::lock_guard lock(tab->mu);
    bool waiting = tab->column && !tab->document_ready && !tab->closed;
    if (!waiting && tab->held_pointer.empty()) {
      // Nothing held: straight out.
    } else {
      first = tab->held_pointer.empty();
      tab->held_pointer.push_back(std::move(params));
      if (tab->held_pointer.size() > 256) tab->held_pointer.erase(tab->held_pointer.begin());
      if (first) {
        std::weak_ptr<Core> weak = weak_from_this();
        after(std::chrono::seconds(1), [weak, tab] {
          if (auto c = weak.lock()) c->release_pointer(tab);
        });
      }
      return;
    }
  }
  send("Input.dispatchMouseEvent", std::move(params), tab->session_id);
}

void Core::release_pointer(const std::shared_ptr<Tab>& tab) {
  std::vector<Json> held;
  {
    std::lock_guard lock(tab->mu);
    held.swap(tab->held_pointer);
  }
  for (auto& p : held) send("Input.dispatchMouseEvent", std::move(p), tab->session_id);
}

void Core::paint_pending(const std::shared_ptr<Tab>& tab) {
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak, tab] {
    auto c = weak.lock();
    if (!c) return;
    std::optional<Frame> frame;
    {
      std::lock_guard lock(tab->mu);
      frame = std::move(tab->pending_frame);
      tab->pending_frame.reset();
    }
    if (!frame) return;
    c->with_handler<&cef_client_t::get_render_handler>(tab, [&](cef_render_handler_t* h) {
      cef_rect_t dirty{0, 0, frame->width, frame->height};
      if (h->on_paint)
        h->on_paint(h, c->browser_arg(*tab), PET_VIEW, 1, &dirty, frame->pixels.data(), frame->width, frame->height);
    });
    c->paint_popup(tab, *frame);
    if (tab->column && c->window_frames) c->window_frames->recycle(std::move(frame->pixels));
  });
}

}  // namespace kelvarin::cef::chromium
