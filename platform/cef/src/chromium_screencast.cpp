// Frame delivery: the pictures of a page. The screencast sends a picture
// whenever the page paints; screenshots fill in where it cannot (a new
// layout, a page that paints nothing, a sharper picture once a moving page
// is still), under the device metrics that zoom and the view's scale ask
// for. Pictures are decoded off the UI thread and painted in it.

#include <algorithm>
#include <cmath>

#include "chromium_browser.h"
#include "chromium_image.h"

namespace kelvarin::cef::chromium {

// Reader thread: one picture of the screencast; Chromium sends the next
// once this one is acknowledged.
void Core::screencast_frame(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session) {
  send("Page.screencastFrameAck", {{"sessionId", jget(params, "sessionId")}}, session);
  deliver_frame(tab, jstr(params, "data"), &jget(params, "metadata"));
}

void Core::query_view(const std::shared_ptr<Tab>& tab) {
  cef_rect_t rect{0, 0, 0, 0};
  cef_screen_info_t screen{};
  screen.size = sizeof screen;
  screen.device_scale_factor = 1;
  bool have_screen = false;
  with_handler<&cef_client_t::get_render_handler>(tab, [&](cef_render_handler_t* h) {
    if (h->get_view_rect) h->get_view_rect(h, browser_arg(*tab), &rect);
    if (h->get_screen_info) have_screen = h->get_screen_info(h, browser_arg(*tab), &screen) != 0;
  });
  std::lock_guard lock(tab->mu);
  tab->view_w = std::max(1, rect.width);
  tab->view_h = std::max(1, rect.height);
  float scale = have_screen ? screen.device_scale_factor : 1.0f;
  tab->scale = std::isfinite(scale) && scale > 0.25f && scale <= 8.0f ? scale : 1.0f;
}

// Zoom has no protocol call of its own: it shrinks the CSS viewport and
// raises the device scale by the same factor, so the pixels stay put.
void Core::apply_metrics(const std::shared_ptr<Tab>& tab) {
  if (tab->column) {
    // A window of its own takes the view's size (or Chromium's least);
    // the override holds the page to the view and folds in zoom and scale.
    Json params;
    int device_w, device_h;
    {
      std::lock_guard lock(tab->mu);
      // A pop-up's bars are measured first, from its own height.
      if (tab->chrome < 0) return;
      double factor = std::pow(1.2, tab->zoom_level);
      device_w = std::max(1, static_cast<int>(std::lround(tab->view_w * tab->scale)));
      device_h = std::max(1, static_cast<int>(std::lround(tab->view_h * tab->scale)));
      int w = std::max(1, static_cast<int>(std::lround(tab->view_w / factor)));
      int h = std::max(1, static_cast<int>(std::lround(tab->view_h / factor)));
      // The window itself is at scale 1: "scale" draws the page's device
      // pixels one to one into it.
      params = {{"width", w},
                {"height", h},
                {"deviceScaleFactor", tab->scale * factor},
                {"mobile", false},
                {"screenWidth", w},
                {"screenHeight", h},
                {"scale", tab->scale * factor},
                {"dontSetVisibleSize", true}};
    }
    place_window(tab, device_w, device_h);
    send("Emulation.setDeviceMetricsOverride", std::move(params), tab->session_id);
    return;
  }
  Json params;
  {
    std::lock_guard lock(tab->mu);
    double factor = std::pow(1.2, tab->zoom_level);
    int w = std::max(1, static_cast<int>(std::lround(tab->view_w / factor)));
    int h = std::max(1, static_cast<int>(std::lround(tab->view_h / factor)));
    params = {{"width", w},      {"height", h},      {"deviceScaleFactor", tab->scale * factor},
              {"mobile", false}, {"screenWidth", w}, {"screenHeight", h}};
  }
  post_metrics(tab, std::move(params));
}

// Any thread.
void Core::post_metrics(const std::shared_ptr<Tab>& tab, Json params) {
  {
    std::lock_guard lock(tab->mu);
    if (tab->shot_busy) {
      // Sent when the screenshot is back; a newer change replaces it.
      tab->metrics_waiting = std::move(params);
      return;
    }
  }
  send_metrics(tab, std::move(params));
}

// Any thread. The new layout comes some frames after the reply, and a page
// that does not change paints nothing new: screenshots are taken until one
// (or a screencast frame) shows the new size.
void Core::send_metrics(const std::shared_ptr<Tab>& tab, Json params) {
  {
    std::lock_guard lock(tab->mu);
    tab->css_w = static_cast<int>(jnum(params, "width"));
    tab->css_h = static_cast<int>(jnum(params, "height"));
    tab->css_dsf = jnum(params, "deviceScaleFactor");
    tab->layout_shots = 40;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  send("Emulation.setDeviceMetricsOverride", std::move(params), tab->session_id, [weak, tab](const Json&) {
    if (auto c = weak.lock()) c->capture(tab);
  });
}

// The screencast never scales frames up, so its limit is the largest view;
// it keeps running across resizes and stale frames are told by their layout.
void Core::start_screencast(const std::shared_ptr<Tab>& tab) {
  {
    std::lock_guard lock(tab->mu);
    if (tab->hidden || tab->closed) return;
    tab->screencast = true;
  }
  if (tab->shared) return shared_visibility(tab);
  if (tab->column) {
    window_frames->pause(tab->column, false);
    return;
  }
  Json p = {{"format", frame_format}, {"maxWidth", 3840}, {"maxHeight", 2160}, {"everyNthFrame", 1}};
  if (frame_format == "jpeg") p["quality"] = frame_quality;
  // Asked while the page swaps documents, the cast is refused ("Not attached
  // to an active page"); it is asked again once the new document is in.
  std::weak_ptr<Core> weak = weak_from_this();
  send("Page.startScreencast", p, tab->session_id, [weak, tab](const Json& reply) {
    bool again;
    {
      std::lock_guard lock(tab->mu);
      tab->cast_retry = reply.contains("error") && tab->screencast;
      again = tab->cast_retry && ++tab->cast_attempts < 40;
      if (!reply.contains("error")) tab->cast_attempts = 0;
    }
    if (again)
      if (auto c = weak.lock())
        c->after(std::chrono::milliseconds(2), [weak, tab] {
          if (auto c = weak.lock()) c->start_screencast(tab);
        });
  });
}

void Core::stop_screencast(const std::shared_ptr<Tab>& tab) {
  {
    std::lock_guard lock(tab->mu);
    tab->screencast = false;
  }
  if (tab->shared) return shared_visibility(tab);
  if (tab->column) {
    window_frames->pause(tab->column, true);
    return;
  }
  send("Page.stopScreencast", Json::object(), tab->session_id);
}

// Any thread. One screenshot at a time: two in flight would each put back
// the metrics the other had changed. One asked for while the page swaps
// documents may never be answered: after a while it counts as lost.
void Core::capture(const std::shared_ptr<Tab>& tab) {
  if (tab->column) {
    // The window's picture is always at hand: copy it once more.
    window_frames->refresh(tab->column);
    return;
  }
  uint64_t seq;
  {
    std::lock_guard lock(tab->mu);
    if (tab->hidden || tab->closed) return;
    if (tab->shot_busy) {
      tab->shot_again = true;
      return;
    }
    tab->shot_busy = true;
    seq = ++tab->shot_seq;
  }
  Json p = {{"format", frame_format}, {"optimizeForSpeed", true}};
  if (frame_format == "jpeg") p["quality"] = frame_quality;
  std::weak_ptr<Core> weak = weak_from_this();
  send("Page.captureScreenshot", p, tab->session_id, [weak, tab, seq](const Json& reply) {
    if (auto c = weak.lock()) c->shot_done(tab, reply, seq);
  });
  after(std::chrono::milliseconds(1500), [weak, tab, seq] {
    if (auto c = weak.lock()) c->shot_done(tab, Json(), seq);
  });
}

// Reader thread (or the lost-screenshot timer): what waited for the
// screenshot goes out.
void Core::shot_done(const std::shared_ptr<Tab>& tab, const Json& reply, uint64_t seq) {
  bool late;
  Json current;
  {
    std::lock_guard lock(tab->mu);
    late = !tab->shot_busy || seq != tab->shot_seq;
    if (late && !reply.is_null() && tab->css_w > 0)
      current = {{"width", tab->css_w}, {"height", tab->css_h},      {"deviceScaleFactor", tab->css_dsf},
                 {"mobile", false},     {"screenWidth", tab->css_w}, {"screenHeight", tab->css_h}};
  }
  if (late) {
    // Given up on, it still put back the metrics of its start.
    if (!current.is_null()) post_metrics(tab, std::move(current));
    return;
  }
  if (reply.contains("result")) deliver_frame(tab, jstr(jget(reply, "result"), "data"), nullptr);
  std::optional<Json> metrics;
  bool again, retry;
  {
    std::lock_guard lock(tab->mu);
    tab->shot_busy = false;
    metrics = std::move(tab->metrics_waiting);
    tab->metrics_waiting.reset();
    again = tab->shot_again;
    tab->shot_again = false;
    retry = !again && !tab->hidden && !tab->closed && tab->layout_shots > 0;
    if (retry) tab->layout_shots--;
  }
  if (metrics) {
    send_metrics(tab, std::move(*metrics));  // its reply asks for the next screenshot
  } else if (again) {
    capture(tab);
  } else if (retry) {
    std::weak_ptr<Core> weak = weak_from_this();
    after(std::chrono::milliseconds(50), [weak, tab] {
      if (auto c = weak.lock()) c->capture(tab);
    });
  }
}

// Reader thread: decodes, keeps only the newest frame, lets the UI paint it.
// A screencast frame names the CSS viewport it shows; a screenshot has the
// device size of the layout it caught. Frames of any other layout are stale.
void Core::deliver_frame(const std::shared_ptr<Tab>& tab, const std::string& base64, const Json* metadata) {
  uint64_t hash = metadata ? std::hash<std::string>{}(base64) : 0;
  if (metadata) {
    // The same picture again (a screenshot makes the cast repeat itself).
    std::lock_guard lock(tab->mu);
    if (hash == tab->cast_hash) return;
  }
  // Decoded on the work thread, judged by the layout that held when it came.
  int css_w, css_h;
  double css_dsf;
  uint64_t seq;
  {
    std::lock_guard lock(tab->mu);
    css_w = tab->css_w;
    css_h = tab->css_h;
    css_dsf = tab->css_dsf;
    seq = ++tab->frames_queued;
  }
  std::optional<Json> meta;
  if (metadata) meta = *metadata;
  std::weak_ptr<Core> weak = weak_from_this();
  post_work([weak, tab, base64, meta, css_w, css_h, css_dsf, seq, hash] {
    if (auto c = weak.lock()) c->decode_frame(tab, base64, meta ? &*meta : nullptr, css_w, css_h, css_dsf, seq, hash);
  });
}

// Work thread: decodes, keeps only the newest frame, lets the UI paint it.
// A frame that a newer one follows in the queue is skipped.
void Core::decode_frame(const std::shared_ptr<Tab>& tab, const std::string& base64, const Json* metadata, int css_w,
                        int css_h, double css_dsf, uint64_t seq, uint64_t hash) {
  {
    std::lock_guard lock(tab->mu);
    if (seq != tab->frames_queued) return;
  }
  auto bytes = decode_base64(base64);
  if (!bytes) return;
  auto image = decode_image(bytes->data(), bytes->size());
  if (!image) return;
  bool queued, sharpen = false;
  uint64_t count = 0;
  {
    std::lock_guard lock(tab->mu);
    if (tab->closed || tab->hidden) return;
    if (css_w > 0) {
      bool current;
      if (metadata)
        current = std::abs(jnum(*metadata, "deviceWidth") - css_w) <= 1 &&
                  std::abs(jnum(*metadata, "deviceHeight") - css_h) <= 1;
      else
        current = std::abs(image->width - css_w * css_dsf) <= 2 && std::abs(image->height - css_h * css_dsf) <= 2;
      if (!current) return;
    }
    int device_w = static_cast<int>(std::lround(tab->view_w * tab->scale));
    // The cast sends CSS pixels: above scale 1 (or zoomed in) its pictures
    // are coarser than the view, and a screenshot follows once the page is
    // quiet.
    bool coarse = image->width + 2 < device_w;
    if (!fit_image(*image, device_w, static_cast<int>(std::lround(tab->view_h * tab->scale)))) return;
    if (metadata) {
      tab->cast_hash = hash;
      count = ++tab->cast_count;
      sharpen = coarse && !tab->sharp_timer;
      if (sharpen) tab->sharp_timer = true;
    } else if (tab->css_w + 2 >= device_w) {
      // Where the cast is as sharp as a screenshot, its next picture is
      // painted even when it repeats the last one.
      tab->cast_hash = 0;
    }
    tab->layout_shots = 0;
    queued = tab->pending_frame.has_value();
    tab->pending_frame = Frame{image->width, image->height, std::move(image->pixels), {}, ChangedBox{}};
    tab->frames_since_commit++;
  }
  if (sharpen) sharpen_when_still(tab, count);
  if (!queued) paint_pending(tab);
}

// Any thread: once the cast has sent no new picture for 150 ms, a
// screenshot replaces its coarse last one.
void Core::sharpen_when_still(const std::shared_ptr<Tab>& tab, uint64_t count) {
  std::weak_ptr<Core> weak = weak_from_this();
  after(std::chrono::milliseconds(150), [weak, tab, count] {
    auto c = weak.lock();
    if (!c) return;
    uint64_t now;
    {
      std::lock_guard lock(tab->mu);
      now = tab->cast_count;
      if (now == count || tab->closed) tab->sharp_timer = false;
    }
    if (now != count && !tab->closed)
      c->sharpen_when_still(tab, now);
    else
      c->capture(tab);
  });
}

}  // namespace kelvarin::cef::chromium
