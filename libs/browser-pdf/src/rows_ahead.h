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
  unsigned char* cleared;  // one flag a row
  int all;                 // every row is cleared
} kpdf_rows;

// Clears the rows a drawing within `area` (device pixels) can touch.
void kpdf_rows_clear(kpdf_rows* rows, fz_rect area);
// Clears every row not yet cleared: for drawing whose reach is not known.
void kpdf_rows_clear_all(kpdf_rows* rows);
// Makes the page opaque RGBA: cleared rows spread when packed, the others
// written white.
void kpdf_rows_finish(kpdf_rows* rows);

#ifdef __cplusplus
}
#endif
