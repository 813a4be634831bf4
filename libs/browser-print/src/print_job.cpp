// One print job: pages rendered one at a time, placed, and streamed to the
// printing system as a PDF of pictures.

#include <algorithm>
#include <cmath>

#include "kelvarin/print/pdf_pages_writer.h"
#include "kelvarin/print/print_job.h"

namespace kelvarin::print {
namespace {
// 25.4 mm to the inch over 72 points to the inch, so an A4 width of 595.28 pt becomes 210 mm.
constexpr float kMmPerPoint = 0.35277778f;
// Least width and height of the printable area in millimetres. Margins wider than the paper would
// otherwise give a zero or negative size, and place_page scales by it.
constexpr float kMinArea = 10.0f;
// Upper limit for rendering, and also the resolution used when the printer reports none.
constexpr int kMaxDpi = 300;
}  // namespace

float PaperArea::area_w() const { return std::max(paper_w - left - right, kMinArea); }
float PaperArea::area_h() const { return std::max(paper_h - top - bottom, kMinArea); }

// The size is sorted into portrait before the orientation is applied, so orientation 1 gives
// landscape whichever way round the printer lists the sheet. With no matching paper at all,
// PaperArea keeps its initial size.
PaperArea paper_area(const PrintSettings& settings, const PrinterCaps& caps) {
  PaperArea area;
  const PaperSize* paper = nullptr;
  for (const auto& p : caps.papers)
    if (settings.paper && p.paper_code == *settings.paper) paper = &p;
  // A chosen code the printer does not list falls back to its default paper, just as no choice
  // does.
  if (!paper)
    for (const auto& p : caps.papers)
      if (p.paper_code == caps.default_paper_code) paper = &p;
  if (paper) {
    area.paper_w = std::min(paper->width_mm, paper->height_mm);
    area.paper_h = std::max(paper->width_mm, paper->height_mm);
  }
  if (settings.orientation == 1) std::swap(area.paper_w, area.paper_h);
  // Paper margins come in the order top, right, bottom, left, and so do custom ones. Any other
  // setting, or 0 without a known paper, keeps the margins PaperArea starts with.
  if (settings.margins == 0 && paper) {
    area.top = paper->margins_mm[0];
    area.right = paper->margins_mm[1];
    area.bottom = paper->margins_mm[2];
    area.left = paper->margins_mm[3];
  } else if (settings.margins == 2) {
    area.top = settings.custom_margins[0];
    area.right = settings.custom_margins[1];
    area.bottom = settings.custom_margins[2];
    area.left = settings.custom_margins[3];
  }
  return area;
}

Placement place_page(float w, float h, const PaperArea& area, std::uint8_t scale) {
  Placement out;
  // Actual size neither turns nor shrinks, and starts at the top margin. A page wider than the
  // area gets a negative x: 400 mm on a 190 mm area with a left margin of 10 gives 10 - 105 = -95,
  // cutting both sides equally.
  if (scale == 1) {
    out.width_mm = w;
    out.height_mm = h;
    out.y_mm = area.top;
  } else {
    bool paper_landscape = area.paper_w > area.paper_h;
    bool page_landscape = w > h;
    // Sides within 1 mm of each other count as square, so a 150 by 150.5 page stays upright on
    // landscape paper.
    out.turned = paper_landscape != page_landscape && std::fabs(w - h) > 1.0f;
    float pw = out.turned ? h : w, ph = out.turned ? w : h;
    float fx = area.area_w() / pw, fy = area.area_h() / ph;
    float factor;
    // A NaN side gives a NaN ratio, and std::min would then return whichever argument comes first.
    // The other side decides instead, or 1 when both are NaN.
    if (std::isnan(fx) && std::isnan(fy))
      factor = 1;
    else if (std::isnan(fx))
      factor = fy;
    else if (std::isnan(fy))
      factor = fx;
    else
      factor = std::min(fx, fy);
    // Pages shrink to fit but are not enlarged: 50 by 100 on bare A4 has a ratio of 2.97 and keeps
    // its size.
    factor = std::min(factor, 1.0f);
    out.width_mm = pw * factor;
    out.height_mm = ph * factor;
    out.y_mm = area.top + (area.area_h() - out.height_mm) / 2;
  }
  out.x_mm = area.left + (area.area_w() - out.width_mm) / 2;
  return out;
}

PagePicture turn_clockwise(const PagePicture& src) {
  PagePicture out{src.height, src.width, std::vector<std::uint8_t>(src.rgba.size())};
  for (std::uint32_t r = 0; r < src.height; ++r) {
    // The top row becomes the rightmost column: with two rows, row 0 lands in column 1 and row 1
    // in column 0.
    std::uint32_t dst_col = src.height - 1 - r;
    for (std::uint32_t c = 0; c < src.width; ++c) {
      const std::uint8_t* s = &src.rgba[(static_cast<std::size_t>(r) * src.width + c) * 4];
      std::uint8_t* d = &out.rgba[(static_cast<std::size_t>(c) * out.width + dst_col) * 4];
      std::copy(s, s + 4, d);
    }
  }
  return out;
}

// The weights add up to 100, so white stays 255 and pure red becomes 255 * 30 / 100 = 76. Alpha is
// left alone.
void make_grey(PagePicture& picture) {
  for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
    auto* p = &picture.rgba[i];
    auto grey = static_cast<std::uint8_t>((p[0] * 30 + p[1] * 59 + p[2] * 11) / 100);
    p[0] = p[1] = p[2] = grey;
  }
}

