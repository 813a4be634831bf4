// MuPDF behind plain C calls: opening with the error kinds the viewer
// reports, page boxes, rendering with our own transform, and a text device
// that records glyph runs. Every MuPDF exception is caught here.

#include "mupdf_adapter.h"
#include "mupdf_memory.h"
#include "opacity_watch.h"
#include "rows_ahead.h"

#include <ctype.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

struct kpdf_doc {
  fz_context* ctx;
  pdf_document* pdf;
  int page_count;
  int page_tree;  // a flat page index is loaded
};

enum { kCachedPages = 4 };

// The store keeps decoded pictures and fonts for pages drawn again (a zoom,
// a scroll back). MuPDF's own default of 256 MiB held a dozen decoded
// photographs no page would draw again, each one a fresh block faulted in;
// at 64 MiB the blocks the store lets go are reused for the next page's
// pictures, and a page of photographs is still drawn again from the store.
static const size_t kStoreBytes = (size_t)64 << 20;

struct kpdf_cache {
  kpdf_doc* doc;
  int index[kCachedPages];
  fz_page* pages[kCachedPages];
  int next;
};

static int contains_word(const char* message, const char* word) {
  char lowered[256];
  size_t n = 0;
  for (; message[n] && n + 1 < sizeof lowered; ++n) lowered[n] = (char)tolower((unsigned char)message[n]);
  lowered[n] = 0;
  return strstr(lowered, word) != NULL;
}

// MuPDF refuses a broken or foreign security handler while opening, with a
// message only; these words are all that tells the two kinds apart.
static int classify_open_failure(const char* message) {
  if (!contains_word(message, "crypt")) return KPDF_INVALID;
  if (contains_word(message, "unknown") || contains_word(message, "unsupported")) return KPDF_UNSUPPORTED;
  return KPDF_INVALID_ENCRYPTION;
}

static int has_file_id(fz_context* ctx, pdf_document* pdf) {
  pdf_obj* id = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(ID));
  return pdf_is_array(ctx, id) && pdf_is_string(ctx, pdf_array_get(ctx, id, 0));
}

int kpdf_open(const unsigned char* data, size_t len, kpdf_doc** out) {
  *out = NULL;
  fz_context* ctx = fz_new_context(&kpdf_allocator, NULL, kStoreBytes);
  if (!ctx) return KPDF_INVALID;
  fz_set_warning_callback(ctx, NULL, NULL);
  fz_set_error_callback(ctx, NULL, NULL);
  pdf_document* volatile pdf = NULL;
  fz_stream* volatile stm = NULL;
  volatile int result = KPDF_OK;
  volatile int pages = 0;
  fz_try(ctx) {
    stm = fz_open_memory(ctx, data, len);
    pdf = pdf_open_document_with_stream(ctx, stm);
    if (pdf_needs_password(ctx, pdf) && !pdf_authenticate_password(ctx, pdf, "")) {
      // Revisions below 5 derive the key from the file identifier: without
      // one, no password can open the file.
      int revision = pdf->crypt ? pdf_crypt_revision(ctx, pdf->crypt) : 0;
      result = (!has_file_id(ctx, pdf) && revision < 5) ? KPDF_MISSING_ID : KPDF_PASSWORD;
    } else {
      pages = pdf_count_pages(ctx, pdf);
    }
  }
  fz_always(ctx) { fz_drop_stream(ctx, stm); }
  fz_catch(ctx) { result = classify_open_failure(fz_caught_message(ctx)); }
  if (result != KPDF_OK) {
    pdf_drop_document(ctx, pdf);
    fz_drop_context(ctx);
    return result;
  }
  kpdf_doc* doc = calloc(1, sizeof *doc);
  if (!doc) {
    pdf_drop_document(ctx, pdf);
    fz_drop_context(ctx);
    return KPDF_INVALID;
  }
  doc->ctx = ctx;
  doc->pdf = pdf;
  doc->page_count = pages;
  // Page sizes of every page come right after opening: a flat index makes
  // each lookup constant-time instead of a walk down the page tree.
  fz_try(ctx) {
    pdf_load_page_tree(ctx, pdf);
    doc->page_tree = 1;
  }
  fz_catch(ctx) { doc->page_tree = 0; }
  *out = doc;
  return KPDF_OK;
}

