/*
 * Turns UTF-8 text into positioned glyphs and then into a grey coverage image. The first call that
 * needs a font opens the built-in ones into one shared list, and later calls only read it.
 * face_for_char picks a face for each code point, shape_run cuts a text into stretches of one face
 * and shapes them with HarfBuzz, and layout_shaped_text places the runs on lines.
 * rasterize_shaped_text draws those glyphs with FreeType, finding the font through the face index
 * stored in each glyph. FreeType works under a lock, because its faces keep the current size and
 * glyph in themselves.
 */
#include "kelvarin/text/shaping.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include <hb.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <unicode/uchar.h>

namespace kelvarin::text {
namespace detail {
// Rows are numbered by the value of ScriptClass; an empty span means that the row has no font. The
// bytes have to stay in place until the process ends, since both font libraries read them without
// copying.
std::span<const unsigned char> embedded_font_bytes(std::size_t row);
}

namespace {

// One font opened twice from the same bytes: HarfBuzz picks glyphs and positions, FreeType draws
// them. Glyph ids agree between the two for that reason. The struct is copied as plain handles and
// frees nothing.
struct EmbeddedFace {
  hb_face_t* shaping_face = nullptr;
  hb_font_t* shaping_font = nullptr;
  FT_Face outline_face = nullptr;
  hb_set_t* unicodes = nullptr;  // the face's Unicode character map, read up front
  // load_faces keeps this at 1 or more, so it can be divided by.
  float units_per_em = 1;
  ScriptClass script = ScriptClass::Base;
  float ascender = 0;
  float descender = 0;
};

// The position in faces is the index that ShapedGlyph::face carries. It can differ from the
// ScriptClass value, as load_faces skips rows whose font is absent or does not open.
struct FaceList {
  FT_Library library = nullptr;
  std::vector<EmbeddedFace> faces;
  // FreeType faces are not safe to use from two threads at once; shaping
  // with HarfBuzz is, so only rasterising takes this lock.
  std::mutex raster_lock;
};

// Lives until the process ends and is never torn down, so nothing reads a
// destroyed face from another thread during exit.
FaceList& face_list_storage() {
  static FaceList* list = new FaceList;
  return *list;
}

std::once_flag g_load_once;

// Only Unicode subtables count: (0, any), (3, 1) and (3, 10) in formats 12/13.
void collect_unicode_cmaps(FT_Face face, hb_set_t* out) {
  // FT_Set_Charmap below switches the face's current map, so the one chosen on opening is put back
  // at the end.
  FT_CharMap saved = face->charmap;
  for (int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap cm = face->charmaps[i];
    bool unicode = cm->platform_id == 0 || (cm->platform_id == 3 && cm->encoding_id == 1);
    if (cm->platform_id == 3 && cm->encoding_id == 10) {
      FT_Long format = FT_Get_CMap_Format(cm);
      unicode = format == 12 || format == 13;
    }
    // FreeType refuses to select a format 14 map, which lists variation sequences and not
    // characters, so such a map is passed over here even on platform 0.
    if (!unicode || FT_Set_Charmap(face, cm) != 0) continue;
    FT_UInt gid = 0;
    FT_ULong c = FT_Get_First_Char(face, &gid);
    // FreeType reports the end of a map with glyph index 0, which also covers an empty map.
    while (gid != 0) {
      hb_set_add(out, static_cast<hb_codepoint_t>(c));
      c = FT_Get_Next_Char(face, c, &gid);
    }
  }
  if (saved) FT_Set_Charmap(face, saved);
}

void load_faces() {
  FaceList& list = face_list_storage();
  // A failure leaves the list empty, and since the once flag is then set, loading is not tried
  // again.
  if (FT_Init_FreeType(&list.library) != 0) return;
  for (std::size_t row = 0; row < kScriptClassCount; ++row) {
    auto bytes = detail::embedded_font_bytes(row);
    if (bytes.empty()) continue;
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hb_face = hb_face_create(blob, 0);
    // The HarfBuzz face holds its own reference to the blob, so this one can go.
    hb_blob_destroy(blob);
    // hb_face_create reports unreadable data through an empty face rather than an error, hence the
    // glyph count.
    if (hb_face == hb_face_get_empty() || hb_face_get_glyph_count(hb_face) == 0) {
      hb_face_destroy(hb_face);
      continue;
    }
    FT_Face ft_face = nullptr;
    if (FT_New_Memory_Face(list.library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &ft_face) != 0) {
      // An entry needs both handles, so the HarfBuzz face is dropped when FreeType cannot open the
      // font.
      hb_face_destroy(hb_face);
      continue;
    }
    EmbeddedFace face;
    face.shaping_face = hb_face;
    face.shaping_font = hb_font_create(hb_face);
    face.outline_face = ft_face;
    face.units_per_em = std::max(static_cast<float>(hb_face_get_upem(hb_face)), 1.0f);
    face.script = static_cast<ScriptClass>(row);
    face.unicodes = hb_set_create();
    collect_unicode_cmaps(ft_face, face.unicodes);
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft_face, FT_SFNT_OS2));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft_face, FT_SFNT_HHEA));
    // Bit 7 of fsSelection is OpenType's USE_TYPO_METRICS, by which the font asks for its
    // typographic line metrics. FreeType marks an absent OS/2 table with version 0xFFFF.
    if (os2 && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7))) {
      face.ascender = os2->sTypoAscender;
      face.descender = os2->sTypoDescender;
    } else if (hhea) {
      face.ascender = hhea->Ascender;
      face.descender = hhea->Descender;
    } else {
      face.ascender = static_cast<float>(ft_face->ascender);
      face.descender = static_cast<float>(ft_face->descender);
    }
    list.faces.push_back(face);
  }
}

