#pragma once
// Interface language: the built-in catalogues, `translate`, and drawing of
// translated texts (the toolkit's own text, or a shaped image for complex
// scripts). Everything here runs on the UI thread.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <imgui.h>

namespace kelvarin::ui {

struct LanguageEntry {
  std::string_view code;
  std::string_view native_name;
  std::string_view english_name;
  std::string_view catalogue;  // "en" means none
};

extern const std::array<LanguageEntry, 23> LANGUAGES;

// The codes that have a catalogue of their own, in catalogue order.
extern const std::array<std::string_view, 13> CATALOGUE_CODES;

// The result of `translate`: the argument itself while no catalogue is
// active, otherwise an owned copy of the translation (or of the English text).
class Translated {
 public:
  explicit Translated(std::string_view borrowed) : value_(borrowed) {}
  explicit Translated(std::string owned) : value_(std::move(owned)) {}
  std::string_view view() const {
    if (auto* s = std::get_if<std::string>(&value_)) return *s;
    return std::get<std::string_view>(value_);
  }
  operator std::string_view() const { return view(); }
  bool borrowed() const { return std::holds_alternative<std::string_view>(value_); }

 private:
  std::variant<std::string_view, std::string> value_;
};

Translated translate(std::string_view text);
std::string_view catalogue_code_for_language(std::string_view code);
// Called first in every frame with `Settings.language`; rebuilds the table
// only when the code differs from the one it was built for.
void switch_catalogue(std::string_view language);
// True while the interface language is neither empty nor "en".
bool catalogue_active();
// The built-in catalogue text of a catalogue code (empty for "en", for an
// unknown code, and for a catalogue not built in).
std::string_view catalogue_text(std::string_view catalogue_code);
std::string unescape_line_breaks(std::string_view text);
// Parses a catalogue text; later lines replace earlier ones with the same key.
std::unordered_map<std::string, std::string> parse_catalogue(std::string_view text);
std::string assistant_query_url(std::string_view text);
inline constexpr std::string_view kMakerSite = "https://kelvarin.com";

// Replaces where catalogue texts come from (nullptr restores the built-in
// ones). Used to load a catalogue file that is not built in, e.g. by tests.
using CatalogueSource = std::string_view (*)(std::string_view catalogue_code);
void set_catalogue_source(CatalogueSource source);

// ---- Drawing translated texts -------------------------------------------

struct ShapedTextImage {
  ImTextureID texture = nullptr;
  ImVec2 size;  // points
};

struct ShapedTextKey {
  std::string text;
  std::uint32_t size_tenths = 0;
  std::uint32_t ppp_hundredths = 0;
  std::uint32_t wrap_tenths = 0;  // wrap width x 10 + 1; 0 without a wrap width
  bool operator==(const ShapedTextKey&) const = default;
};
ShapedTextKey make_shaped_text_key(std::string_view text, float size, float pixels_per_point,
                                   std::optional<float> wrap);

// The size factor applied to shaped text for the interface language.
float shaped_size_factor(std::string_view language);

// Anchors of the painter functions (a bottom anchor is not offered).
enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center };
struct Anchor {
  HAlign h = HAlign::Left;
  VAlign v = VAlign::Top;
};

// A text with one format: size in points, colour (none: the style's text colour).
struct RichText {
  std::string text;
  float size = 12.5f;
  std::optional<ImU32> color;
  bool strong = false;  // the bold cut; shaped scripts keep their regular face
};

struct Response {
  ImVec2 min, max;
  bool clicked = false;
  bool hovered = false;
  bool changed = false;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
};

// Shapes and uploads the text unchanged (callers pass it translated).
ShapedTextImage shaped_text_image(std::string_view text, float size, std::optional<float> wrap = {});
// `horizontal`: the caller is laying items out in a row (after SameLine).
Response translated_label(const RichText& text, bool horizontal = false);
Response translated_label_str(std::string_view text);
// Draws the translated text; returns the rectangle it covers (min, max).
std::pair<ImVec2, ImVec2> paint_translated_text(ImDrawList* painter, ImVec2 point, Anchor anchor, std::string_view text,
                                                float size, ImU32 color);
inline std::pair<ImVec2, ImVec2> paint_translated_string(ImDrawList* painter, ImVec2 point, Anchor anchor,
                                                         std::string text, float size, ImU32 color) {
  return paint_translated_text(painter, point, anchor, text, size, color);
}
// Puts the arguments in place of the "{}" marks of `format`, in order, then
// draws the result like paint_translated_text.
std::pair<ImVec2, ImVec2> paint_formatted_text(ImDrawList* painter, ImVec2 point, Anchor anchor,
                                               std::string_view format, std::initializer_list<std::string_view> args,
                                               float size, ImU32 color);
std::string format_text(std::string_view format, std::initializer_list<std::string_view> args);
float translated_text_width(std::string_view text, float size);
std::string translated_hint(std::string_view text);
void paint_shaped_hint(ImDrawList* painter, ImVec2 field_min, ImVec2 field_max, bool field_is_empty,
                       std::string_view text, float size);
// Called at the end of every window-body frame on the UI thread.
void sweep_shaped_text_cache();

// Inspection of this thread's shaped-text cache (for the status page and tests).
struct ShapedCacheStats {
  std::size_t entries = 0;
  std::size_t pending_release = 0;
  std::uint64_t frame = 0;
};
ShapedCacheStats shaped_cache_stats();

}  // namespace kelvarin::ui