std::expected<void, std::string> print_pdf(PrintBackend& backend, const PageSourceOpener& open,
                                           std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                           const std::string& title, const PrintSettings& settings,
                                           const PrintJob& job) {
  PrinterCaps caps = backend.printer_capabilities(settings.printer);
  std::uint16_t wanted = std::clamp<std::uint16_t>(settings.copies == 0 ? 1 : settings.copies, 1, 999);
  // Either the printer makes the copies or the job repeats its pages, not both. With a limit of 3,
  // two copies give 2 and 1, while five give 1 and 5.
  int printer_copies = caps.max_copies >= wanted ? wanted : 1;
  int job_copies = caps.max_copies >= wanted ? 1 : wanted;

  if (!open) return std::unexpected(std::string("This PDF could not be opened (no reader)."));
  auto source = open(std::move(bytes));
  if (!source) return std::unexpected(source.error());
  // Reader and page selection are checked before start_document, so a mistyped range leaves no job
  // at the printer.
  auto pages = parse_page_ranges(settings.pages, (*source)->page_count());
  if (!pages) return std::unexpected(pages.error());
  job.total_pages->store(static_cast<std::uint32_t>(pages->size() * job_copies));

  PaperArea area = paper_area(settings, caps);
  // A reported resolution is raised to at least 72, which keeps the scale at 1 or more; 600 is
  // then capped to 300, a scale of about 4.17.
  int dpi = caps.max_dpi > 0 ? std::max(caps.max_dpi, 72) : kMaxDpi;
  float render_scale = static_cast<float>(std::min(dpi, kMaxDpi)) / 72.0f;

  auto document = backend.start_document(settings.printer, title, settings, caps, printer_copies);
  if (!document) return std::unexpected(document.error());
  // Dropping `document` before finish() cancels the job at the printer.
  std::string write_error;
  // The writer learns only whether a chunk went through, so the backend's message is kept in
  // write_error for the returns below.
  PdfPagesWriter writer([&](std::span<const std::uint8_t> chunk) {
    auto sent = (*document)->write(chunk);
    if (!sent) write_error = sent.error();
    return sent.has_value();
  });
  for (int copy = 0; copy < job_copies; ++copy) {
    for (std::size_t index : *pages) {
      // Looked at once per page. A request made while a page renders takes effect after that page
      // is written and counted.
      if (job.cancel_requested->load()) return std::unexpected(std::string("Printing was cancelled."));
      auto size = (*source)->page_size_points(index);
      if (!size) return std::unexpected(std::string("A page is missing."));
      Placement at = place_page(size->first * kMmPerPoint, size->second * kMmPerPoint, area, settings.scale);
      auto picture = (*source)->render_page_rgba(index, render_scale);
      // turn_clockwise indexes by width and height, so the buffer must match them exactly.
      if (!picture || picture->rgba.size() != static_cast<std::size_t>(picture->width) * picture->height * 4)
        return std::unexpected(std::string("A page could not be drawn."));
      if (at.turned) *picture = turn_clockwise(*picture);
      if (settings.colour == 0) make_grey(*picture);
      if (!writer.add_page(*picture, area.paper_w, area.paper_h, at.x_mm, at.y_mm, at.width_mm, at.height_mm))
        return std::unexpected(write_error.empty() ? std::string("The printer stopped responding.") : write_error);
      (*source)->give_back(std::move(*picture));
      job.pages_done->fetch_add(1);
    }
  }
  if (!writer.finish())
    return std::unexpected(write_error.empty() ? std::string("The printer stopped responding.") : write_error);
  // The writer has to finish first, because its last bytes still go through the document.
  return (*document)->finish();
}

void print_job_worker(std::shared_ptr<PrintBackend> backend, PageSourceOpener open,
                      std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::string title, PrintSettings settings,
                      PrintJob job, std::function<void()> request_repaint) {
  auto result = print_pdf(*backend, open, std::move(bytes), title, settings, job);
  {
    // The lock is released before request_repaint runs, so a repaint that calls print_outcome does
    // not wait on this thread.
    std::lock_guard hold(job.outcome->lock);
    if (result)
      job.outcome->value = JobFinished{};
    else
      job.outcome->value = result.error();
  }
  if (request_repaint) request_repaint();
}

JobOutcome print_outcome(const PrintJob& job) {
  std::lock_guard hold(job.outcome->lock);
  return job.outcome->value;
}

}  // namespace kelvarin::print
