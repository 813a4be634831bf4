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

void kpdf_rows_clear(kpdf_rows* rows, fz_rect area) {
  if (rows->all) return;
  if (!(area.y0 <= area.y1)) return;  // empty, or not a number
  if (fz_is_infinite_rect(area) || !isfinite(area.y0) || !isfinite(area.y1)) {
    kpdf_rows_clear_all(rows);
    return;
  }
  const float top = floorf(area.y0) - kMarginPixels, bottom = ceilf(area.y1) + kMarginPixels;
  if (bottom <= 0 || top >= (float)rows->h) return;
  const int y0 = top < 0 ? 0 : (int)top;
  const int y1 = bottom > (float)rows->h ? rows->h : (int)bottom;
  for (int y = y0; y < y1; ++y) {
    if (!rows->cleared[y]) clear_row(rows, y);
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
