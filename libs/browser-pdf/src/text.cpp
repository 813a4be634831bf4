#include "kelvarin/pdf/text.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <cmath>

#include "kelvarin/base/text.h"
#include "mupdf_adapter.h"

namespace kelvarin::pdf {

namespace {

struct Point {
  double x, y;
};

double length(double x, double y) { return std::sqrt(x * x + y * y); }

// Where the glyph's box ends along the baseline: the end of its advance,
// or half an em when the font gives no advance.
Point box_end(const RunGlyph& g) {
  double em = std::max(length(g.em_x, g.em_y), 0.01);
  if (length(g.advance_x - g.origin_x, g.advance_y - g.origin_y) >= 0.01 * em) return {g.advance_x, g.advance_y};
  // The baseline runs a quarter turn from "up" in a y-down space.
  return {g.origin_x - 0.5 * g.em_y, g.origin_y + 0.5 * g.em_x};
}

void collect_run(void* user, const kpdf_glyph* glyphs, int count) {
  auto* collector = static_cast<TextCollector*>(user);
  // Called from inside the parser: nothing may unwind out of here.
  try {
    // One buffer per thread, reused run after run.
    thread_local std::vector<RunGlyph> run;
    run.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const kpdf_glyph& g = glyphs[i];
      RunGlyph& r = run[static_cast<std::size_t>(i)];
      r.origin_x = g.ox, r.origin_y = g.oy, r.em_x = g.ux, r.em_y = g.uy, r.advance_x = g.ax, r.advance_y = g.ay;
      r.text.clear();
      for (int k = 0; k < g.code_count; ++k) {
        if (g.codes[k] >= 0 && g.codes[k] <= 0x10FFFF) r.text.push_back(static_cast<char32_t>(g.codes[k]));
      }
    }
    collector->record_glyph_run(run);
  } catch (...) {}
}

}  // namespace

