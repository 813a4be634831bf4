#pragma once
// The page picture's rows are made white just before the first drawing
// reaches them, not all at once before the page: a 300 dpi page (35 MB)
// is larger than the processor's caches, so a clear up front is read back
// from memory by every glyph and picture painted over it, where rows
// cleared just ahead are still in the cache. Rows nothing reached are
// written once at the end, straight as opaque white.
//
// On large pages of pictures a second thread (the clearer) writes rows
// opaque white from the bottom while the page is drawn, and it finishes
// half the rows at the end (spreading half the rows drawn on): those passes
// over the page leave the drawing thread, and the pixels stay the same bytes.

#include <mupdf/fitz.h>
#include <stdatomic.h>

#ifdef __cplusplus
extern "C" {
#endif

// A row's clear: 0 not yet, 1 being cleared, 2 cleared. Whoever moves a
// row from 0 to 1 clears it; the other thread waits for 2.
typedef _Atomic unsigned char kpdf_row_clear;

// One page being drawn; a plain record the opacity watch and the renderer
// share on the drawing thread, `clears` shared with the clearer.
// `packed`: drawn rows hold RGB at their start (spread at the end), else
// opaque RGBA.
typedef struct {
  unsigned char* rgba;
  int w, h;
  int packed;
  kpdf_row_clear* clears;  // one a row; either thread, by the protocol above
  // One a row: 0 not drawn on, 1 drawn on, 2 drawn on but for `hole`. The
  // drawing thread's while the page is drawn; then each finishing thread's
  // in its own range (handed over under the clearer's lock).
  unsigned char* reached;
  int all;               // every row is cleared
  int hole_x0, hole_x1;  // the columns a picture being drawn covers whole
} kpdf_rows;

// Clears the rows a drawing within `area` (device pixels) can touch.
void kpdf_rows_clear(kpdf_rows* rows, fz_rect area);
// For an opaque picture drawn over the page (packed rows only): clears the
// rows within `area` but for the columns of `cover`, pixels the picture
// will overwrite whole; kpdf_rows_picture_drawn says it was. A picture that
// failed leaves those pixels to be cleared at the end.
void kpdf_rows_clear_around(kpdf_rows* rows, fz_rect area, fz_irect cover);
void kpdf_rows_picture_drawn(kpdf_rows* rows);
// Clears every row not yet cleared: for drawing whose reach is not known.
void kpdf_rows_clear_all(kpdf_rows* rows);

// The clearer's side: writes every row nobody has taken opaque white, from
// the bottom. Runs beside the drawing.
void kpdf_rows_clear_ahead(kpdf_rows* rows);
// Makes the page opaque RGBA once drawing is done: rows drawn on spread
// when packed, the others written white. `first` and `end` bound the rows
// one thread finishes; two threads may finish two ranges at once.
void kpdf_rows_finish(kpdf_rows* rows, int first, int end);

#ifdef __cplusplus
}
#endif