// The only way the rest of the code reaches the faces. Concurrent first callers wait in call_once
// until the list is complete; after that it does not change, so it is read without a lock.
const std::vector<EmbeddedFace>& faces() {
  std::call_once(g_load_once, load_faces);
  return face_list_storage().faces;
}

// Decodes one code point; malformed bytes read as U+FFFD, one byte at a time.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The number of continuation bytes that follow; 0x80 to 0xC1 cannot start a character and give
  // -1.
  int extra = b0 >= 0xF0 && b0 < 0xF5 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
  if (extra < 0) {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(extra) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask leaves the payload bits of the first byte: five, four or three for one, two or three
  // further bytes. E0 A4 95 starts with 0, becomes 0x24 and ends as U+0915.
  char32_t c = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // The smallest value each length may encode. E0 80 80 would give 0, below 0x800, so it is
  // rejected as overlong; surrogates and values past U+10FFFF are rejected too.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return c;
}

// Pixels per font unit: at size 16 with 1000 units per em, an advance of 500 units is 8 pixels.
float scale_of(const EmbeddedFace& f, float size) { return size / f.units_per_em; }

}  // namespace

ScriptClass script_class_of(char32_t c) {
  if (c < 0x0600) return ScriptClass::Base;
  if ((c >= 0x0900 && c <= 0x097F) || (c >= 0xA8E0 && c <= 0xA8FF)) return ScriptClass::Devanagari;
  // Eight blocks of 0x80 code points follow each other here in Unicode's order, which is not the
  // order of the enum. U+0B95 lies 0x215 past the start, so it takes entry 4, Tamil.
  if (c >= 0x0980 && c <= 0x0D7F) {
    static constexpr ScriptClass kBlocks[] = {ScriptClass::Bengali, ScriptClass::Gurmukhi, ScriptClass::Gujarati,
                                              ScriptClass::Oriya,   ScriptClass::Tamil,    ScriptClass::Telugu,
                                              ScriptClass::Kannada, ScriptClass::Malayalam};
    return kBlocks[(c - 0x0980) / 0x80];
  }
  if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0xFB50 && c <= 0xFDFF) ||
      (c >= 0xFE70 && c <= 0xFEFF))
    return ScriptClass::Arabic;
  if (c >= 0x1C50 && c <= 0x1C7F) return ScriptClass::OlChiki;
  if ((c >= 0xABC0 && c <= 0xABFF) || (c >= 0xAAE0 && c <= 0xAAFF)) return ScriptClass::MeeteiMayek;
  return ScriptClass::Base;
}

std::size_t load_embedded_faces() { return faces().size(); }

std::size_t face_count() { return faces().size(); }

FaceMetrics face_metrics(std::size_t face) {
  const auto& list = faces();
  if (face >= list.size()) return {};
  const auto& f = list[face];
  return {f.script, f.units_per_em, f.ascender, f.descender};
}

// Reads the bytes directly, without building the face list.
std::span<const unsigned char> embedded_font_file(ScriptClass script) {
  return detail::embedded_font_bytes(static_cast<std::size_t>(script));
}

