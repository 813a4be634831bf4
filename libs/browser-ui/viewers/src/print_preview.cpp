// The print preview: the paper at scale with its margins, the page picture
// placed as the job places it (fitted and turned, or at actual size), the
// page stepper under it, the header's badge, and the link that keeps the
// worker rendering the page the user looks at.

#include "kelvarin/ui/viewers/print_preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kelvarin/ui/foundation/gradient_disc.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/textures.h"

namespace kelvarin::ui {
namespace {

// Millimetres in a point, 25.4 / 72.
constexpr float kMmPerPoint = 0.35277778f;
// Nearly transparent, so that page content reaching into the margins can still be seen through it.
constexpr ImU32 kMarginTint = IM_COL32(98, 52, 210, 26);
constexpr ImU32 kMarginLine = IM_COL32(98, 52, 210, 255);
constexpr ImU32 kLabelGrey = IM_COL32(140, 140, 140, 255);

}  // namespace

// Works in millimetres from the paper's top-left corner. Absent settings or capabilities are
// replaced by default ones, and an absent scale by 0, the value the form stores for "Fit to
// paper".
PreviewGeometry preview_geometry(const PreviewChoice& c) {
  const print::PrintSettings defaults;
  const print::PrinterCaps no_caps{};
  const print::PaperArea area = print::paper_area(c.settings ? *c.settings : defaults, c.caps ? *c.caps : no_caps);
  // A4 as 595 by 842 points, used until the page's own size is known: 595 × 0.35277778 is 209.90.
  float page_w = 209.90277f, page_h = 297.03888f;
  if (c.page_points) {
    page_w = c.page_points->first * kMmPerPoint;
    page_h = c.page_points->second * kMmPerPoint;
  }
  const print::Placement placed = print::place_page(page_w, page_h, area, c.settings ? c.settings->scale : 0);
  PreviewGeometry g;
  g.paper_width = area.paper_w;
  g.paper_height = area.paper_h;
  g.printable = {area.left, area.top, area.area_w(), area.area_h()};
  g.content = {placed.x_mm, placed.y_mm, placed.width_mm, placed.height_mm};
  g.turned = placed.turned;
  return g;
}

// Returns the paper's top-left corner and the screen units per millimetre, keeping at least 12
// free on every side. A 324 by 321 box with 210 by 297 paper gives min(300 / 210, 297 / 297) = 1
// and a corner 57 right and 12 down. A box under 24 in either direction gives scale 0. Both paper
// sides divide, so they must not be zero.
std::pair<ImVec2, float> paper_on_screen(ImVec2 box_min, ImVec2 box_max, float paper_w, float paper_h) {
  const float bw = box_max.x - box_min.x, bh = box_max.y - box_min.y;
  const float k = std::max(0.0f, std::min((bw - 24) / paper_w, (bh - 24) / paper_h));
  return {ImVec2(box_min.x + (bw - paper_w * k) / 2, box_min.y + (bh - paper_h * k) / 2), k};
}

// The escaped bytes are the UTF-8 multiplication sign. Sides are rounded to whole millimetres, so
// 209.9 by 297.04 reads 210 × 297 mm.
std::string paper_label(float width_mm, float height_mm) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f \xC3\x97 %.0f mm", width_mm, height_mm);
  return buf;
}

// Renders at one and a half times the screen's density, up to 3: 1.25 gives 1.875, and from 2
// upwards it stays 3.
float preview_render_scale(float pixels_per_point) { return std::min(pixels_per_point * 1.5f, 3.0f); }

// Only the sign of `step` counts, so the move is one page at most. The ends hold instead of
// wrapping, and comparing requested + 1 avoids the unsigned wrap that page_count - 1 would have
// for no pages.
std::size_t step_preview_page(std::size_t requested, int step, std::size_t page_count) {
  if (step < 0 && requested > 0) return requested - 1;
  if (step > 0 && requested + 1 < page_count) return requested + 1;
  return requested;
}

