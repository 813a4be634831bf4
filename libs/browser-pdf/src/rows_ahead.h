#pragma once
// The page picture's rows are made white just before the first drawing
// reaches them, not all at once before the page: a 300 dpi page (35 MB)
// is larger than the processor's caches, so a clear up front is read back
// from memory by every glyph and picture painted over it, where rows
// cleared just ahead are still in the cache. Rows nothing reached are
// written once at the end, straight as opaque white.

#include <mupdf/fitz.h>

#ifdef __cplusplus
extern "C" {
#endif

// One page being drawn; a plain record the opacity watch and the renderer
// share on the rendering thread. `packed`: rows hold RGB at their start
// (spread at the end), else opaque RGBA.
typedef struct {
  unsigned char* rgba;
  int w, h;
  int packed;
  unsigned char* cleared;  // a row: 0 not yet, 1 cleared, 2 cleared but for `hole`
  int all;                 // every row is cleared
  int hole_x0, hole_x1;    // the columns a picture being drawn covers whole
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
// Makes the page opaque RGBA: cleared rows spread when packed, the others
// written white.
void kpdf_rows_finish(kpdf_rows* rows);

#ifdef __cplusplus
}
#endif