// Tries the face of the character's script, then face 0, then the others in order. A result of 0
// can therefore also mean that no face has the character; it is then drawn with face 0's missing
// glyph.
std::size_t face_for_char(char32_t c) {
  const auto& list = faces();
  ScriptClass cls = script_class_of(c);
  std::size_t index = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].script == cls) {
      index = i;
      break;
    }
  }
  if (index < list.size() && hb_set_has(list[index].unicodes, c)) return index;
  if (list.empty() || hb_set_has(list[0].unicodes, c)) return 0;
  // Neither its script's face nor the Latin one has it (Noto Sans lacks the
  // minus sign U+2212): any face that has it beats a missing-glyph box.
  for (std::size_t i = 1; i < list.size(); ++i)
    if (hb_set_has(list[i].unicodes, c)) return i;
  return 0;
}

bool needs_complex_shaping(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // U+0600 is encoded as D8 80, so smaller bytes are ASCII, characters below U+0600 or
    // continuation bytes, and plain Latin text passes without being decoded.
    if (static_cast<unsigned char>(text[i]) < 0xD8) {  // lead bytes below U+0600
      ++i;
      continue;
    }
    if (script_class_of(decode_utf8(text, i)) != ScriptClass::Base) return true;
  }
  return false;
}

// The first alphabetic character decides, so digits and punctuation ahead of an Arabic letter do
// not matter. A text without letters counts as left to right.
bool is_right_to_left(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = decode_utf8(text, i);
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC))
      return script_class_of(c) == ScriptClass::Arabic;
  }
  return false;
}

bool contains_script(std::string_view text, ScriptClass script) {
  for (std::size_t i = 0; i < text.size();)
    if (script_class_of(decode_utf8(text, i)) == script) return true;
  return false;
}

// Shapes one line: the text is cut into segments of one face, the segments are put in
// left-to-right drawing order, and each is shaped in turn with one pen running through all of
// them. An empty text gives no glyphs and width 0.
GlyphRun shape_run(std::string_view text, float size, bool right_to_left) {
  const auto& list = faces();
  GlyphRun run;
  if (list.empty() || text.empty()) return run;

  // Half-open byte range in text, with the index of the face that draws it.
  struct Segment {
    std::size_t begin, end, face;
  };
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    std::size_t face = face_for_char(decode_utf8(text, i));
    // Neighbours with the same face share a segment, so that ligatures and joined letters can
    // form. A blank has class Base, so it can part two Devanagari words into segments of their
    // own.
    if (!segments.empty() && segments.back().face == face)
      segments.back().end = i;
    else
      segments.push_back({start, i, face});
  }
  if (right_to_left) {
    // Blanks at the ends of a left-to-right run between right-to-left
    // words read with the paragraph: they go outside the run, so that
    // "Kelvarin " before an Urdu word keeps its space between the two.
    std::vector<Segment> split;
    for (const Segment& seg : segments) {
      if (list[seg.face].script == ScriptClass::Arabic) {
        split.push_back(seg);
        continue;
      }
      std::size_t b = seg.begin, e = seg.end;
      while (b < e && text[b] == ' ') ++b;
      while (e > b && text[e - 1] == ' ') --e;
      // A segment of nothing but blanks stays whole; trimming it would leave an empty middle part.
      if (b == e) {
        split.push_back(seg);
        continue;
      }
      if (b > seg.begin) split.push_back({seg.begin, b, seg.face});
      split.push_back({b, e, seg.face});
      if (e < seg.end) split.push_back({e, seg.end, seg.face});
    }
    segments = std::move(split);
    // The pen moves from left to right, so the segment read last has to come first. "Kelvarin "
    // before an Urdu word ends up as the Urdu word, the blank, then "Kelvarin".
    std::reverse(segments.begin(), segments.end());
  }

  float pen = 0;
  hb_buffer_t* buffer = hb_buffer_create();
  for (const Segment& seg : segments) {
    const EmbeddedFace& face = list[seg.face];
    float scale = scale_of(face, size);
    // One buffer serves all segments; clearing it also drops the direction and script of the
    // previous one.
    hb_buffer_clear_contents(buffer);
    // Only the segment's own bytes are passed, so its letters are shaped without regard to the
    // neighbouring segments.
    hb_buffer_add_utf8(buffer, text.data() + seg.begin, static_cast<int>(seg.end - seg.begin), 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    // The guess would fill in the process locale's language; shape without one.
    hb_buffer_set_language(buffer, HB_LANGUAGE_INVALID);
    // Arabic is shaped right to left and the other complex scripts left to right, whatever the
    // paragraph's direction. A Base segment in a right-to-left run keeps the guessed direction,
    // which is right to left for Hebrew, for example.
    if (face.script == ScriptClass::Arabic)
      hb_buffer_set_direction(buffer, HB_DIRECTION_RTL);
    else if (!right_to_left || face.script != ScriptClass::Base)
      hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_shape(face.shaping_font, buffer, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned g = 0; g < count; ++g) {
      // After shaping, codepoint holds a glyph index and no longer a character. The offsets move
      // only the drawn glyph, as for a vowel sign above its letter, while the advance moves the
      // pen.
      run.glyphs.push_back({static_cast<std::uint32_t>(seg.face), pos[g].x_offset * scale + pen,
                            pos[g].y_offset * scale, static_cast<std::uint16_t>(info[g].codepoint)});
      pen += pos[g].x_advance * scale;
    }
  }
  hb_buffer_destroy(buffer);
  run.width = pen;
  return run;
}