// Takes in all waiting replies first and then decides whether to ask for a page, so the decision
// rests on the newest state. pending_render keeps later passes from sending the same request again
// while its answer is awaited.
void pump_print_preview(PrintPreviewLink& link, std::vector<std::pair<float, float>>& page_sizes,
                        std::size_t requested_page, float pixels_per_point, std::vector<ImTextureID>& to_free) {
  std::optional<pdf::PdfReply> reply;
  while (link.replies.try_receive(reply) == pdf::TryReceive::Value) {
    if (auto* opened = std::get_if<pdf::DocumentOpened>(&*reply)) {
      page_sizes.clear();
      for (const pdf::PageSize& size : opened->page_sizes) page_sizes.emplace_back(size.width, size.height);
    } else if (auto* image = std::get_if<pdf::PageImage>(&*reply)) {
      link.pending_render.reset();
      const pdf::RenderedPage& page = image->image;
      // A picture whose pixels do not match its size is never uploaded.
      if (page.width == 0 || page.height == 0 || page.pixels.size() != page.width * page.height * 4) continue;
      ImTextureID texture = texture_store().create(
          "print-preview-" + std::to_string(page.page_index), static_cast<std::uint32_t>(page.width),
          static_cast<std::uint32_t>(page.height), page.pixels, PixelFormat::Rgba);
      if (!texture) continue;
      // The old texture is given up once the new one exists, so a failed upload leaves the
      // previous picture on show. The caller does the freeing.
      if (link.texture) to_free.push_back(link.texture);
      link.texture = texture;
      link.shown_page = page.page_index;
    } else if (auto* failed = std::get_if<pdf::WorkerError>(&*reply)) {
      link.error = failed->message;
    }
  }
  // Without page sizes the document has not been opened yet, and there is no page to ask for.
  if (page_sizes.empty() || link.pending_render == requested_page) return;
  if (link.texture && link.shown_page == requested_page) return;
  link.pending_render = requested_page;
  link.requests.send(pdf::RenderPage{requested_page, preview_render_scale(pixels_per_point)});
}

void print_dialog_badge() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(36, 36));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  paint_gradient_disc(draw, at, ImVec2(at.x + 36, at.y + 36), 0, 1);
  paint_icon(draw, ImVec2(at.x + 9, at.y + 9), ImVec2(at.x + 27, at.y + 27), IconKind::Download, kWhite);
  ImGui::SameLine(0, 6);
}

// Centres the row as if its content were 150 wide: a box of 450 gets a lead of 150. The back chip
// acts before the label is formatted, so the label already shows the new page. Pages count from 0
// inside and from 1 in the label, and no pages reads "1 / 1".
void preview_page_stepper(float box_width, std::size_t page_count, std::size_t& requested, const ThemeColors& palette) {
  ImGui::Dummy(ImVec2(std::max(0.0f, (box_width - 150) / 2), 1));
  ImGui::SameLine(0, 0);
  if (chip_button(palette, "\xE2\x80\xB9", ChipStyle::Theme)) requested = step_preview_page(requested, -1, page_count);
  ImGui::SameLine(0, 8);
  char label[48];
  std::snprintf(label, sizeof label, "%zu / %zu", requested + 1, page_count == 0 ? std::size_t{1} : page_count);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImFont* font = font_for_size(12.5f);
  const float px = toolkit_font_size(12.5f);
  const ImVec2 size = font ? font->CalcTextSizeA(px, FLT_MAX, 0, label) : ImVec2(40, px);
  ImGui::Dummy(ImVec2(size.x, 28));
  ImGui::GetWindowDrawList()->AddText(font, px, ImVec2(at.x, at.y + (28 - size.y) / 2), palette.text, label);
  ImGui::SameLine(0, 8);
  if (chip_button(palette, "\xE2\x80\xBA", ChipStyle::Theme)) requested = step_preview_page(requested, +1, page_count);
}

