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
#include <utility>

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

// UI thread, before the tab's first metrics go out (a pop-up's: once its
// bars are measured).
void Core::watch_window(const std::shared_ptr<Tab>& tab) {
  if (tab->shared) return watch_shared_window(tab);
  // Under the tab's lock, as finish_close forgets the column under it: a
  // closed tab's column is never watched again.
  std::lock_guard lock(tab->mu);
  if (tab->chrome < 0 || tab->closed) return;
  int w = std::max(1, static_cast<int>(std::lround(tab->view_w * tab->scale)));
  int h = std::max(1, static_cast<int>(std::lround(tab->view_h * tab->scale)));
  if (tab->chrome == 0) tab->chrome = window_chrome.load();
  std::weak_ptr<Core> weak = weak_from_this();
  window_frames->watch(tab->column, tab->chrome, w, h, [weak, tab](WindowPicture&& picture) {
    if (auto c = weak.lock()) c->window_picture(tab, std::move(picture));
  });
  // A tab hidden before its window was watched is paused (and its window
  // marked hidden) from the start.
  if (tab->hidden) window_frames->pause(tab->column, true);
}

// Any thread: the height of a pop-up window's bars, read in a world of
// ours (the page cannot answer for it) before any metrics override bends
// the page's own height. The first document may go while we ask: asked
// again on the next one, a few times, then the last pop-up's figure (or a
// page window's) stands.
void Core::measure_popup_bars(const std::shared_ptr<Tab>& tab, int attempt) {
  std::weak_ptr<Core> weak = weak_from_this();
  auto settle = [weak, tab](int bars) {
    auto c = weak.lock();
    if (!c) return;
    {
      std::lock_guard lock(tab->mu);
      if (tab->chrome >= 0) return;
      tab->chrome = bars;
    }
    c->post_ui([weak, tab] {
      auto c = weak.lock();
      if (!c) return;
      c->watch_window(tab);
      c->apply_metrics(tab);
    });
  };
  auto retry = [weak, tab, attempt, settle] {
    auto c = weak.lock();
    if (!c) return;
    if (attempt + 1 >= 10) {
      int last = c->popup_chrome.load();
      return settle(last >= 0 ? last : c->window_chrome.load());
    }
    c->after(std::chrono::milliseconds(20), [weak, tab, attempt] {
      if (auto c = weak.lock()) c->measure_popup_bars(tab, attempt + 1);
    });
  };
  {
    std::lock_guard lock(tab->mu);
    if (tab->closed) return;
  }
  send("Page.createIsolatedWorld", {{"frameId", tab->target_id}, {"worldName", "kelvarin-bars"}}, tab->session_id,
       [weak, tab, settle, retry](const Json& reply) {
         auto c = weak.lock();
         int context = static_cast<int>(jnum(jget(reply, "result"), "executionContextId"));
         if (!c) return;
         if (!context) return retry();
         c->send("Runtime.evaluate",
                 {{"expression", "outerHeight - innerHeight"}, {"returnByValue", true}, {"contextId", context}},
                 tab->session_id, [weak, settle, retry](const Json& measured) {
                   auto c = weak.lock();
                   auto value = jget(jget(jget(measured, "result"), "result"), "value");
                   if (!c) return;
                   if (!value.is_number() || value.get<double>() < 0 || value.get<double>() >= 400) return retry();
                   int bars = static_cast<int>(value.get<double>());
                   c->popup_chrome = bars;
                   settle(bars);
                 });
       });
}

// UI thread, on a new page window still at its blank document (no page
// script can answer for it) and before any metrics override bends its
// height: its bars are every page window's. Then it is watched and sized.
void Core::measure_window_bars(const std::shared_ptr<Tab>& tab) {
  Json measured = call("Runtime.evaluate", {{"expression", "outerHeight - innerHeight"}, {"returnByValue", true}},
                       tab->session_id, 5000);
  auto value = jget(jget(jget(measured, "result"), "result"), "value");
  if (value.is_number() && value.get<double>() >= 0 && value.get<double>() < 400) {
    window_chrome = static_cast<int>(value.get<double>());
    bars_measured = true;
  }
  {
    std::lock_guard lock(tab->mu);
    tab->chrome = window_chrome.load();
  }
  watch_window(tab);
  apply_metrics(tab);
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
        {"bounds", {{"left", tab->column.load()}, {"top", 0}, {"width", device_w}, {"height", device_h + chrome}}}},
       {});
}

