// The opacity watch: every call forwarded to the draw device through
// MuPDF's own entry points, the risky ones noted on the way and the rows
// each can reach cleared first. What stays exact: opaque fills, strokes,
// text and pictures over an opaque picture, and clips, whose pixels are a
// copy of the opaque ones under them.

#include "opacity_watch.h"

#include <math.h>

typedef struct {
  fz_device super;
  fz_device* target;
  kpdf_rows* rows;
  int transparency;
  int clips;   // clips pushed and not yet popped
  int groups;  // groups and tiles begun and not yet ended
} opacity_watch;

static opacity_watch* watch_of(fz_device* dev) { return (opacity_watch*)dev; }

static void note_alpha(fz_device* dev, float alpha) {
  if (alpha < 1.0f) watch_of(dev)->transparency = 1;
}

static void reach(fz_device* dev, fz_rect area) { kpdf_rows_clear(watch_of(dev)->rows, area); }
static void reach_all(fz_device* dev) { kpdf_rows_clear_all(watch_of(dev)->rows); }

// Glyph bounds come from the fonts, and a font's own boxes can be wrong:
// the reach of text is widened by a whole em. Type 3 glyphs are drawings
// of their own, bounded by nothing we trust.
static fz_rect text_reach(fz_context* ctx, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm) {
  fz_rect area = fz_bound_text(ctx, text, stroke, ctm);
  float em = 0;
  for (const fz_text_span* span = text->head; span; span = span->next) {
    if (span->font->t3procs) return fz_infinite_rect;
    const float size = fz_matrix_expansion(fz_concat(span->trm, ctm));
    if (size > em) em = size;
  }
  return fz_expand_rect(area, em);
}

static fz_rect picture_reach(fz_matrix ctm) { return fz_transform_rect(fz_unit_rect, ctm); }

// The pixels an opaque picture overwrites whole, or none: painted at full
// opacity with nothing clipping it, upright, from data that has no alpha of
// its own (JPEG 2000 may carry some). Its edge pixels are left to the
// clear: MuPDF fits the picture to the pixel grid, so two pixels in from
// its bounds are always inside.
static int covers_whole(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_irect* cover) {
  if (watch_of(dev)->clips != 0 || alpha != 1.0f) return 0;
  if (image->mask || image->use_colorkey || image->imagemask || image->w <= 0 || image->h <= 0) return 0;
  if (ctm.b != 0 || ctm.c != 0) return 0;
  fz_compressed_buffer* data = fz_compressed_image_buffer(ctx, image);
  if (!data) return 0;
  switch (data->params.type) {
    case FZ_IMAGE_RAW:
    case FZ_IMAGE_FLATE:
    case FZ_IMAGE_LZW:
    case FZ_IMAGE_RLD:
    case FZ_IMAGE_JPEG: break;
    default: return 0;
  }
  const fz_rect area = picture_reach(ctm);
  if (!isfinite(area.x0) || !isfinite(area.x1) || !isfinite(area.y0) || !isfinite(area.y1)) return 0;
  if (area.x1 - area.x0 > 1e6f || area.y1 - area.y0 > 1e6f) return 0;
  *cover = fz_make_irect((int)ceilf(area.x0) + 2, (int)ceilf(area.y0) + 2, (int)floorf(area.x1) - 2,
                         (int)floorf(area.y1) - 2);
  return !fz_is_empty_irect(*cover);
}

static void w_close(fz_context* ctx, fz_device* dev) { (void)ctx, (void)dev; }

static void w_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                        fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
  note_alpha(dev, alpha);
  reach(dev, fz_bound_path(ctx, path, NULL, ctm));
  fz_fill_path(ctx, watch_of(dev)->target, path, even_odd, ctm, cs, color, alpha, params);
}

static void w_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                          fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
  note_alpha(dev, alpha);
  reach(dev, fz_bound_path(ctx, path, stroke, ctm));
  fz_stroke_path(ctx, watch_of(dev)->target, path, stroke, ctm, cs, color, alpha, params);
}