// Shows the worker's error if there is one, otherwise a waiting text until the first texture
// arrives, otherwise the page. The page is built up in layers: shadow, paper, picture, margin
// tint, printable outline and size label.
void print_preview_pane(const PreviewPaneInput& in) {
  ImGui::BeginGroup();
  const ImVec2 q0 = ImGui::GetCursorScreenPos();
  const ImVec2 q1(q0.x + in.width, q0.y + in.height);
  ImGui::Dummy(ImVec2(in.width, in.height));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(q0, q1, in.dark ? IM_COL32(30, 28, 40, 255) : IM_COL32(226, 226, 232, 255), 12);
  draw->AddRect(q0, q1, in.palette.line, 12, 0, 1);
  const ImVec2 centre((q0.x + q1.x) / 2, (q0.y + q1.y) / 2);
  ImFont* font = font_for_size(12);
  const float px = toolkit_font_size(12);
  auto centred = [&](const std::string& text) {
    const ImVec2 size = font ? font->CalcTextSizeA(px, FLT_MAX, in.width - 24, text.c_str()) : ImVec2(0, 0);
    draw->AddText(font, px, ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), kMutedText, text.c_str(), nullptr,
                  in.width - 24);
  };
  const std::size_t pages = in.page_sizes ? in.page_sizes->size() : 0;
  if (in.link && in.link->error) {
    centred(*in.link->error);
  } else if (!in.link || !in.link->texture) {
    centred("Preparing the preview\xE2\x80\xA6");
  } else {
    // The page the texture holds, not the one requested. Until the new picture arrives, the old
    // one keeps being drawn with its own page's size.
    const std::size_t shown = in.link->shown_page.value_or(0);
    PreviewChoice choice{in.settings, in.caps, {}};
    if (in.page_sizes && shown < pages) choice.page_points = (*in.page_sizes)[shown];
    const PreviewGeometry g = preview_geometry(choice);
    const auto [p0, k] = paper_on_screen(q0, q1, g.paper_width, g.paper_height);
    const ImVec2 p1(p0.x + g.paper_width * k, p0.y + g.paper_height * k);
    draw->AddRectFilled(ImVec2(p0.x - 1, p0.y + 1), ImVec2(p1.x + 1, p1.y + 3), IM_COL32(0, 0, 0, 50), 2);
    draw->AddRectFilled(p0, p1, kWhite, 1);
    const bool colour = in.save_as_pdf || !in.settings || in.settings->colour != 0;
    // The tint multiplies the picture's colours: white leaves them unchanged, and 200 dims them to
    // about 78 percent.
    const ImU32 tint = colour ? kWhite : IM_COL32(200, 200, 200, 255);
    const ImVec2 c0(p0.x + g.content.left * k, p0.y + g.content.top * k);
    const ImVec2 c1(c0.x + g.content.width * k, c0.y + g.content.height * k);
    // A page at actual size can be larger than the paper; the clip hides what would not land on
    // the sheet.
    draw->PushClipRect(p0, p1, true);
    // The content box is used as it is in both branches; just the texture corners differ. Turned,
    // the picture's bottom-left goes to the box's top-left and its top-left to the top-right, so
    // the page's top edge runs down the right side.
    if (g.turned) {
      // A quarter turn clockwise.
      draw->AddImageQuad(in.link->texture, c0, ImVec2(c1.x, c0.y), c1, ImVec2(c0.x, c1.y), ImVec2(0, 1), ImVec2(0, 0),
                         ImVec2(1, 0), ImVec2(1, 1), tint);
    } else {
      draw->AddImageQuad(in.link->texture, c0, ImVec2(c1.x, c0.y), c1, ImVec2(c0.x, c1.y), ImVec2(0, 0), ImVec2(1, 0),
                         ImVec2(1, 1), ImVec2(0, 1), tint);
    }
    draw->PopClipRect();
    const ImVec2 a0(p0.x + g.printable.left * k, p0.y + g.printable.top * k);
    const ImVec2 a1(a0.x + g.printable.width * k, a0.y + g.printable.height * k);
    draw->PushClipRect(p0, p1, true);
    // Top and bottom strips span the full width, and the side strips fill just the height between
    // them. Overlapping strips would add up their transparent tint and darken the corners.
    draw->AddRectFilled(p0, ImVec2(p1.x, a0.y), kMarginTint);
    draw->AddRectFilled(ImVec2(p0.x, a1.y), p1, kMarginTint);
    draw->AddRectFilled(ImVec2(p0.x, a0.y), ImVec2(a0.x, a1.y), kMarginTint);
    draw->AddRectFilled(ImVec2(a1.x, a0.y), ImVec2(p1.x, a1.y), kMarginTint);
    draw->AddRect(a0, a1, kMarginLine, 0, 0, 1);
    draw->PopClipRect();
    const std::string label = paper_label(g.paper_width, g.paper_height);
    ImFont* small = font_for_size(10);
    const float spx = toolkit_font_size(10);
    const ImVec2 size = small ? small->CalcTextSizeA(spx, FLT_MAX, 0, label.c_str()) : ImVec2(0, 0);
    draw->AddText(small, spx, ImVec2(p1.x - 4 - size.x, p1.y - 3 - size.y), kLabelGrey, label.c_str());
  }
  ImGui::Dummy(ImVec2(1, 6 - ImGui::GetStyle().ItemSpacing.y));
  // Gives the stepper an index to change when the caller has supplied none; the change is then
  // lost.
  std::size_t dummy = 0;
  preview_page_stepper(in.width, pages, in.requested_page ? *in.requested_page : dummy, in.palette);
  ImGui::EndGroup();
}

}  // namespace kelvarin::ui
