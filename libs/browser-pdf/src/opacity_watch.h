#pragma once
// A device in front of MuPDF's draw device that notes whether the page did
// anything that can leave an alpha byte of our opaque picture below 255
// (groups, soft masks, tiles, shadings, partial opacity, pictures with
// masks). Pages of plain opaque text, paths and pictures keep every alpha
// at 255, and their renders skip the read of the whole picture that mends
// the others. On the way it clears the page's rows each drawing can reach
// (rows_ahead.h), handing a text object that runs down the page to the
// draw device a few lines at a time, so that rows are cleared just ahead of
// its glyphs.

#include <mupdf/fitz.h>

#include "rows_ahead.h"

#ifdef __cplusplus
extern "C" {
#endif

// Forwards every call to `target` (kept, not owned), clearing `rows` (kept,
// not owned) ahead of it. May throw.
fz_device* kpdf_new_opacity_watch(fz_context* ctx, fz_device* target, kpdf_rows* rows);
// Whether anything that can round alpha went through the watch so far.
int kpdf_opacity_watch_saw_transparency(fz_device* watch);

#ifdef __cplusplus
}
#endif
