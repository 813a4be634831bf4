#pragma once
// Shaping and rasterising texts of complex scripts (Indic, Arabic, Ol Chiki,
// Meetei Mayek) with the built-in Noto Sans faces. Pure functions over a
// process-wide, read-only face list; nothing here knows the GUI toolkit.
// All sizes and positions are in pixels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kelvarin::text {

enum class ScriptClass : std::uint8_t {
  Base = 0,
  Devanagari = 1,
  Bengali = 2,
  Tamil = 3,
  Telugu = 4,
  Gujarati = 5,
  Kannada = 6,
  Malayalam = 7,
  Gurmukhi = 8,
  Oriya = 9,
  Arabic = 10,
  OlChiki = 11,
  MeeteiMayek = 12,
};
inline constexpr std::size_t kScriptClassCount = 13;

struct ShapedGlyph {
  std::uint32_t face = 0;  // index in the face list
  float x = 0;             // right from the start of its line or word
  float y = 0;             // up from the baseline
  std::uint16_t glyph = 0;
};

struct GlyphRun {
  std::vector<ShapedGlyph> glyphs;  // drawing order
  float width = 0;                  // sum of the horizontal advances
};

struct ShapedLayout {
  std::vector<GlyphRun> lines;  // top to bottom
  float width = 0;
  float height = 0;
  float ascent = 0;
  float line_height = 0;
  bool right_to_left = false;
};

struct CoverageImage {
  std::vector<std::uint8_t> pixels;  // row by row from the top
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the face list knows of one face (for callers that lay out around it).
struct FaceMetrics {
  ScriptClass script = ScriptClass::Base;
  float units_per_em = 1000;
  float ascender = 0;   // font units, upward
  float descender = 0;  // font units, negative below the baseline
};

ScriptClass script_class_of(char32_t c);

// Builds the face list once per process; later calls return at once.
// Returns the number of faces that parsed.
std::size_t load_embedded_faces();
std::size_t face_count();
FaceMetrics face_metrics(std::size_t face);
// The bytes of the built-in font file of a class (the whole TrueType file).
std::span<const unsigned char> embedded_font_file(ScriptClass script);

std::size_t face_for_char(char32_t c);
bool needs_complex_shaping(std::string_view text);
bool is_right_to_left(std::string_view text);
// True when the text holds a code point of the given class.
bool contains_script(std::string_view text, ScriptClass script);

GlyphRun shape_run(std::string_view text, float size, bool right_to_left);
ShapedLayout layout_shaped_text(std::string_view text, float size, std::optional<float> wrap_width);
// The same with the reading direction given by the caller (an interface in
// a right-to-left language reads its texts right to left even when they
// open with a Latin product name).
ShapedLayout layout_shaped_text(std::string_view text, float size, std::optional<float> wrap_width, bool right_to_left);
// `size` must be the pixel size the layout was made with.
CoverageImage rasterize_shaped_text(const ShapedLayout& layout, float size);

}  // namespace kelvarin::text