void expand_compatibility(char32_t c, std::u32string& out) {
  // Letters, digits and punctuation below U+00A0 never change.
  if (c < 0xA0) {
    out.push_back(c);
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  UChar in[2];
  int32_t in_length = 0;
  U16_APPEND_UNSAFE(in, in_length, static_cast<UChar32>(c));
  UChar split[32];
  const int32_t length = U_SUCCESS(status) ? unorm2_normalize(nfkc, in, in_length, split, 32, &status) : 0;
  // Only a character NFKC turns into several is split; a single one (a
  // full-width letter, a no-break space) stays as drawn, so what is found
  // is still what the page shows.
  if (U_FAILURE(status) || length <= in_length) {
    out.push_back(c);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 piece;
    U16_NEXT(split, i, length, piece);
    out.push_back(static_cast<char32_t>(piece));
  }
}

void TextCollector::record_glyph_run(std::span<const RunGlyph> run) {
  // Reused run after run: most glyphs are one plain letter.
  std::u32string text;
  for (const RunGlyph& g : run) {
    if (g.text.empty()) continue;
    text.clear();
    for (char32_t c : g.text) expand_compatibility(c, text);
    Point o{g.origin_x, g.origin_y};
    Point e = box_end(g);
    double xs[4] = {o.x - 0.2 * g.em_x, o.x + 0.9 * g.em_x, e.x - 0.2 * g.em_x, e.x + 0.9 * g.em_x};
    double ys[4] = {o.y - 0.2 * g.em_y, o.y + 0.9 * g.em_y, e.y - 0.2 * g.em_y, e.y + 0.9 * g.em_y};
    double left = *std::min_element(xs, xs + 4), right = *std::max_element(xs, xs + 4);
    double top = *std::min_element(ys, ys + 4), bottom = *std::max_element(ys, ys + 4);
    double w = (right - left) / static_cast<double>(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
      double l = left + static_cast<double>(k) * w;
      recorded_.push_back(
          {text[k],
           {static_cast<float>(l), static_cast<float>(top), static_cast<float>(l + w), static_cast<float>(bottom)}});
    }
  }
}

char32_t lower_first(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::vector<PageGlyph> with_word_spaces(std::span<const PageGlyph> recorded) {
  std::vector<PageGlyph> out;
  out.reserve(recorded.size() + recorded.size() / 4);
  for (const PageGlyph& g : recorded) {
    if (!out.empty()) {
      const PageGlyph& last = out.back();
      if (!base::is_unicode_whitespace(g.code) && !base::is_unicode_whitespace(last.code)) {
        float h = std::max(last.box.bottom - last.box.top, 1.0f);
        bool new_line = std::fabs(g.box.bottom - last.box.bottom) > 0.5f * h;
        bool gap = g.box.left - last.box.right > 0.25f * h;
        if (new_line || gap) out.push_back({32, {last.box.right, last.box.top, last.box.right, last.box.bottom}});
      }
    }
    out.push_back(g);
  }
  return out;
}

namespace {

// From the upright page (rotation 0) into the display space of `rotation`,
// with W and H the upright size.
PageRect turned(const PageRect& r, int rotation, double w, double h) {
  auto map = [&](double x, double y) -> std::pair<double, double> {
    switch (rotation) {
      case 90: return {h - y, x};
      case 180: return {w - x, h - y};
      case 270: return {y, w - x};
      default: return {x, y};
    }
  };
  auto [x0, y0] = map(r.left, r.top);
  auto [x1, y1] = map(r.right, r.bottom);
  return {static_cast<float>(std::min(x0, x1)), static_cast<float>(std::min(y0, y1)),
          static_cast<float>(std::max(x0, x1)), static_cast<float>(std::max(y0, y1))};
}

}  // namespace

std::vector<PageGlyph> extract_page_glyphs(const ParsedPdf& document, TextCaches& caches, std::size_t page_index) {
  auto geometry = document.page_geometry(page_index);
  if (!geometry) return {};
  // Words and lines are told apart on the upright page, where lines run
  // across; the boxes are turned into display space afterwards, so a
  // turned page reads the same as an upright one.
  PageGeometry upright = *geometry;
  upright.rotation = 0;
  PageSize size = page_size_for(upright);
  Affine m = display_transform(upright, 1.0);
  const double ctm[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  TextCollector collector;
  kpdf_collect_text(caches.raw(), static_cast<int>(page_index), ctm, collect_run, &collector);
  std::vector<PageGlyph> glyphs = with_word_spaces(collector.recorded());
  if (geometry->rotation != 0) {
    for (PageGlyph& g : glyphs) g.box = turned(g.box, geometry->rotation, size.width, size.height);
  }
  return glyphs;
}

std::u32string prepare_query(std::string_view text) {
  const std::string_view trimmed = base::trim_unicode_whitespace(text);
  std::u32string expanded;
  for (std::size_t pos = 0; pos < trimmed.size();) expand_compatibility(base::next_code_point(trimmed, pos), expanded);
  std::u32string query;
  query.reserve(expanded.size());
  for (char32_t c : expanded) query.push_back(lower_first(c));
  return query;
}

std::vector<char32_t> lowered_codes(std::span<const PageGlyph> glyphs) {
  std::vector<char32_t> lowered(glyphs.size());
  for (std::size_t i = 0; i < glyphs.size(); ++i) lowered[i] = lower_first(glyphs[i].code);
  return lowered;
}

std::vector<PageRect> find_text_boxes(std::span<const PageGlyph> glyphs, std::u32string_view query) {
  if (query.empty() || query.size() > glyphs.size()) return {};
  return find_text_boxes(glyphs, lowered_codes(glyphs), query);
}

std::vector<PageRect> find_text_boxes(std::span<const PageGlyph> glyphs, std::span<const char32_t> lowered,
                                      std::u32string_view query) {
  std::vector<PageRect> rects;
  const std::size_t n = query.size();
  if (n == 0 || n > glyphs.size() || lowered.size() != glyphs.size()) return rects;
  const char32_t first = query[0];
  for (std::size_t m = 0; m + n <= lowered.size();) {
    if (lowered[m] != first ||
        !std::equal(query.begin(), query.end(), lowered.begin() + static_cast<std::ptrdiff_t>(m))) {
      ++m;
      continue;
    }
    PageRect current = glyphs[m].box;
    for (std::size_t k = m + 1; k < m + n; ++k) {
      const PageRect& b = glyphs[k].box;
      // Same line: level bottoms, or, on a page turned a quarter, level sides.
      bool across = std::fabs(b.bottom - current.bottom) < 0.6f * std::max(current.bottom - current.top, 1.0f);
      float width = std::max(b.right - b.left, 1.0f);
      bool down = std::fabs(b.left - current.left) < 0.6f * width && std::fabs(b.right - current.right) < 0.6f * width;
      if (across || down) {
        current = {std::min(current.left, b.left), std::min(current.top, b.top), std::max(current.right, b.right),
                   std::max(current.bottom, b.bottom)};
      } else {
        rects.push_back(current);
        current = b;
      }
    }
    rects.push_back(current);
    m += n;
  }
  return rects;
}

}  // namespace kelvarin::pdf