void kpdf_close(kpdf_doc* doc) {
  if (!doc) return;
  if (doc->page_tree) pdf_drop_page_tree(doc->ctx, doc->pdf);
  pdf_drop_document(doc->ctx, doc->pdf);
  fz_drop_context(doc->ctx);
  free(doc);
}

int kpdf_page_count(const kpdf_doc* doc) { return doc->page_count; }

static void read_box(fz_context* ctx, pdf_obj* array, double box[4]) {
  for (int i = 0; i < 4; ++i) box[i] = 0;
  if (!pdf_is_array(ctx, array) || pdf_array_len(ctx, array) < 4) return;
  double a = pdf_to_real(ctx, pdf_array_get(ctx, array, 0));
  double b = pdf_to_real(ctx, pdf_array_get(ctx, array, 1));
  double c = pdf_to_real(ctx, pdf_array_get(ctx, array, 2));
  double d = pdf_to_real(ctx, pdf_array_get(ctx, array, 3));
  // Either pair of opposite corners may be given.
  box[0] = a < c ? a : c;
  box[1] = b < d ? b : d;
  box[2] = a < c ? c : a;
  box[3] = b < d ? d : b;
}

int kpdf_page_geometry(kpdf_doc* doc, int index, double media[4], double crop[4], int* rotation) {
  fz_context* ctx = doc->ctx;
  volatile int failed = 0;
  fz_try(ctx) {
    pdf_obj* page = pdf_lookup_page_obj(ctx, doc->pdf, index);
    read_box(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(MediaBox)), media);
    pdf_obj* crop_box = pdf_dict_get_inheritable(ctx, page, PDF_NAME(CropBox));
    if (pdf_is_array(ctx, crop_box))
      read_box(ctx, crop_box, crop);
    else
      memcpy(crop, media, 4 * sizeof(double));
    int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate)));
    rotate = ((rotate % 360) + 360) % 360;
    *rotation = 90 * (((rotate + 45) / 90) % 4);
  }
  fz_catch(ctx) { failed = 1; }
  return failed;
}

char* kpdf_title(kpdf_doc* doc, size_t* len) {
  fz_context* ctx = doc->ctx;
  const char* volatile bytes = "";
  volatile size_t n = 0;
  fz_try(ctx) {
    pdf_obj* info = pdf_dict_get(ctx, pdf_trailer(ctx, doc->pdf), PDF_NAME(Info));
    pdf_obj* title = pdf_dict_get(ctx, info, PDF_NAME(Title));
    if (pdf_is_string(ctx, title)) {
      bytes = pdf_to_str_buf(ctx, title);
      n = pdf_to_str_len(ctx, title);
    }
  }
  fz_catch(ctx) {
    bytes = "";
    n = 0;
  }
  char* copy = malloc(n + 1);
  if (!copy) {
    *len = 0;
    return NULL;
  }
  memcpy(copy, (const char*)bytes, n);
  copy[n] = 0;
  *len = n;
  return copy;
}

void kpdf_free(void* p) { free(p); }

kpdf_cache* kpdf_cache_new(kpdf_doc* doc) {
  kpdf_cache* cache = calloc(1, sizeof *cache);
  if (!cache) return NULL;
  cache->doc = doc;
  for (int i = 0; i < kCachedPages; ++i) cache->index[i] = -1;
  return cache;
}

void kpdf_cache_drop(kpdf_cache* cache) {
  if (!cache) return;
  for (int i = 0; i < kCachedPages; ++i) fz_drop_page(cache->doc->ctx, cache->pages[i]);
  free(cache);
}