ShapedLayout layout_shaped_text(std::string_view text, float size, std::optional<float> wrap_width) {
  return layout_shaped_text(text, size, wrap_width, is_right_to_left(text));
}

// All lines share one height, taken from the faces the text uses. Without a wrap width each
// paragraph becomes one line with its blanks kept; with one, words are shaped singly and packed
// onto lines from the front.
ShapedLayout layout_shaped_text(std::string_view text, float size, std::optional<float> wrap_width,
                                bool right_to_left) {
  const auto& list = faces();
  ShapedLayout layout;
  layout.right_to_left = right_to_left;
  const bool rtl = layout.right_to_left;

  std::vector<bool> in_use(list.size(), false);
  // Face 0 counts even when no character uses it, so text in another script does not get lower
  // lines than Latin text.
  if (!in_use.empty()) in_use[0] = true;
  for (std::size_t i = 0; i < text.size();) in_use[face_for_char(decode_utf8(text, i))] = true;
  float ascent = 0, descent = 0;
  for (std::size_t f = 0; f < list.size(); ++f) {
    if (!in_use[f]) continue;
    ascent = std::max(ascent, list[f].ascender * size / list[f].units_per_em);
    descent = std::max(descent, -list[f].descender * size / list[f].units_per_em);
  }
  layout.ascent = ascent;
  // At size 16 and 1000 units per em, an ascender of 1000 and a descender of -250 give 16 + 4 =
  // 20, and 22 with the extra 2 pixels.
  layout.line_height = std::ceil(ascent + descent) + 2;

  float space = shape_run(" ", size, rtl).width;
  // The negated comparison catches NaN as well as a width of 0; without a gap, wrapped words would
  // touch.
  if (!(space > 0)) space = 0.28f * size;

  // Views into text, split at line feeds. A text that ends in one yields a last empty paragraph.
  std::vector<std::string_view> paragraphs;
  for (std::size_t start = 0;;) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      paragraphs.push_back(text.substr(start));
      break;
    }
    paragraphs.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }

  if (!wrap_width) {
    for (auto p : paragraphs) layout.lines.push_back(shape_run(p, size, rtl));
  } else {
    const float limit = *wrap_width;
    std::vector<GlyphRun> pending;
    float current = 0;
    // Joins the pending words into one line and resets the state for the next; without pending
    // words it adds nothing. Glyph positions count from the start of their word, so each word is
    // shifted by the pen.
    auto finish_line = [&] {
      if (pending.empty()) return;
      // The first word read belongs at the right end, while the pen starts at the left.
      if (rtl) std::reverse(pending.begin(), pending.end());
      GlyphRun line;
      float pen = 0;
      for (std::size_t w = 0; w < pending.size(); ++w) {
        if (w > 0) pen += space;
        for (ShapedGlyph g : pending[w].glyphs) {
          g.x += pen;
          line.glyphs.push_back(g);
        }
        pen += pending[w].width;
      }
      line.width = pen;
      layout.lines.push_back(std::move(line));
      pending.clear();
      current = 0;
    };
    for (auto p : paragraphs) {
      std::size_t start = 0;
      // start may equal the size after a trailing blank; substr then gives an empty word and the
      // loop ends.
      while (start <= p.size()) {
        std::size_t sp = p.find(' ', start);
        std::string_view word = p.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start);
        // Blanks in a row yield empty words, which are dropped, so wrapped words stand one space
        // apart.
        if (!word.empty()) {
          GlyphRun g = shape_run(word, size, rtl);
          // With a limit of 100 and a space of 5, words of 40 and 50 share a line at 95, and a
          // third of 30 would make 130 and starts the next. A word wider than the limit gets a
          // line to itself and is not broken.
          if (!pending.empty() && space + current + g.width > limit) {
            finish_line();
            current = g.width;
          } else {
            current += g.width + (pending.empty() ? 0 : space);
          }
          pending.push_back(std::move(g));
        }
        if (sp == std::string_view::npos) break;
        start = sp + 1;
      }
      finish_line();
      // An empty text thus still has one line, of width 0.
      if (layout.lines.empty()) layout.lines.push_back({});
    }
  }

  for (const auto& line : layout.lines) layout.width = std::max(layout.width, line.width);
  layout.height = static_cast<float>(std::max<std::size_t>(layout.lines.size(), 1)) * layout.line_height;
  return layout;
}

