#pragma once
// The toolkit's style record as the browser sets it: spacing, fonts at the
// text sizes the screens use, and the light and dark visuals.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace kelvarin::ui {

// Text sizes in points.
inline constexpr float kSmallSize = 9.0f;
inline constexpr float kBodySize = 12.5f;
inline constexpr float kButtonSize = 12.5f;
inline constexpr float kHeadingSize = 18.0f;
inline constexpr float kMonospaceSize = 12.0f;

// Strong is the proportional family in its bold cut, for strong labels.
enum class FontFamily : std::uint8_t { Proportional, Monospace, Strong };

// One font file: its bytes (empty for the toolkit's built-in bitmap face),
// face index, scale and vertical offset in points.
struct FontData {
  std::vector<std::uint8_t> bytes;
  int index = 0;
  float scale = 1.0f;
  float y_offset = 0.0f;
};

struct FontDefinitions {
  std::map<std::string, FontData> font_data;
  // Per family, the font names tried in turn for each character.
  std::map<FontFamily, std::vector<std::string>> families;
};

// The interface face. Debian has no "Segoe UI"; Noto Sans is the humanist
// sans-serif closest to it and the same design as the built-in script faces.
inline constexpr std::string_view kUiFontName = "Noto Sans";
inline constexpr std::string_view kUiFontPath = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
// Its bold cut, for strong text.
inline constexpr std::string_view kUiStrongFontName = "Noto Sans Bold";
inline constexpr std::string_view kUiStrongFontPath = "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf";
// Names of the built-in faces that follow it.
inline constexpr std::string_view kBuiltinSansName = "Noto Sans (built-in)";
inline constexpr std::string_view kBuiltinMathName = "Noto Sans Math (built-in)";          // arrows, minus
inline constexpr std::string_view kBuiltinSymbolsName = "Noto Sans Symbols 2 (built-in)";  // squares, ticks
inline constexpr std::string_view kBuiltinBitmapName = "ProggyClean";

FontDefinitions default_font_definitions();
// Reads the file and puts it first in the proportional family under `name`;
// a file that cannot be read changes nothing.
void add_ui_face(FontDefinitions& defs, std::string_view name, std::string_view path);
// Reads the bold file and makes the strong family of it, followed by the
// proportional list for what it lacks; without the file strong text takes
// the proportional faces.
void add_strong_face(FontDefinitions& defs, std::string_view name, std::string_view path);
// The interface's faces: the built-in ones behind Noto Sans and its bold cut.
// Reads the two files.
FontDefinitions ui_font_definitions();
// Builds the current context's font atlas from the definitions, at every
// text size. UI thread.
void install_font_definitions(const FontDefinitions& defs);

struct AtlasDeleter {
  void operator()(ImFontAtlas* atlas) const;
};
// The definitions baked into an atlas of their own, at every text size:
// the faces of each family by size, and the families' em ratios.
struct BakedFonts {
  FontDefinitions defs;  // the atlas refers to these bytes
  std::unique_ptr<ImFontAtlas, AtlasDeleter> atlas;
  std::vector<std::pair<float, ImFont*>> proportional, monospace, strong;
  float proportional_ratio = 1.0f;  // toolkit size per point of em
  float strong_ratio = 1.0f;
};
// Any thread: the window's start bakes beside its other work.
BakedFonts bake_fonts(FontDefinitions defs);
// UI thread: the baked atlas becomes the current context's (one whose
// atlas is shared with others is rebuilt in place from the definitions).
void install_baked_fonts(BakedFonts baked);
const FontDefinitions& installed_font_definitions();
// The toolkit's font size (its ascender-to-descender height) whose em is
// `points`: what the toolkit's text calls take so that its glyphs come out
// as large as the shaper's at the same point size.
float toolkit_font_size(float points, FontFamily family = FontFamily::Proportional);
// The baked font closest to the size (the toolkit scales it to the exact
// size when drawing); the toolkit's current font before fonts are installed.
ImFont* font_for_size(float size, FontFamily family = FontFamily::Proportional);
float pixels_per_point();

struct Stroke {
  float width = 0;
  ImU32 color = 0;
};

struct Shadow {
  ImVec2 offset;
  float blur = 0;
  float spread = 0;
  ImU32 color = 0;
};

struct WidgetVisuals {
  ImU32 bg_fill = 0;
  ImU32 weak_bg_fill = 0;
  Stroke bg_stroke;
  Stroke fg_stroke;  // its colour is the text colour of the state
  float rounding = 0;
  float expansion = 0;
};

struct Visuals {
  bool dark_mode = false;
  std::optional<ImU32> override_text_color;
  WidgetVisuals noninteractive, inactive, hovered, active, open;
  ImU32 selection_fill = 0;
  Stroke selection_stroke;
  ImU32 hyperlink_color = 0;
  ImU32 faint_bg_color = 0;
  ImU32 extreme_bg_color = 0;
  ImU32 code_bg_color = 0;
  ImU32 warn_fg_color = 0;
  ImU32 error_fg_color = 0;
  float window_rounding = 6;
  Shadow window_shadow;
  ImU32 window_fill = 0;
  Stroke window_stroke;
  float menu_rounding = 6;
  ImU32 panel_fill = 0;
  Shadow popup_shadow;
  float resize_corner_size = 12;
  float clip_rect_margin = 3;
  Stroke text_cursor;
  float cursor_blink_on = 0.5f, cursor_blink_off = 0.5f;

  // The colour of ordinary text: the override when set, else the
  // non-interactive foreground.
  ImU32 text_color() const { return override_text_color ? *override_text_color : noninteractive.fg_stroke.color; }
};

Visuals light_visuals();
Visuals dark_visuals();

// Once, after the GUI context exists and before the first frame; the
// interface's faces are baked here unless they come baked already.
void apply_style_and_fonts(ImGuiContext* context, std::optional<BakedFonts> fonts = std::nullopt);
// First in every frame, with `Settings.dark_mode`.
void apply_theme_visuals(ImGuiContext* context, bool dark);
// The visuals last applied on this thread (light before any call).
const Visuals& current_visuals();

}  // namespace kelvarin::ui