static fz_page* cached_page(kpdf_cache* cache, int index) {
  for (int i = 0; i < kCachedPages; ++i) {
    if (cache->index[i] == index && cache->pages[i]) return cache->pages[i];
  }
  fz_context* ctx = cache->doc->ctx;
  fz_page* volatile page = NULL;
  fz_try(ctx) { page = (fz_page*)pdf_load_page(ctx, cache->doc->pdf, index); }
  fz_catch(ctx) { return NULL; }
  int slot = cache->next;
  cache->next = (cache->next + 1) % kCachedPages;
  fz_drop_page(ctx, cache->pages[slot]);
  cache->pages[slot] = page;
  cache->index[slot] = index;
  return page;
}

// MuPDF runs a page through its own page transform first; undoing it here
// leaves `ctm` as the whole mapping from user space.
static fz_matrix from_user_space(fz_context* ctx, fz_page* page, const double ctm[6]) {
  fz_rect media;
  fz_matrix page_ctm;
  pdf_page_transform(ctx, (pdf_page*)page, &media, &page_ctm);
  fz_matrix ours =
      fz_make_matrix((float)ctm[0], (float)ctm[1], (float)ctm[2], (float)ctm[3], (float)ctm[4], (float)ctm[5]);
  return fz_concat(fz_invert_matrix(page_ctm), ours);
}

// Constant opacity, soft masks and blending over an alpha picture round
// some alpha bytes down to 254. Reading every alpha byte costs a third of
// the RGB to RGBA spread this replaced, and only blocks that need it are
// written; pages the opacity watch found plain skip it.
static void make_opaque(unsigned char* rgba, size_t pixels) {
  enum { kBlock = 64 };
  size_t i = 0;
  for (; i + kBlock <= pixels; i += kBlock) {
    uint32_t all = 0xffffffffu;
    for (int k = 0; k < kBlock; ++k) {
      uint32_t px;
      memcpy(&px, rgba + (i + k) * 4, 4);
      all &= px;
    }
    if ((all & 0xff000000u) == 0xff000000u) continue;
    for (int k = 0; k < kBlock; ++k) rgba[(i + k) * 4 + 3] = 255;
  }
  for (; i < pixels; ++i) rgba[i * 4 + 3] = 255;
}

// Whether the page shows a picture of its own or through a form it uses
// (one level down; deeper ones are rare). Only the way of drawing hangs on
// the answer, never the pixels.
static int xobjects_have_picture(fz_context* ctx, pdf_obj* resources, int depth) {
  pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
  const int n = pdf_dict_len(ctx, xobjects);
  for (int i = 0; i < n; ++i) {
    pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
    pdf_obj* subtype = pdf_dict_get(ctx, x, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) return 1;
    if (depth > 0 && pdf_name_eq(ctx, subtype, PDF_NAME(Form)) &&
        xobjects_have_picture(ctx, pdf_dict_get(ctx, x, PDF_NAME(Resources)), depth - 1))
      return 1;
  }
  return 0;
}

static int shows_pictures(fz_context* ctx, fz_page* page) {
  volatile int found = 0;
  fz_try(ctx) {
    pdf_obj* resources = pdf_page_resources(ctx, (pdf_page*)page);
    found = xobjects_have_picture(ctx, resources, 1);
  }
  fz_catch(ctx) { found = 0; }
  return found;
}

// The second thread of a large page of pictures: it clears rows from the
// bottom while the page is drawn, then waits for the drawing and finishes
// the rows from `first` down, spreading half the rows drawn on. It calls
// no MuPDF function. Pages of text are left to one thread: their rows are
// cleared just ahead of the glyphs, still in the cache, and in trials taken
// in turn the second thread made them slower.
typedef struct {
  kpdf_rows* rows;
  pthread_mutex_t lock;
  pthread_cond_t drawn_cond;
  int drawn;  // under `lock`: the drawing is over and `first` is set
  int first;  // under `lock`
} clearer;

static void* clearer_main(void* arg) {
  clearer* c = arg;
  kpdf_rows_clear_ahead(c->rows);
  pthread_mutex_lock(&c->lock);
  while (!c->drawn) pthread_cond_wait(&c->drawn_cond, &c->lock);
  const int first = c->first;
  pthread_mutex_unlock(&c->lock);
  kpdf_rows_finish(c->rows, first, c->rows->h);
  return NULL;
}