CoverageImage rasterize_shaped_text(const ShapedLayout& layout, float size) {
  const auto& list = faces();
  CoverageImage image;
  // The extra pixels leave a margin: lines start 2 pixels from the left, and the first baseline
  // lies 1 pixel lower than the ascent.
  double w = std::ceil(static_cast<double>(layout.width)) + 4;
  double h = std::ceil(static_cast<double>(layout.height)) + 2;
  image.width = w > 0 ? static_cast<std::uint32_t>(w) : 0;
  image.height = h > 0 ? static_cast<std::uint32_t>(h) : 0;
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
  if (list.empty() || image.pixels.empty()) return image;

  FaceList& storage = face_list_storage();
  std::lock_guard lock(storage.raster_lock);
  // 26.6 pixels per em at 72 dpi gives a scale of size / units_per_em.
  const FT_F26Dot6 char_size = static_cast<FT_F26Dot6>(std::lround(static_cast<double>(size) * 64.0));
  // Faces are shared between calls and may still have another caller's size, so each one is sized
  // once per call, under the lock.
  std::vector<bool> sized(list.size(), false);

  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const GlyphRun& line = layout.lines[i];
    float baseline = static_cast<float>(i) * layout.line_height + layout.ascent + 1;
    // Right-to-left lines are flush right: a line of 60 in a layout of 100 starts at 42.
    float line_x = layout.right_to_left ? layout.width - line.width + 2 : 2;
    for (const ShapedGlyph& g : line.glyphs) {
      if (g.face >= list.size()) continue;
      FT_Face face = list[g.face].outline_face;
      if (!sized[g.face]) {
        if (FT_Set_Char_Size(face, 0, std::max<FT_F26Dot6>(char_size, 1), 72, 72) != 0) continue;
        sized[g.face] = true;
      }
      // Unhinted outlines match the unhinted advances from shaping, and skipping embedded bitmaps
      // leaves an outline to shift below.
      if (FT_Load_Glyph(face, g.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
      FT_GlyphSlot slot = face->glyph;
      // Blanks have no points and need no drawing; their advance is already in the positions of
      // the glyphs after them.
      if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) continue;
      double ox = static_cast<double>(line_x) + g.x;
      double oy = static_cast<double>(baseline) - g.y;
      double ix = std::floor(ox), iy = std::floor(oy);
      // Only whole pixels can be set when copying, so the fraction goes into the outline in 64ths:
      // x 10.25 is pixel 10 and a shift of 16. The outline's y axis points up and the image's
      // down, hence the minus.
      FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(std::lround((ox - ix) * 64.0)),
                           -static_cast<FT_Pos>(std::lround((oy - iy) * 64.0)));
      if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
      const FT_Bitmap& bm = slot->bitmap;
      long left = static_cast<long>(ix) + slot->bitmap_left;
      // bitmap_top counts upward from the baseline to the top row, so it is subtracted.
      long top = static_cast<long>(iy) - slot->bitmap_top;
      for (unsigned row = 0; row < bm.rows; ++row) {
        long y = top + static_cast<long>(row);
        // Marks and overhanging strokes can reach past the margin; what falls outside the image is
        // cut off.
        if (y < 0 || y >= static_cast<long>(image.height)) continue;
        // Rows lie pitch bytes apart, which need not equal the bitmap's width.
        const unsigned char* src = bm.buffer + static_cast<long>(row) * bm.pitch;
        for (unsigned col = 0; col < bm.width; ++col) {
          long x = left + static_cast<long>(col);
          if (x < 0 || x >= static_cast<long>(image.width)) continue;
          auto& dst = image.pixels[static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)];
          // Keeping the larger value lets overlapping glyphs share pixels: the empty corner of one
          // does not erase another, and the sum cannot overflow a byte.
          dst = std::max(dst, static_cast<std::uint8_t>(src[col]));
        }
      }
    }
  }
  return image;
}

}  // namespace kelvarin::text
