#pragma once
// A C-style face over MuPDF: every fz_try stays inside mupdf_adapter.c, so
// no longjmp ever crosses a C++ frame. A document and everything made from
// it belong to the one thread that opened it.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kpdf_doc kpdf_doc;
typedef struct kpdf_cache kpdf_cache;

enum kpdf_open_result {
  KPDF_OK = 0,
  KPDF_INVALID = 1,
  KPDF_MISSING_ID = 2,
  KPDF_PASSWORD = 3,
  KPDF_INVALID_ENCRYPTION = 4,
  KPDF_UNSUPPORTED = 5,
};

// `data` must outlive the document: MuPDF reads it in place.
int kpdf_open(const unsigned char* data, size_t len, kpdf_doc** out);
void kpdf_close(kpdf_doc* doc);
int kpdf_page_count(const kpdf_doc* doc);
// Boxes as (left, bottom, right, top) in user space, inherited values
// resolved; the rotation normalised to 0, 90, 180 or 270. Nonzero on failure.
int kpdf_page_geometry(kpdf_doc* doc, int index, double media[4], double crop[4], int* rotation);
// The raw bytes of the information dictionary's Title (decrypted), or an
// empty string. The result is malloc'ed; free it with kpdf_free.
char* kpdf_title(kpdf_doc* doc, size_t* len);
void kpdf_free(void* p);

// Loaded pages kept for reuse; fonts and images live in the context's store.
kpdf_cache* kpdf_cache_new(kpdf_doc* doc);
void kpdf_cache_drop(kpdf_cache* cache);

// Renders the page on opaque white into `rgba` (w x h x 4 bytes, rows from
// the top, whatever it held before). `ctm` maps user space to pixels.
// Damaged content draws what it can; nonzero only when the page cannot be
// loaded at all, and the picture is then all white. With `two_threads` a
// page of pictures gets a second thread that clears and finishes rows
// beside the drawing (rows_ahead.h): the same pixels, sooner.
int kpdf_render(kpdf_cache* cache, int index, const double ctm[6], int w, int h, int two_threads, unsigned char* rgba);

// One glyph of a run: origin, the em vector (T applied to (0, 1) minus the
// origin), the end of its advance, and its text.
typedef struct {
  double ox, oy;
  double ux, uy;
  double ax, ay;
  const int* codes;
  int code_count;
} kpdf_glyph;

// Called once per recorded glyph run.
typedef void (*kpdf_run_fn)(void* user, const kpdf_glyph* glyphs, int count);

// Interprets the page (content, then visible annotations) with `ctm`
// mapping user space to display space and hands each recorded run to `fn`.
// Fill, stroke and invisible text record; clipping text does not; the
// stroke pass of a run just filled (modes 2 and 6) is not recorded again.
void kpdf_collect_text(kpdf_cache* cache, int index, const double ctm[6], kpdf_run_fn fn, void* user);

#ifdef __cplusplus
}
#endif