// Where the clearer's half of the finish begins: half the rows drawn on
// (the ones spread) above it, half below; the middle when none were.
static int finish_split(const kpdf_rows* rows) {
  int drawn = 0;
  for (int y = 0; y < rows->h; ++y) drawn += rows->reached[y] != 0;
  if (drawn == 0) return rows->h / 2;
  int seen = 0;
  for (int y = 0; y < rows->h; ++y) {
    seen += rows->reached[y] != 0;
    if (2 * seen >= drawn) return y + 1;
  }
  return rows->h;
}

int kpdf_render(kpdf_cache* cache, int index, const double ctm[6], int w, int h, int two_threads, unsigned char* rgba) {
  fz_page* page = cached_page(cache, index);
  if (!page) {
    memset(rgba, 255, (size_t)w * (size_t)h * 4);
    return 1;
  }
  fz_context* ctx = cache->doc->ctx;
  // Pages of pictures are drawn as RGB packed at the start of each RGBA row
  // and spread afterwards: MuPDF paints pictures into an alpha picture by
  // its generic loops, slower than the spread. Other pages are drawn
  // straight into the RGBA picture on opaque white: spreading reads and
  // writes the whole page a second time (a 300 dpi page is 35 MB, far beyond
  // any cache), which costs text more than the alpha channel does. Either
  // way rows are cleared as the drawing reaches them (rows_ahead.h).
  const int packed = shows_pictures(ctx, page);
  kpdf_row_clear* clears = calloc((size_t)h, sizeof *clears);
  unsigned char* reached = calloc((size_t)h, 1);
  if (!clears || !reached) {
    free(clears);
    free(reached);
    memset(rgba, 255, (size_t)w * (size_t)h * 4);
    return 1;
  }
  kpdf_rows rows = {.rgba = rgba, .w = w, .h = h, .packed = packed, .clears = clears, .reached = reached, .all = 0};
  clearer helper = {.rows = &rows, .drawn = 0, .first = h};
  pthread_t thread;
  int helped = 0;
  if (two_threads && packed) {
    pthread_mutex_init(&helper.lock, NULL);
    pthread_cond_init(&helper.drawn_cond, NULL);
    helped = pthread_create(&thread, NULL, clearer_main, &helper) == 0;
    if (!helped) {
      pthread_cond_destroy(&helper.drawn_cond);
      pthread_mutex_destroy(&helper.lock);
    }
  }
  fz_pixmap* volatile pix = NULL;
  fz_device* volatile dev = NULL;
  fz_device* volatile watch = NULL;
  volatile int mend = 1;
  fz_try(ctx) {
    fz_matrix total = from_user_space(ctx, page, ctm);
    pix = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), w, h, NULL, packed ? 0 : 1, w * 4, rgba);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    watch = kpdf_new_opacity_watch(ctx, dev, &rows);
    fz_run_page(ctx, page, watch, total, NULL);
    fz_close_device(ctx, watch);
    fz_close_device(ctx, dev);
    mend = kpdf_opacity_watch_saw_transparency(watch);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, watch);
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) { /* what was drawn stays, mended */
  }
  if (helped) {
    const int split = finish_split(&rows);
    pthread_mutex_lock(&helper.lock);
    helper.first = split;
    helper.drawn = 1;
    pthread_cond_signal(&helper.drawn_cond);
    pthread_mutex_unlock(&helper.lock);
    kpdf_rows_finish(&rows, 0, split);
    pthread_join(thread, NULL);
    pthread_cond_destroy(&helper.drawn_cond);
    pthread_mutex_destroy(&helper.lock);
  } else {
    kpdf_rows_finish(&rows, 0, h);
  }
  free(clears);
  free(reached);
  if (mend && !packed) make_opaque(rgba, (size_t)w * (size_t)h);
  return 0;
}

typedef struct {
  fz_device super;
  kpdf_run_fn fn;
  void* user;
  fz_text* last_fill;
  kpdf_glyph* glyphs;
  int glyph_cap;
  int* codes;
  int code_cap;
  int* code_start;
} text_device;

