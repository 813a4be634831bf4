/*
 * Draws a PDF as one scrolling column of pages and keeps textures only for the pages around the
 * view. draw_pdf_pages settles the zoom and its scale key, then pdf_pages_view walks the rows,
 * paints those near the viewport and asks the worker for renders that are absent or of another
 * scale. The rows it collects then decide the current page and which textures are dropped. Dropped
 * textures are handed to the caller's list, not destroyed here.
 */
#include "kelvarin/ui/viewers/viewers_page_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvarin/ui/foundation/style.h"

namespace kelvarin::ui {

namespace {

constexpr ImU32 kPageShadow = IM_COL32(0, 0, 0, 60);
constexpr ImU32 kCurrentHit = IM_COL32(255, 140, 0, 110);
constexpr ImU32 kOtherHit = IM_COL32(255, 220, 0, 90);

struct PagesFrame {
  float zoom;
  float render_scale;
  std::int32_t key;
  std::optional<std::size_t> jump;
  std::vector<std::size_t> visible;
  std::vector<std::size_t> near;  // painted rows, visible or within the margin
};

bool overlaps(float a0, float a1, float b0, float b1) { return a0 <= b1 && b0 <= a1; }

// A page has at most one entry in s.pending, even when its key is of an older zoom. The view calls
// this on each frame for a painted page without a current texture, so a request skipped here is
// tried again on a later frame.
void request_render(PdfViewerState& s, std::size_t page, const PagesFrame& f) {
  for (const auto& [p, key] : s.pending) {
    if (p == page) return;
  }
  if (s.pending.size() >= kMaxPendingRenders || !s.worker) return;
  s.pending.insert({page, f.key});
  s.worker->requests.send(pdf::RenderPage{page, f.render_scale});  // a worker that ended drops it
}

void pdf_pages_view(PdfViewerState& s, PagesFrame& f) {
  ImGui::Dummy(ImVec2(1, 10));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImVec2 clip_min = draw->GetClipRectMin(), clip_max = draw->GetClipRectMax();
  const float view_height = ImGui::GetWindowHeight();
  const float width = ImGui::GetContentRegionAvail().x;
  // s.hit_index counts hits over the whole document, so the hits of earlier pages are subtracted.
  // With 3 hits on page 0 and 2 on page 1, hit_index 4 is rectangle 4 - 3 = 1 of page 1.
  std::size_t hits_before = 0;
  auto hit_list = s.hits.begin();

  for (std::size_t i = 0; i < s.page_sizes.size(); ++i) {
    const pdf::PageSize size = s.page_sizes[i];
    const float local_top = ImGui::GetCursorPosY();
    ImVec2 row = ImGui::GetCursorScreenPos();
    const float page_w = f.zoom * size.width, page_h = f.zoom * size.height;
    ImGui::Dummy(ImVec2(width, page_h + 14));
    ImVec2 page_min(row.x + (width - page_w) / 2, row.y);
    ImVec2 page_max(page_min.x + page_w, page_min.y + page_h);

    // The iterator only moves forward, so s.hits must be sorted by page. This runs before the
    // off-screen test below because skipped pages still count towards hits_before.
    const pdf::PageHits* page_hits = nullptr;
    while (hit_list != s.hits.end() && hit_list->page < i) hits_before += (hit_list++)->rects.size();
    if (hit_list != s.hits.end() && hit_list->page == i) page_hits = &*hit_list;

    if (f.jump == i) ImGui::SetScrollY(local_top);
    if (s.scroll_target && s.scroll_target->first == i && page_hits && s.hit_index >= hits_before &&
        s.hit_index < hits_before + page_hits->rects.size()) {
      const pdf::PageRect& r = page_hits->rects[s.hit_index - hits_before];
      // For a hit from 100 to 120 at zoom 2, top is 39 and bottom 401. Their mean, 220, is the
      // hit's middle, which goes to the middle of the view.
      float top = r.top * f.zoom - 1 - 160, bottom = r.bottom * f.zoom + 1 + 160;
      ImGui::SetScrollY(local_top + (top + bottom) / 2 - view_height / 2);
      s.scroll_target.reset();
    }

    const float row_bottom = row.y + page_h + 14;
    if (!overlaps(row.y, row_bottom, clip_min.y - kRenderMargin, clip_max.y + kRenderMargin)) continue;
    if (overlaps(row.y, row_bottom, clip_min.y, clip_max.y)) f.visible.push_back(i);
    f.near.push_back(i);

    draw->AddRectFilled(ImVec2(page_min.x - 1, page_min.y + 1), ImVec2(page_max.x + 1, page_max.y + 3), kPageShadow, 2);
    draw->AddRectFilled(page_min, page_max, IM_COL32(255, 255, 255, 255), 1);
    auto texture = s.textures.find(i);
    // A texture of another scale is still drawn, stretched to the page, until the new render
    // replaces it.
    bool current = texture != s.textures.end() && texture->second.scale_key == f.key;
    if (texture != s.textures.end() && texture->second.texture) {
      draw->AddImage(texture->second.texture, page_min, page_max);
    }
    if (!current) request_render(s, i, f);

    if (page_hits) {
      for (std::size_t k = 0; k < page_hits->rects.size(); ++k) {
        const pdf::PageRect& r = page_hits->rects[k];
        ImVec2 a(page_min.x + r.left * f.zoom - 1, page_min.y + r.top * f.zoom - 1);
        ImVec2 b(page_min.x + r.right * f.zoom + 1, page_min.y + r.bottom * f.zoom + 1);
        draw->AddRectFilled(a, b, hits_before + k == s.hit_index ? kCurrentHit : kOtherHit, 2);
      }
    }
  }
  ImGui::Dummy(ImVec2(1, 10));
}

}  // namespace

float fit_width_zoom(float area_width, float first_page_width) {
  // An area 668 wide and a page 612 wide give 612 / 612 = 1.0. An area under 56 turns negative and
  // ends at 0.25.
  return std::clamp((area_width - 56) / std::max(first_page_width, 1.0f), 0.25f, 5.0f);
}

std::int32_t scale_key(float render_scale) {
  double key = std::round(static_cast<double>(render_scale) * 100.0);
  // Converting NaN or an out-of-range double to an integer is undefined, hence this test and the
  // clamp.
  if (std::isnan(key)) return 0;
  return static_cast<std::int32_t>(std::clamp(key, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// The list must not be empty. With an even count the later middle one wins: {3, 4, 5, 6} gives 5.
std::size_t middle_page(const std::vector<std::size_t>& visible) { return visible[visible.size() / 2]; }

std::set<std::size_t> kept_pages(const std::vector<std::size_t>& visible, const std::vector<std::size_t>& near) {
  std::set<std::size_t> kept(near.begin(), near.end());
  for (std::size_t v : visible) {
    // The test on v keeps the unsigned subtraction from wrapping on pages 0 and 1. Numbers past
    // the last page may enter the set; they match no texture.
    for (std::size_t p = v >= 2 ? v - 2 : 0; p <= v + 2; ++p) kept.insert(p);
  }
  return kept;
}

void draw_pdf_pages(PdfViewerState& s, std::vector<TextureToFree>& textures_to_free) {
  ImVec2 area = ImGui::GetContentRegionAvail();
  if (s.fit_width && !s.page_sizes.empty()) s.zoom = fit_width_zoom(area.x, s.page_sizes.front().width);
  // The exchange clears the jump request, so it scrolls once and leaves the user free to scroll
  // afterwards.
  PagesFrame f{s.zoom, pixels_per_point() * s.zoom, 0, std::exchange(s.jump_request, std::nullopt), {}, {}};
  f.key = scale_key(f.render_scale);

  ImGui::BeginChild("pdf-pages", area, false, ImGuiWindowFlags_NoBackground);
  pdf_pages_view(s, f);
  ImGui::EndChild();

  if (!f.visible.empty()) s.current_page = middle_page(f.visible);
  // Evicting a page the view still asks for would have it rendered again
  // every frame; the kept set holds every page it asks for.
  std::set<std::size_t> kept = kept_pages(f.visible, f.near);
  for (auto it = s.textures.begin(); it != s.textures.end();) {
    if (kept.contains(it->first)) {
      ++it;
      continue;
    }
    if (it->second.texture) textures_to_free.push_back({it->second.texture, &texture_store()});
    it = s.textures.erase(it);
  }
}

}  // namespace kelvarin::ui