static void w_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                        fz_rect scissor) {
  reach(dev, fz_bound_path(ctx, path, NULL, ctm));
  watch_of(dev)->clips++;
  fz_clip_path(ctx, watch_of(dev)->target, path, even_odd, ctm, scissor);
}

static void w_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                               fz_matrix ctm, fz_rect scissor) {
  reach(dev, fz_bound_path(ctx, path, stroke, ctm));
  watch_of(dev)->clips++;
  fz_clip_stroke_path(ctx, watch_of(dev)->target, path, stroke, ctm, scissor);
}

// A page's text can be one text object from top to bottom (one BT for the
// whole page): its rows cleared at once are out of the cache again before
// the glyphs reach them, and the glyph painter waits on memory for every
// pixel it blends. Text reaching over many parts' rows is drawn a part at a
// time, each part's rows cleared just before it; a part is as many rows as
// fit half a core's cache (1 MiB here). The draw device paints glyph after
// glyph either way; only in a group (knockout) could one call differ from
// two, and there the text goes whole.
enum { kTextPartBytes = 512 << 10, kTextPartsAtLeast = 4, kPartSpans = 8 };

static float part_rows(const kpdf_rows* rows) {
  const float rows_in_part = (float)kTextPartBytes / ((float)rows->w * 4.0f);
  return rows_in_part < 16.0f ? 16.0f : rows_in_part;
}

// A part is slices of the text's own spans, glyphs not copied: the draw
// device reads the text through the call and keeps nothing of it.
typedef struct {
  fz_text text;
  fz_text_span spans[kPartSpans];
  int count;
} text_part;

// Items [begin, end) of `span` as the part's next span.
static void add_slice(text_part* part, const fz_text_span* span, int begin, int end) {
  fz_text_span* slice = &part->spans[part->count++];
  *slice = *span;
  slice->items = span->items + begin;
  slice->len = slice->cap = end - begin;
}

static void draw_part(fz_context* ctx, fz_device* dev, text_part* part, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params) {
  if (part->count == 0) return;
  for (int k = 0; k < part->count; ++k) part->spans[k].next = k + 1 < part->count ? &part->spans[k + 1] : NULL;
  part->text.refs = 1;
  part->text.head = &part->spans[0];
  part->text.tail = &part->spans[part->count - 1];
  reach(dev, text_reach(ctx, &part->text, NULL, ctm));
  fz_fill_text(ctx, watch_of(dev)->target, &part->text, ctm, cs, color, alpha, params);
  part->count = 0;
}

// The rows between the highest and lowest glyph origin, or a negative span
// for text with no glyph.
static float origin_rows(const fz_text* text, fz_matrix ctm) {
  float top = INFINITY, bottom = -INFINITY;
  for (const fz_text_span* span = text->head; span; span = span->next) {
    for (int i = 0; i < span->len; ++i) {
      if (span->items[i].gid < 0) continue;
      const float y = fz_transform_point_xy(span->items[i].x, span->items[i].y, ctm).y;
      top = fminf(top, y);
      bottom = fmaxf(bottom, y);
    }
  }
  return bottom - top;
}

static int worth_parts(opacity_watch* w, const fz_text* text, fz_matrix ctm) {
  if (w->groups != 0 || w->rows->all) return 0;
  for (const fz_text_span* span = text->head; span; span = span->next) {
    if (span->font->t3procs) return 0;
  }
  const float rows = origin_rows(text, ctm);
  return isfinite(rows) && rows > kTextPartsAtLeast * part_rows(w->rows);
}