static void grow(fz_context* ctx, void** p, int* cap, int need, size_t size) {
  if (need <= *cap) return;
  int n = *cap ? *cap : 64;
  while (n < need) n *= 2;
  *p = fz_realloc(ctx, *p, (size_t)n * size);
  *cap = n;
}

static void record_run(fz_context* ctx, text_device* d, const fz_text* text, fz_matrix ctm) {
  int glyphs = 0, codes = 0;
  int code_cap_before = 0;
  for (fz_text_span* span = text->head; span; span = span->next) {
    for (int i = 0; i < span->len; ++i) {
      const fz_text_item* item = &span->items[i];
      if (item->gid >= 0) {
        int cap = d->glyph_cap;
        grow(ctx, (void**)&d->glyphs, &d->glyph_cap, glyphs + 1, sizeof(kpdf_glyph));
        if (d->glyph_cap != cap || !d->code_start) {
          d->code_start = fz_realloc(ctx, d->code_start, (size_t)d->glyph_cap * sizeof(int));
        }
        fz_matrix tm = span->trm;
        tm.e = item->x;
        tm.f = item->y;
        fz_matrix t = fz_concat(tm, ctm);
        float advance = 0.5f;
        if (!span->wmode) advance = fz_advance_glyph(ctx, span->font, item->gid, 0);
        kpdf_glyph* g = &d->glyphs[glyphs];
        g->ox = t.e;
        g->oy = t.f;
        g->ux = t.c;
        g->uy = t.d;
        g->ax = advance * t.a + t.e;
        g->ay = advance * t.b + t.f;
        g->code_count = 0;
        d->code_start[glyphs] = codes;
        ++glyphs;
      } else if (glyphs == 0) {
        continue;  // a continuation without its glyph
      }
      if (item->ucs >= 0) {
        grow(ctx, (void**)&d->codes, &d->code_cap, codes + 1, sizeof(int));
        d->codes[codes++] = item->ucs;
        d->glyphs[glyphs - 1].code_count++;
      }
    }
  }
  (void)code_cap_before;
  for (int g = 0; g < glyphs; ++g) d->glyphs[g].codes = d->codes + d->code_start[g];
  if (glyphs > 0) d->fn(d->user, d->glyphs, glyphs);
}

static void text_fill(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params) {
  (void)cs, (void)color, (void)alpha, (void)params;
  text_device* d = (text_device*)dev;
  record_run(ctx, d, text, ctm);
  fz_drop_text(ctx, d->last_fill);
  d->last_fill = fz_keep_text(ctx, text);
}

static void text_stroke(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                        fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
  (void)stroke, (void)cs, (void)color, (void)alpha, (void)params;
  text_device* d = (text_device*)dev;
  // Fill-and-stroke text paints one run twice; the reader sees one word.
  if (text == d->last_fill) return;
  record_run(ctx, d, text, ctm);
}

static void text_ignore(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  record_run(ctx, (text_device*)dev, text, ctm);
}

static void text_drop(fz_context* ctx, fz_device* dev) {
  text_device* d = (text_device*)dev;
  fz_drop_text(ctx, d->last_fill);
  d->last_fill = NULL;
  fz_free(ctx, d->glyphs);
  fz_free(ctx, d->codes);
  fz_free(ctx, d->code_start);
}

void kpdf_collect_text(kpdf_cache* cache, int index, const double ctm[6], kpdf_run_fn fn, void* user) {
  fz_page* page = cached_page(cache, index);
  if (!page) return;
  fz_context* ctx = cache->doc->ctx;
  fz_device* volatile dev = NULL;
  fz_try(ctx) {
    fz_matrix total = from_user_space(ctx, page, ctm);
    text_device* d = fz_new_derived_device(ctx, text_device);
    dev = &d->super;
    d->fn = fn;
    d->user = user;
    d->super.fill_text = text_fill;
    d->super.stroke_text = text_stroke;
    d->super.ignore_text = text_ignore;
    d->super.drop_device = text_drop;
    fz_run_page(ctx, page, dev, total, NULL);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) { fz_drop_device(ctx, dev); }
  fz_catch(ctx) { /* the runs recorded before the damage stay */
  }
}
