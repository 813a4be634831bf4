// Rows cleared ahead of drawing. The reach of a drawing is its bounds
// widened by a few pixels (anti-aliasing, grid fitting, thin lines drawn a
// pixel wide); what cannot be bounded clears the whole page.

#include "rows_ahead.h"

#include <math.h>
#include <string.h>

#include "rgb_spread.h"

enum { kMarginPixels = 3 };

static void clear_row(kpdf_rows* rows, int y) {
  memset(rows->rgba + (size_t)y * (size_t)rows->w * 4, 255, (size_t)rows->w * (rows->packed ? 3 : 4));
  rows->cleared[y] = 1;
}

// The rows `area` reaches, widened by the margin and kept on the page;
// none when it is empty.
static int reached_rows(const kpdf_rows* rows, fz_rect area, int* y0, int* y1) {
  const float top = floorf(area.y0) - kMarginPixels, bottom = ceilf(area.y1) + kMarginPixels;
  if (bottom <= 0 || top >= (float)rows->h) return 0;
  *y0 = top < 0 ? 0 : (int)top;
  *y1 = bottom > (float)rows->h ? rows->h : (int)bottom;
  return 1;
}

static int unbounded(fz_rect area) { return fz_is_infinite_rect(area) || !isfinite(area.y0) || !isfinite(area.y1); }

void kpdf_rows_clear(kpdf_rows* rows, fz_rect area) {
  if (rows->all) return;
  if (!(area.y0 <= area.y1)) return;  // empty, or not a number
  if (unbounded(area)) {
    kpdf_rows_clear_all(rows);
    return;
  }
  int y0, y1;
  if (!reached_rows(rows, area, &y0, &y1)) return;
  for (int y = y0; y < y1; ++y) {
    if (!rows->cleared[y]) clear_row(rows, y);
  }
}

void kpdf_rows_clear_around(kpdf_rows* rows, fz_rect area, fz_irect cover) {
  if (rows->all || !rows->packed || !(area.y0 <= area.y1) || unbounded(area)) {
    kpdf_rows_clear(rows, area);
    return;
  }
  cover = fz_intersect_irect(cover, fz_make_irect(0, 0, rows->w, rows->h));
  int y0, y1;
  if (fz_is_empty_irect(cover) || !reached_rows(rows, area, &y0, &y1)) {
    kpdf_rows_clear(rows, area);
    return;
  }
  rows->hole_x0 = cover.x0;
  rows->hole_x1 = cover.x1;
  for (int y = y0; y < y1; ++y) {
    if (rows->cleared[y]) continue;
    if (y < cover.y0 || y >= cover.y1) {
      clear_row(rows, y);
      continue;
    }
    unsigned char* row = rows->rgba + (size_t)y * (size_t)rows->w * 4;
    memset(row, 255, (size_t)cover.x0 * 3);
    memset(row + (size_t)cover.x1 * 3, 255, (size_t)(rows->w - cover.x1) * 3);
    rows->cleared[y] = 2;
  }
}

void kpdf_rows_picture_drawn(kpdf_rows* rows) {
  for (int y = 0; y < rows->h; ++y) {
    if (rows->cleared[y] == 2) rows->cleared[y] = 1;
  }
}

void kpdf_rows_clear_all(kpdf_rows* rows) {
  if (rows->all) return;
  for (int y = 0; y < rows->h; ++y) {
    if (!rows->cleared[y]) clear_row(rows, y);
  }
  rows->all = 1;
}

void kpdf_rows_finish(kpdf_rows* rows) {
  const size_t row_bytes = (size_t)rows->w * 4;
  for (int y = 0; y < rows->h; ++y) {
    if (rows->cleared[y] == 2) {  // under a picture that was never drawn
      memset(rows->rgba + (size_t)y * row_bytes + (size_t)rows->hole_x0 * 3, 255,
             (size_t)(rows->hole_x1 - rows->hole_x0) * 3);
      rows->cleared[y] = 1;
    }
  }
  int y = 0;
  while (y < rows->h) {
    int end = y + 1;
    while (end < rows->h && rows->cleared[end] == rows->cleared[y]) ++end;
    unsigned char* first = rows->rgba + (size_t)y * row_bytes;
    if (!rows->cleared[y])
      memset(first, 255, (size_t)(end - y) * row_bytes);  // one run: written past the caches
    else if (rows->packed)
      kpdf_spread_rows(first, rows->w, end - y);
    y = end;
  }
}