static void fill_text_in_parts(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                               const float* color, float alpha, fz_color_params params) {
  const float rows = part_rows(watch_of(dev)->rows);
  text_part part = {.count = 0};
  float top = 0, bottom = 0;
  int glyphs = 0;
  for (const fz_text_span* span = text->head; span; span = span->next) {
    int begin = 0;  // the first item of this span not yet in a part
    for (int i = 0; i < span->len; ++i) {
      const fz_text_item* item = &span->items[i];
      if (item->gid < 0) continue;  // rides with its glyph
      const float y = fz_transform_point_xy(item->x, item->y, ctm).y;
      if (glyphs > 0 && fmaxf(bottom, y) - fminf(top, y) > rows) {
        if (i > begin) add_slice(&part, span, begin, i);  // else the part holds only earlier spans
        draw_part(ctx, dev, &part, ctm, cs, color, alpha, params);
        begin = i;
        glyphs = 0;
      }
      top = glyphs ? fminf(top, y) : y;
      bottom = glyphs ? fmaxf(bottom, y) : y;
      ++glyphs;
    }
    if (span->len > begin) {
      add_slice(&part, span, begin, span->len);
      if (part.count == kPartSpans) {
        draw_part(ctx, dev, &part, ctm, cs, color, alpha, params);
        glyphs = 0;
      }
    }
  }
  draw_part(ctx, dev, &part, ctm, cs, color, alpha, params);
}

static void w_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                        const float* color, float alpha, fz_color_params params) {
  note_alpha(dev, alpha);
  if (worth_parts(watch_of(dev), text, ctm)) {
    fill_text_in_parts(ctx, dev, text, ctm, cs, color, alpha, params);
    return;
  }
  reach(dev, text_reach(ctx, text, NULL, ctm));
  fz_fill_text(ctx, watch_of(dev)->target, text, ctm, cs, color, alpha, params);
}

static void w_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                          fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
  note_alpha(dev, alpha);
  reach(dev, text_reach(ctx, text, stroke, ctm));
  fz_stroke_text(ctx, watch_of(dev)->target, text, stroke, ctm, cs, color, alpha, params);
}

static void w_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
  reach(dev, text_reach(ctx, text, NULL, ctm));
  watch_of(dev)->clips++;
  fz_clip_text(ctx, watch_of(dev)->target, text, ctm, scissor);
}

static void w_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                               fz_matrix ctm, fz_rect scissor) {
  reach(dev, text_reach(ctx, text, stroke, ctm));
  watch_of(dev)->clips++;
  fz_clip_stroke_text(ctx, watch_of(dev)->target, text, stroke, ctm, scissor);
}

static void w_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  fz_ignore_text(ctx, watch_of(dev)->target, text, ctm);
}

static void w_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha,
                         fz_color_params params) {
  watch_of(dev)->transparency = 1;  // drawn aside and composited
  reach_all(dev);
  fz_fill_shade(ctx, watch_of(dev)->target, shade, ctm, alpha, params);
}

static void w_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
                         fz_color_params params) {
  note_alpha(dev, alpha);
  if (image->mask || image->use_colorkey || image->imagemask) watch_of(dev)->transparency = 1;
  fz_irect cover;
  if (covers_whole(ctx, dev, image, ctm, alpha, &cover)) {
    kpdf_rows_clear_around(watch_of(dev)->rows, picture_reach(ctm), cover);
    fz_fill_image(ctx, watch_of(dev)->target, image, ctm, alpha, params);
    kpdf_rows_picture_drawn(watch_of(dev)->rows);
    return;
  }
  reach(dev, picture_reach(ctm));
  fz_fill_image(ctx, watch_of(dev)->target, image, ctm, alpha, params);
}

static void w_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                              const float* color, float alpha, fz_color_params params) {
  note_alpha(dev, alpha);
  reach(dev, picture_reach(ctm));
  fz_fill_image_mask(ctx, watch_of(dev)->target, image, ctm, cs, color, alpha, params);
}

static void w_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
  reach(dev, picture_reach(ctm));
  watch_of(dev)->clips++;
  fz_clip_image_mask(ctx, watch_of(dev)->target, image, ctm, scissor);
}

