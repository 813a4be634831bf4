// Pixels, geometry, titles and addresses of windowless browsers: the render
// handler copies each painted picture into the tab's PageView (turned to
// RGBA on the way, so the read-back can lend it to the window as it is),
// the display handler turns title and address changes into events. All of
// it runs on the UI thread; each body takes one view lock at a time, never
// nested with EngineShared's new-frame mutex.

#include <algorithm>
#include <cstring>

#include "handler_bodies.h"
#include "kelvarin/base/text.h"
#include "kelvarin/engine/render_display.h"

namespace kelvarin::engine {
namespace {

constexpr size_t kTitleLimit = 256;  // code points
constexpr std::string_view kDockPrefix = "kelvarin-dock:";

void mark_fresh(const bodies::ViewData& data) {
  {
    std::lock_guard lock(data.shared->frames_mutex);
    data.shared->fresh_frames.insert(data.view->tab_id);
  }
  data.shared->request_repaint();
}

}  // namespace

void bgra_to_rgba(const uint8_t* from, uint8_t* to, size_t count) {
  // Whole pixels as words: the compiler turns this loop into vector shuffles.
  for (size_t i = 0; i < count; ++i) {
    uint32_t p;
    std::memcpy(&p, from + i * 4, 4);
    p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    std::memcpy(to + i * 4, &p, 4);
  }
}

std::string first_code_points(std::string_view text, size_t limit) {
  size_t pos = 0;
  for (size_t n = 0; n < limit && pos < text.size(); ++n) base::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

std::vector<std::string> hex_byte_list(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::vector<std::string> out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) out.push_back({kDigits[b >> 4], kDigits[b & 15]});
  return out;
}

namespace bodies {

int provide_screen_info(const ViewData& data, cef_screen_info_t* info) {
  if (!info) return 0;
  int32_t width, height;
  float scale;
  {
    std::lock_guard lock(data.view->geometry_mutex);
    width = data.view->view_width;
    height = data.view->view_height;
    scale = data.view->scale;
  }
  info->device_scale_factor = scale;
  info->rect = {0, 0, std::max(width, 1), std::max(height, 1)};
  info->available_rect = info->rect;
  return 1;
}

void show_popup_widget(const ViewData& data, bool show) {
  {
    std::lock_guard lock(data.view->popup_mutex);
    data.view->popup.visible = show;
  }
  mark_fresh(data);
}

void size_popup_widget(const ViewData& data, std::optional<cef_rect_t> rect) {
  if (!rect) return;
  std::lock_guard lock(data.view->popup_mutex);
  data.view->popup.rect_x = rect->x;
  data.view->popup.rect_y = rect->y;
  data.view->popup.rect_width = rect->width;
  data.view->popup.rect_height = rect->height;
}

// Adds a paint's dirty rectangles to what was painted since the last
// read-back; a paint of another size, or one that names none, is whole.
void add_painted(PaintedPart& part, const std::vector<cef_rect_t>* rects, bool resized, int width, int height) {
  if (resized || !rects || rects->empty()) {
    part.whole = true;
    return;
  }
  for (const cef_rect_t& r : *rects) {
    const int32_t x0 = std::clamp(r.x, 0, width), y0 = std::clamp(r.y, 0, height);
    const int32_t x1 = int32_t(std::clamp<int64_t>(int64_t(r.x) + r.width, 0, width));
    const int32_t y1 = int32_t(std::clamp<int64_t>(int64_t(r.y) + r.height, 0, height));
    if (x1 <= x0 || y1 <= y0) continue;
    if (part.x1 <= part.x0 || part.y1 <= part.y0) {
      part.x0 = x0, part.y0 = y0, part.x1 = x1, part.y1 = y1;
    } else {
      part.x0 = std::min(part.x0, x0), part.y0 = std::min(part.y0, y0);
      part.x1 = std::max(part.x1, x1), part.y1 = std::max(part.y1, y1);
    }
  }
}

void copy_paint_frame(const ViewData& data, cef_paint_element_type_t type, const std::vector<cef_rect_t>* rects,
                      const void* buffer, int width, int height) {
  if (!buffer || width < 1 || height < 1) return;
  const size_t bytes = size_t(width) * size_t(height) * 4;
  const auto* pixels = static_cast<const uint8_t*>(buffer);
  const size_t count = size_t(width) * size_t(height);
  if (type == PET_POPUP) {
    std::vector<uint8_t> copy(bytes);  // rare: a fresh buffer
    bgra_to_rgba(pixels, copy.data(), count);
    std::lock_guard lock(data.view->popup_mutex);
    data.view->popup.pixels = std::move(copy);
    data.view->popup.width = width;
    data.view->popup.height = height;
  } else {
    // Steady painting reuses the buffer: resize within capacity allocates
    // nothing. Turning the bytes costs what a plain copy costs (both are
    // bound by memory), and it is the only pass the frame gets before the
    // window's texture takes it. A frame lent out left the reader's buffer
    // here in exchange: that one is written whole, and the loan is over.
    // Otherwise the buffer holds the last picture, and only what this
    // paint names is turned: a typed letter changes a band, not the 5 MB
    // of a whole page, and the frame that shows it waits for this copy.
    std::lock_guard lock(data.view->frame_mutex);
    ViewFrame& frame = data.view->frame;
    const bool resized = frame.width != width || frame.height != height;
    const bool holds_last = !resized && !frame.lent && frame.pixels.size() == bytes;
    add_painted(frame.painted, rects, resized, width, height);
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(bytes);
    if (holds_last && rects && !rects->empty()) {
      for (const cef_rect_t& r : *rects) {
        const int32_t x0 = std::clamp(r.x, 0, width), y0 = std::clamp(r.y, 0, height);
        const int32_t x1 = int32_t(std::clamp<int64_t>(int64_t(r.x) + r.width, x0, width));
        const int32_t y1 = int32_t(std::clamp<int64_t>(int64_t(r.y) + r.height, y0, height));
        for (int32_t y = y0; y < y1; ++y) {
          const size_t at = (size_t(y) * size_t(width) + size_t(x0)) * 4;
          bgra_to_rgba(pixels + at, frame.pixels.data() + at, size_t(x1 - x0));
        }
      }
    } else {
      bgra_to_rgba(pixels, frame.pixels.data(), count);
    }
    frame.lent = false;
  }
  mark_fresh(data);
}

void report_title(const ViewData& data, const cef_string_t* title) {
  if (!title) return;
  push_engine_event(*data.shared,
                    TitleChanged{data.view->tab_id, first_code_points(cef_string_to_string(title), kTitleLimit)});
}

void report_address(const ViewData& data, cef_browser_t*, cef_frame_t* frame, const cef_string_t* url) {
  if (!frame || !url || !frame->is_main || !frame->is_main(frame)) return;
  auto parsed = base::parse_url(cef_string_to_string(url));
  // Our generated pages are data: addresses; the tab keeps showing the page it was for.
  if (!parsed || parsed->scheme() == "data") return;
  std::string text = parsed->href();
  set_page_address(*data.view, std::move(*parsed));
  push_engine_event(*data.shared, AddressChanged{data.view->tab_id, std::move(text)});
}

void report_devtools_dock(const ViewData& data, const cef_string_t* title) {
  const std::string text = cef_string_to_string(title);
  if (!text.starts_with(kDockPrefix)) return;
  push_engine_event(*data.shared,
                    DevToolsDockRequested{devtools_base_tab(data.view->tab_id), text.substr(kDockPrefix.size())});
}

}  // namespace bodies
}  // namespace kelvarin::engine
