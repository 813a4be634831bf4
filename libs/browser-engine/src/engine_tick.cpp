// The engine's work once per frame: the pump and what callbacks could only
// start, the read-back of a view's newest pixels, and which browsers are
// visible and focused. UI thread; each shared lock is taken alone.

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "handler_bodies.h"
#include "kelvarin/base/text.h"
#include "kelvarin/engine/download_handoff.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/engine/handlers.h"

namespace kelvarin::engine {
namespace {

using namespace std::chrono_literals;

CefPtr<cef_browser_host_t> host_of(const CefPtr<cef_browser_t>& browser) {
  if (!browser || !browser->get_host) return {};
  return CefPtr<cef_browser_host_t>::adopt(browser->get_host(browser.get()));
}

void run_deferred_loads(Engine& engine) {
  std::vector<std::pair<uint64_t, std::string>> loads;
  {
    std::lock_guard lock(engine.shared->deferred_mutex);
    loads.swap(engine.shared->deferred_loads);
  }
  for (auto& [tab, address] : loads) {
    auto it = engine.browsers.find(tab);
    if (it == engine.browsers.end() || !it->second.browser || !it->second.browser->get_main_frame) continue;
    auto frame = CefPtr<cef_frame_t>::adopt(it->second.browser->get_main_frame(it->second.browser.get()));
    if (!frame) continue;
    {
      std::lock_guard lock(it->second.view->pending_mutex);
      it->second.view->pending_address = address;
    }
    CefText url = to_cef_text(address);
    if (frame->load_url) frame->load_url(frame.get(), url.get());
  }
}

std::string joined_cookies(const std::vector<std::string>& cookies) {
  std::string out;
  for (const std::string& c : cookies) {
    if (!out.empty()) out += "; ";
    out += c;
  }
  return out;
}

void hand_on_downloads(Engine& engine) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<PendingDownload> due;
  {
    std::lock_guard lock(engine.shared->downloads_mutex);
    auto& table = engine.shared->pending_downloads;
    for (auto it = table.begin(); it != table.end();) {
      const auto age = now > it->second.created ? now - it->second.created : std::chrono::nanoseconds(0);
      // The visit ends with or without cookies; only a Chromium that never
      // answers leaves the download to this wait.
      if (it->second.complete || age > kCookieVisitWait) {
        due.push_back(std::move(it->second));
        it = table.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (PendingDownload& p : due) {
    DownloadHandoff event;
    event.tab = p.tab;
    event.address = std::move(p.address);
    event.referrer = std::move(p.referrer);
    event.suggested_name = std::move(p.suggested_name);
    event.user_agent = std::string(kEngineUserAgent);
    if (!p.cookies.empty()) {
      // The cookies were visited for this address: they go to its host only.
      event.cookies = joined_cookies(p.cookies);
      if (auto url = base::parse_url(event.address); url && url->has_host())
        event.cookie_host = base::ascii_lowercase(url->hostname());
    }
    push_engine_event(*engine.shared, std::move(event));
  }
}

// What the lookup thread said, without waiting: nothing yet, a failure, or
// the front end's address.
std::optional<std::optional<std::string>> poll_target(DevToolsTarget& target) {
  std::lock_guard lock(target.mutex);
  if (!target.done) return std::nullopt;
  return target.address;
}

void create_found_devtools_views(Engine& engine) {
  std::vector<uint64_t> failed;
  for (auto& [key, pending] : engine.pending_devtools) {
    if (pending.created->ready) continue;
    auto answer = poll_target(*pending.target);
    if (!answer) continue;
    if (!*answer) {
      failed.push_back(key);
      continue;
    }
    std::string address = **answer;
    // Taken once: a later tick must not create the view a second time.
    {
      std::lock_guard lock(pending.target->mutex);
      pending.target->done = false;
      pending.target->address.reset();
    }
    auto client = new_devtools_client(engine.shared, pending.view, pending.created);
    WindowInfo info = windowless_window_info();
    BrowserSettings settings = windowless_browser_settings();
    auto [created, browser] = create_browser_sync(&info, client.get(), address, &settings, nullptr, nullptr);
    if (!created || !browser) failed.push_back(key);
    // The life-span handler keeps its own reference in `created`.
  }
  for (uint64_t key : failed) engine.pending_devtools.erase(key);
}

void adopt_created_devtools_views(Engine& engine) {
  std::vector<uint64_t> ready;
  for (auto& [key, pending] : engine.pending_devtools)
    if (pending.created->ready) ready.push_back(key);
  for (uint64_t key : ready) {
    auto node = engine.pending_devtools.extract(key);
    PendingDevToolsView& pending = node.mapped();
    CefPtr<cef_browser_t> browser = std::move(pending.created->browser);
    pending.created->ready = false;
    if (!browser) continue;
    if (auto host = host_of(browser)) {
      const bool visible = engine.active_tab == devtools_base_tab(key);
      if (!visible && host->was_hidden) host->was_hidden(host.get(), 1);
      if (host->was_resized) host->was_resized(host.get());
      if (host->invalidate) host->invalidate(host.get(), PET_VIEW);
    }
    {
      std::lock_guard lock(engine.shared->frames_mutex);
      engine.shared->fresh_frames.insert(key);
    }
    BrowserEntry entry;
    entry.view = pending.view;
    entry.browser = std::move(browser);
    entry.applied_width = 0;
    entry.applied_height = 0;
    entry.applied_scale = 1.0f;
    engine.browsers[key] = std::move(entry);
  }
}

void drop_closed_views(Engine& engine) {
  std::vector<uint64_t> closed;
  for (auto& [key, entry] : engine.browsers)
    if (is_auxiliary_key(key) && entry.view && entry.view->closed.load()) closed.push_back(key);
  for (uint64_t key : closed) {
    engine.browsers.erase(key);
    std::lock_guard lock(engine.shared->frames_mutex);
    engine.shared->fresh_frames.erase(key);
  }
  std::erase_if(engine.pending_devtools, [](const auto& item) { return item.second.view->closed.load(); });
}

int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// Draws the visible pop-up widget over the lent frame, keeping in the
// entry what it covered so that giving the frame back restores it.
void draw_popup_over(BrowserEntry& entry, float scale, ReadBackFrame& out) {
  entry.beneath_popup.width = entry.beneath_popup.height = 0;
  std::lock_guard lock(entry.view->popup_mutex);
  const PopupWidget& popup = entry.view->popup;
  if (!popup.visible || popup.width <= 0 || popup.height <= 0) return;
  const int64_t corner_x = int64_t(float(popup.rect_x) * scale);
  const int64_t corner_y = int64_t(float(popup.rect_y) * scale);
  const size_t popup_width = size_t(popup.width);
  const size_t popup_rows = std::min(size_t(popup.height), popup.pixels.size() / (popup_width * 4));
  // Only the columns and rows that land inside the frame.
  const int64_t first = std::max<int64_t>(0, -corner_x);
  const int64_t last = std::min<int64_t>(int64_t(popup_width), int64_t(out.width) - corner_x);
  const int64_t top = std::max<int64_t>(0, -corner_y);
  const int64_t bottom = std::min<int64_t>(int64_t(popup_rows), int64_t(out.height) - corner_y);
  if (first >= last || top >= bottom) return;
  const size_t row_bytes = size_t(last - first) * 4;
  CoveredPixels& covered = entry.beneath_popup;
  covered.x = size_t(corner_x + first);
  covered.y = size_t(corner_y + top);
  covered.width = size_t(last - first);
  covered.height = size_t(bottom - top);
  covered.pixels.resize(row_bytes * covered.height);
  for (int64_t k = top; k < bottom; ++k) {
    uint8_t* at = out.pixels.data() + (size_t(corner_y + k) * out.width + covered.x) * 4;
    std::memcpy(covered.pixels.data() + size_t(k - top) * row_bytes, at, row_bytes);
    std::memcpy(at, popup.pixels.data() + (size_t(k) * popup_width + size_t(first)) * 4, row_bytes);
  }
}

void add_covered(ReadBackFrame& out, const CoveredPixels& covered) {
  if (covered.width == 0 || covered.height == 0) return;
  const uint64_t x0 = std::min<uint64_t>(covered.x, out.width), y0 = std::min<uint64_t>(covered.y, out.height);
  const uint64_t x1 = std::min<uint64_t>(covered.x + covered.width, out.width);
  const uint64_t y1 = std::min<uint64_t>(covered.y + covered.height, out.height);
  if (x1 <= x0 || y1 <= y0) return;
  FrameRect& c = out.changed;
  if (c.width == 0 || c.height == 0) {
    c = FrameRect{x0, y0, x1 - x0, y1 - y0};
    return;
  }
  const uint64_t cx1 = std::max(c.x + c.width, x1), cy1 = std::max(c.y + c.height, y1);
  c.x = std::min(c.x, x0), c.y = std::min(c.y, y0);
  c.width = cx1 - c.x, c.height = cy1 - c.y;
}

// A background tab's picture is a whole page area (5 MB at 1440x900), kept
// only so that the tab shows at once when it comes back; thirty of them
// would weigh more than the rest of the process. Past the few tabs shown
// last, each gives its picture back (a pop-up window or the extension
// popup is never hidden and keeps its own). A tab is counted from when it
// is shown, before its page has a browser (a new tab shows its own page
// first, the address typed comes after).
void keep_recent_pictures(Engine& engine, uint64_t shown) {
  std::erase(engine.shown_order, shown);
  engine.shown_order.push_back(shown);
  if (engine.shown_order.size() <= kKeptBackgroundPictures + 1) return;
  const size_t past = engine.shown_order.size() - kKeptBackgroundPictures - 1;
  bool released = false;
  for (size_t i = 0; i < past; ++i)
    for (auto& [key, entry] : engine.browsers) {
      if (base_id(key) != engine.shown_order[i] || (key & (kPopupWindowBit | kExtensionPopupKey)) != 0) continue;
      std::lock_guard lock(entry.view->frame_mutex);
      ViewFrame& frame = entry.view->frame;
      // Lent only between a frame's read-back and its give-back, never here.
      if (frame.lent || frame.pixels.capacity() == 0) continue;
      std::vector<uint8_t>().swap(frame.pixels);
      frame.width = frame.height = 0;
      frame.painted = PaintedPart{};
      released = true;
    }
  engine.shown_order.erase(engine.shown_order.begin(), engine.shown_order.begin() + std::ptrdiff_t(past));
  // Pictures freed amid the heap stay resident until trimmed (the
  // allocator hands back only the top of its heap by itself).
  if (released) malloc_trim(0);
}

}  // namespace

void engine_tick(Engine& engine) {
  if (!engine.shared) return;
  ActivityGuard activity = begin_activity(engine.shared->log, "engine-events");
  cef_do_message_loop_work();
  // Open browsers tell of a Chromium that died; with none open only the
  // layer knows.
  if (const char* gone = kelvarin_cef_engine_gone()) report_engine_stopped(*engine.shared, gone);
  run_deferred_loads(engine);
  hand_on_downloads(engine);
  create_found_devtools_views(engine);
  adopt_created_devtools_views(engine);
  drop_closed_views(engine);
}

bool read_back_frame_into(Engine& engine, uint64_t key, uint32_t width, uint32_t height, float pixels_per_point,
                          ReadBackFrame& out) {
  if (!engine.shared) return false;
  ActivityGuard activity = begin_activity(engine.shared->log, "render-readback");
  if (is_tab_crashed(engine, key)) return false;
  auto it = engine.browsers.find(key);
  if (it == engine.browsers.end()) return false;
  BrowserEntry& entry = it->second;

  const float scale = std::isnan(pixels_per_point) ? 0.5f : std::max(pixels_per_point, 0.5f);
  const uint32_t pixel_width = std::clamp<uint32_t>(width, 1, 3840);
  const uint32_t pixel_height = std::clamp<uint32_t>(height, 1, 2160);
  const int32_t view_width = round_to_i32(double(pixel_width) / scale);
  const int32_t view_height = round_to_i32(double(pixel_height) / scale);
  if (view_width != entry.applied_width || view_height != entry.applied_height || scale != entry.applied_scale) {
    const bool scale_changed = scale != entry.applied_scale;
    entry.applied_width = view_width;
    entry.applied_height = view_height;
    entry.applied_scale = scale;
    {
      std::lock_guard lock(entry.view->geometry_mutex);
      entry.view->view_width = std::max(view_width, 1);
      entry.view->view_height = std::max(view_height, 1);
      entry.view->scale = scale;
    }
    if (auto host = host_of(entry.browser)) {
      if (scale_changed && host->notify_screen_info_changed) host->notify_screen_info_changed(host.get());
      if (host->was_resized) host->was_resized(host.get());
    }
  }

  bool fresh = false;
  {
    std::lock_guard lock(engine.shared->frames_mutex);
    fresh = engine.shared->fresh_frames.erase(key) != 0;
  }
  if (!fresh) {
    ++engine.skipped_frame_copies;
    return false;
  }

  {
    std::lock_guard lock(entry.view->frame_mutex);
    ViewFrame& frame = entry.view->frame;
    // Lent and not given back: the reader has the pixels, not the view.
    if (frame.lent || frame.width <= 0 || frame.height <= 0) return false;
    const size_t bytes = size_t(frame.width) * size_t(frame.height) * 4;
    if (frame.pixels.size() < bytes) return false;
    // No copy: the frame is RGBA already and changes places with the
    // reader's buffer, which the next paint writes over.
    std::swap(frame.pixels, out.pixels);
    frame.lent = true;
    out.width = uint64_t(frame.width);
    out.height = uint64_t(frame.height);
    const PaintedPart& p = frame.painted;
    if (p.whole) {
      out.changed = FrameRect{0, 0, out.width, out.height};
    } else if (p.x1 > p.x0 && p.y1 > p.y0) {
      out.changed = FrameRect{uint64_t(p.x0), uint64_t(p.y0), uint64_t(p.x1 - p.x0), uint64_t(p.y1 - p.y0)};
    } else {
      out.changed = FrameRect{};
    }
    frame.painted = PaintedPart{0, 0, 0, 0, false};
  }
  draw_popup_over(entry, scale, out);
  // The widget's pixels, where it is now and where it was, change too.
  add_covered(out, entry.beneath_popup);
  add_covered(out, entry.popup_before);
  entry.popup_before.x = entry.beneath_popup.x, entry.popup_before.y = entry.beneath_popup.y;
  entry.popup_before.width = entry.beneath_popup.width, entry.popup_before.height = entry.beneath_popup.height;
  ++engine.rendered_frames;
  return true;
}

void give_back_frame(Engine& engine, uint64_t key, ReadBackFrame& lent) {
  auto it = engine.browsers.find(key);
  if (it == engine.browsers.end()) return;
  BrowserEntry& entry = it->second;
  CoveredPixels& covered = entry.beneath_popup;
  const size_t row_bytes = covered.width * 4;
  if (row_bytes && covered.height &&
      lent.pixels.size() >= ((covered.y + covered.height - 1) * lent.width + covered.x + covered.width) * 4) {
    for (size_t k = 0; k < covered.height; ++k)
      std::memcpy(lent.pixels.data() + ((covered.y + k) * lent.width + covered.x) * 4,
                  covered.pixels.data() + k * row_bytes, row_bytes);
  }
  entry.beneath_popup.width = entry.beneath_popup.height = 0;
  std::lock_guard lock(entry.view->frame_mutex);
  // Painted since: the view holds the newer frame, the reader keeps the old bytes.
  if (!entry.view->frame.lent) return;
  std::swap(entry.view->frame.pixels, lent.pixels);
  entry.view->frame.lent = false;
}

std::optional<ReadBackFrame> read_back_frame(Engine& engine, uint64_t key, uint32_t width, uint32_t height,
                                             float pixels_per_point) {
  ReadBackFrame lent;
  if (!read_back_frame_into(engine, key, width, height, pixels_per_point, lent)) return std::nullopt;
  // A frame of its own for the caller to keep: the view keeps its pixels.
  ReadBackFrame copy{lent.pixels, lent.width, lent.height, lent.changed};
  give_back_frame(engine, key, lent);
  return copy;
}

void set_active_tab(Engine& engine, uint64_t tab) {
  if (!engine.shared || engine.active_tab == tab) return;
  engine.active_tab = tab;
  {
    std::lock_guard lock(engine.shared->frames_mutex);
    engine.shared->fresh_frames.insert(tab);
  }
  for (auto& [key, entry] : engine.browsers) {
    auto host = host_of(entry.browser);
    if (!host) continue;
    const bool never_hidden = (key & (kPopupWindowBit | kExtensionPopupKey)) != 0;
    if (host->was_hidden) host->was_hidden(host.get(), !never_hidden && base_id(key) != tab ? 1 : 0);
    if (host->set_focus) host->set_focus(host.get(), key == tab ? 1 : 0);
  }
  keep_recent_pictures(engine, tab);
}

}  // namespace kelvarin::engine