static void w_pop_clip(fz_context* ctx, fz_device* dev) {
  watch_of(dev)->clips--;
  fz_pop_clip(ctx, watch_of(dev)->target);
}

static void w_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs,
                         const float* bc, fz_color_params params) {
  watch_of(dev)->transparency = 1;
  reach_all(dev);
  fz_begin_mask(ctx, watch_of(dev)->target, area, luminosity, cs, bc, params);
}

static void w_end_mask(fz_context* ctx, fz_device* dev) { fz_end_mask(ctx, watch_of(dev)->target); }

static void w_begin_group(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                          int blendmode, float alpha) {
  watch_of(dev)->transparency = 1;
  watch_of(dev)->groups++;
  reach_all(dev);
  fz_begin_group(ctx, watch_of(dev)->target, area, cs, isolated, knockout, blendmode, alpha);
}

static void w_end_group(fz_context* ctx, fz_device* dev) {
  watch_of(dev)->groups--;
  fz_end_group(ctx, watch_of(dev)->target);
}

static int w_begin_tile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep,
                        fz_matrix ctm, int id) {
  watch_of(dev)->transparency = 1;  // the tile is drawn aside and painted over the page
  watch_of(dev)->groups++;
  reach_all(dev);
  return fz_begin_tile_id(ctx, watch_of(dev)->target, area, view, xstep, ystep, ctm, id);
}

static void w_end_tile(fz_context* ctx, fz_device* dev) {
  watch_of(dev)->groups--;
  fz_end_tile(ctx, watch_of(dev)->target);
}

static void w_render_flags(fz_context* ctx, fz_device* dev, int set, int clear) {
  fz_render_flags(ctx, watch_of(dev)->target, set, clear);
}

static void w_set_default_colorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* spaces) {
  fz_set_default_colorspaces(ctx, watch_of(dev)->target, spaces);
}

static void w_begin_layer(fz_context* ctx, fz_device* dev, const char* name) {
  fz_begin_layer(ctx, watch_of(dev)->target, name);
}

static void w_end_layer(fz_context* ctx, fz_device* dev) { fz_end_layer(ctx, watch_of(dev)->target); }

fz_device* kpdf_new_opacity_watch(fz_context* ctx, fz_device* target, kpdf_rows* rows) {
  opacity_watch* w = fz_new_derived_device(ctx, opacity_watch);
  w->target = target;
  w->rows = rows;
  w->super.close_device = w_close;
  w->super.fill_path = w_fill_path;
  w->super.stroke_path = w_stroke_path;
  w->super.clip_path = w_clip_path;
  w->super.clip_stroke_path = w_clip_stroke_path;
  w->super.fill_text = w_fill_text;
  w->super.stroke_text = w_stroke_text;
  w->super.clip_text = w_clip_text;
  w->super.clip_stroke_text = w_clip_stroke_text;
  w->super.ignore_text = w_ignore_text;
  w->super.fill_shade = w_fill_shade;
  w->super.fill_image = w_fill_image;
  w->super.fill_image_mask = w_fill_image_mask;
  w->super.clip_image_mask = w_clip_image_mask;
  w->super.pop_clip = w_pop_clip;
  w->super.begin_mask = w_begin_mask;
  w->super.end_mask = w_end_mask;
  w->super.begin_group = w_begin_group;
  w->super.end_group = w_end_group;
  w->super.begin_tile = w_begin_tile;
  w->super.end_tile = w_end_tile;
  w->super.render_flags = w_render_flags;
  w->super.set_default_colorspaces = w_set_default_colorspaces;
  w->super.begin_layer = w_begin_layer;
  w->super.end_layer = w_end_layer;
  // The draw device's hints (no cache of pictures it will not keep, ...)
  // are what the interpreter asks the watch.
  w->super.hints = target->hints;
  w->super.flags = target->flags;
  return &w->super;
}

int kpdf_opacity_watch_saw_transparency(fz_device* watch) { return watch_of(watch)->transparency; }