// The X thread: the window's newest picture.
void Core::window_picture(const std::shared_ptr<Tab>& tab, WindowPicture&& picture) {
  bool release = false;
  {
    std::lock_guard lock(tab->mu);
    tab->unqueued_change.add(picture.changed);
    if (tab->closed || tab->hidden) return;
    int want_w = static_cast<int>(std::lround(tab->view_w * tab->scale));
    int want_h = static_cast<int>(std::lround(tab->view_h * tab->scale));
    if (picture.width != want_w || picture.height != want_h) return;  // an older size
    bool queued = tab->pending_frame.has_value();
    // A picture not yet painted that this one replaces adds its change.
    ChangedBox changed = queued ? tab->pending_frame->changed : ChangedBox::none();
    changed.add(std::exchange(tab->unqueued_change, ChangedBox::none()));
    tab->pending_frame = Frame{picture.width, picture.height, {}, std::move(picture.pixels), changed};
    release = ++tab->frames_since_commit == 1 && tab->document_ready && !tab->held_input.empty();
    if (queued) return;
  }
  if (release) release_input(tab);
  paint_pending(tab);
}

// Any thread. Pointer events wait until a new document is parsed and has
// painted (Chromium drops input that comes before a new page's first
// picture); whatever input comes after a held event waits behind it, so
// keys never overtake the click that gave their field focus.
void Core::send_input(const std::shared_ptr<Tab>& tab, const char* method, Json params, bool pointer) {
  {
    std::lock_guard lock(tab->mu);
    bool waiting = pointer && tab->column && (!tab->document_ready || tab->frames_since_commit == 0) && !tab->closed;
    if (waiting || !tab->held_input.empty() || tab->input_flushing) {
      bool first = tab->held_input.empty() && !tab->input_flushing;
      tab->held_input.emplace_back(method, std::move(params));
      if (tab->held_input.size() > 256) tab->held_input.pop_front();
      if (first) {
        std::weak_ptr<Core> weak = weak_from_this();
        after(std::chrono::seconds(1), [weak, tab] {
          if (auto c = weak.lock()) c->release_input(tab);
        });
      }
      return;
    }
  }
  send(method, std::move(params), tab->session_id);
}

// Any thread: the held input goes out in order; what arrives meanwhile
// queues behind it until the queue is empty. The editing commands that
// waited for it follow.
void Core::release_input(const std::shared_ptr<Tab>& tab) {
  {
    std::lock_guard lock(tab->mu);
    if (tab->input_flushing) return;
    tab->input_flushing = true;
  }
  std::vector<std::function<void()>> commands;
  for (;;) {
    std::pair<std::string, Json> next;
    {
      std::lock_guard lock(tab->mu);
      if (tab->held_input.empty()) {
        tab->input_flushing = false;
        commands = std::exchange(tab->after_held_input, {});
        break;
      }
      next = std::move(tab->held_input.front());
      tab->held_input.pop_front();
    }
    send(next.first, std::move(next.second), tab->session_id);
  }
  for (auto& command : commands) post_ui(std::move(command));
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
      if (!frame->changed.whole) {
        const ChangedBox& c = frame->changed;
        const int x0 = std::clamp(c.x0, 0, frame->width), y0 = std::clamp(c.y0, 0, frame->height);
        const int x1 = std::clamp(c.x1, x0, frame->width), y1 = std::clamp(c.y1, y0, frame->height);
        dirty = cef_rect_t{x0, y0, x1 - x0, y1 - y0};
      }
      if (h->on_paint)
        h->on_paint(h, c->browser_arg(*tab), PET_VIEW, 1, &dirty, frame->data(), frame->width, frame->height);
    });
    c->paint_popup(tab, *frame);
    // A window's picture goes back to its frames here, and the window is
    // copied again once it changes.
  });
}

}  // namespace kelvarin::cef::chromium
