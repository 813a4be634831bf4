// Rows cleared ahead of drawing. The reach of a drawing is its bounds
// widened by a few pixels (anti-aliasing, grid fitting, thin lines drawn a
// pixel wide); what cannot be bounded clears the whole page.

#include "rows_ahead.h"

#include <math.h>
#include <string.h>

#include "rgb_spread.h"

enum { kMarginPixels = 3 };
enum { kNotCleared = 0, kClearing = 1, kCleared = 2 };

static unsigned char* row_at(const kpdf_rows* rows, int y) { return rows->rgba + (size_t)y * (size_t)rows->w * 4; }

static int is_cleared(kpdf_rows* rows, int y) {
  return atomic_load_explicit(&rows->clears[y], memory_order_acquire) == kCleared;
}

// Nonzero when this thread has taken the row and must clear it (then mark
// it with row_cleared); zero once the other thread has cleared it.
static int take_row(kpdf_rows* rows, int y) {
  unsigned char seen = kNotCleared;
  if (atomic_compare_exchange_strong_explicit(&rows->clears[y], &seen, kClearing, memory_order_acquire,
                                              memory_order_acquire))
    return 1;
  while (seen != kCleared) {  // the other thread is inside one memset of a row
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
    seen = atomic_load_explicit(&rows->clears[y], memory_order_acquire);
  }
  return 0;
}

static void row_cleared(kpdf_rows* rows, int y) {
  atomic_store_explicit(&rows->clears[y], kCleared, memory_order_release);
}

// The drawing thread's clear: the RGB part of a packed row, every byte of
// an RGBA one.
static void reach_row(kpdf_rows* rows, int y) {
  if (!rows->reached[y]) rows->reached[y] = 1;
  if (is_cleared(rows, y) || !take_row(rows, y)) return;
  memset(row_at(rows, y), 255, (size_t)rows->w * (rows->packed ? 3 : 4));
  row_cleared(rows, y);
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
  for (int y = y0; y < y1; ++y) reach_row(rows, y);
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
    if (y < cover.y0 || y >= cover.y1) {
      reach_row(rows, y);
      continue;
    }
    if (rows->reached[y] || is_cleared(rows, y)) {
      if (!rows->reached[y]) rows->reached[y] = 1;
      continue;
    }
    if (!take_row(rows, y)) {  // the clearer had it: white whole
      rows->reached[y] = 1;
      continue;
    }
    unsigned char* row = row_at(rows, y);
    memset(row, 255, (size_t)cover.x0 * 3);
    memset(row + (size_t)cover.x1 * 3, 255, (size_t)(rows->w - cover.x1) * 3);
    row_cleared(rows, y);  // the clearer leaves it alone; the hole is ours
    rows->reached[y] = 2;
  }
}

void kpdf_rows_picture_drawn(kpdf_rows* rows) {
  for (int y = 0; y < rows->h; ++y) {
    if (rows->reached[y] == 2) rows->reached[y] = 1;
  }
}

void kpdf_rows_clear_all(kpdf_rows* rows) {
  if (rows->all) return;
  for (int y = 0; y < rows->h; ++y) reach_row(rows, y);
  rows->all = 1;
}

void kpdf_rows_clear_ahead(kpdf_rows* rows) {
  const size_t row_bytes = (size_t)rows->w * 4;
  for (int y = rows->h - 1; y >= 0; --y) {
    if (atomic_load_explicit(&rows->clears[y], memory_order_relaxed) != kNotCleared) continue;
    unsigned char seen = kNotCleared;
    if (!atomic_compare_exchange_strong_explicit(&rows->clears[y], &seen, kClearing, memory_order_acquire,
                                                 memory_order_relaxed))
      continue;
    memset(row_at(rows, y), 255, row_bytes);  // opaque white, whether drawn on later or not
    row_cleared(rows, y);
  }
}

void kpdf_rows_finish(kpdf_rows* rows, int first, int end) {
  const size_t row_bytes = (size_t)rows->w * 4;
  for (int y = first; y < end; ++y) {
    if (rows->reached[y] == 2) {  // under a picture that was never drawn
      memset(row_at(rows, y) + (size_t)rows->hole_x0 * 3, 255, (size_t)(rows->hole_x1 - rows->hole_x0) * 3);
      rows->reached[y] = 1;
    }
  }
  int y = first;
  while (y < end) {
    if (rows->reached[y]) {
      int run = y + 1;
      while (run < end && rows->reached[run]) ++run;
      if (rows->packed) kpdf_spread_rows(row_at(rows, y), rows->w, run - y);
      y = run;
      continue;
    }
    // Rows nothing reached, white already where the clearer came; the
    // others in one run, written past the caches.
    int run = y;
    while (run < end && !rows->reached[run] && !is_cleared(rows, run) && take_row(rows, run)) ++run;
    if (run > y) {
      memset(row_at(rows, y), 255, (size_t)(run - y) * row_bytes);
      for (int k = y; k < run; ++k) row_cleared(rows, k);
      y = run;
    } else {
      ++y;
    }
  }
}
