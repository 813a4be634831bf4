/*
 * Prepares the fonts and colours the interface is drawn with and hands them to Dear ImGui.
 * apply_style_and_fonts sets the spacing, gathers the font files and bakes them into the atlas at
 * fixed sizes, from which font_for_size later picks. apply_theme_visuals turns a light or dark
 * Visuals into ImGui's colour table and keeps a copy for current_visuals. The two are separate, so
 * a change of theme does not rebuild the atlas. The fonts live in one static object, the visuals
 * in one copy per thread.
 */
#include "kelvarin/ui/style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "kelvarin/text/shaping.h"

namespace kelvarin::ui {
namespace {

constexpr ImU32 gray(int n, int a = 255) { return IM_COL32(n, n, n, a); }
constexpr ImU32 kTransparent = IM_COL32(0, 0, 0, 0);

// Sizes the screens draw with; anything else is scaled from the nearest.
constexpr float kProportionalSizes[] = {9, 11, 12, 12.5f, 13, 14, 18, 38};
// Monospace is baked at one size, so font_for_size returns that font for any monospace size asked
// for.
constexpr float kMonospaceSizes[] = {12};

// Latin, Greek, Cyrillic and the punctuation the interface texts use.
const ImWchar kSmallRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F,
                                0x20AC, 0x20AC, 0x2122, 0x2122, 0x2190, 0x21FF, 0x2212, 0x2212,
                                0x2713, 0x2717, 0};
// Used from size 18 up. Large glyphs take much more room in the atlas, so these sizes carry Latin
// and a little punctuation only.
const ImWchar kLargeRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};

// The pairs hold the nominal size and its font, in the ascending order of the size tables.
// font_for_size depends on that order.
struct InstalledFonts {
  FontDefinitions defs;
  std::vector<std::pair<float, ImFont*>> proportional, monospace;
};

InstalledFonts& installed() {
  static InstalledFonts fonts;  // UI thread only
  return fonts;
}

// Each thread starts with the light visuals, and apply_theme_visuals changes only the copy of the
// thread that calls it.
thread_local Visuals t_visuals = light_visuals();

// Returns an empty vector when the file cannot be opened or a read fails part way, so a truncated
// font is never passed on. An empty file looks the same to the caller.
std::vector<std::uint8_t> read_whole_file(std::string_view path) {
  std::vector<std::uint8_t> out;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(std::string(path).c_str(), "rb"), &std::fclose);
  if (!f) return out;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.insert(out.end(), buf, buf + n);
  if (std::ferror(f.get())) out.clear();
  return out;
}

}  // namespace

// The bitmap face is registered with no bytes, which install_font_definitions takes as the sign to
// use ImGui's own default font. In the proportional family it comes second and fills in glyphs the
// sans face lacks.
FontDefinitions default_font_definitions() {
  FontDefinitions defs;
  auto sans = text::embedded_font_file(text::ScriptClass::Base);
  defs.font_data[std::string(kBuiltinSansName)] = FontData{{sans.begin(), sans.end()}, 0, 1.0f, 0.0f};
  defs.font_data[std::string(kBuiltinBitmapName)] = FontData{};
  defs.families[FontFamily::Proportional] = {std::string(kBuiltinSansName), std::string(kBuiltinBitmapName)};
  defs.families[FontFamily::Monospace] = {std::string(kBuiltinBitmapName)};
  return defs;
}

// The new face goes to the front of the family, which makes it the base font, with the earlier
// faces as fallbacks. If the file gives no bytes, the definitions stay as they were.
void add_ui_face(FontDefinitions& defs, std::string_view name, std::string_view path) {
  std::vector<std::uint8_t> bytes = read_whole_file(path);
  if (bytes.empty()) return;
  defs.font_data[std::string(name)] = FontData{std::move(bytes), 0, 1.0f, 0.0f};
  auto& list = defs.families[FontFamily::Proportional];
  list.insert(list.begin(), std::string(name));
}

// Replaces the whole atlas, so ImFont pointers obtained before this call are no longer valid. The
// atlas is cleared before the definitions are overwritten, because its old entries point into the
// old font bytes.
void install_font_definitions(const FontDefinitions& defs) {
  InstalledFonts& fonts = installed();
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  fonts.defs = defs;  // the atlas refers to these bytes
  fonts.proportional.clear();
  fonts.monospace.clear();
  // Builds one font of the given size from all faces of a family and returns it, or null when the
  // family is absent or none of its names has data.
  auto bake = [&](FontFamily family, float size) -> ImFont* {
    ImFont* font = nullptr;
    auto it = fonts.defs.families.find(family);
    if (it == fonts.defs.families.end()) return nullptr;
    bool first = true;
    for (const std::string& name : it->second) {
      auto data = fonts.defs.font_data.find(name);
      if (data == fonts.defs.font_data.end()) continue;
      ImFontConfig cfg;
      // The first face found becomes the font and later ones are merged into it, adding only
      // glyphs it does not have yet. The flag changes only after a face was added, so a name
      // without data cannot leave a merge with nothing to merge into.
      cfg.MergeMode = !first;
      // The bytes belong to the vectors in fonts.defs. Without this the atlas would try to free
      // them itself.
      cfg.FontDataOwnedByAtlas = false;
      cfg.FontNo = data->second.index;
      cfg.OversampleH = 2;
      cfg.OversampleV = 1;
      cfg.SizePixels = size * data->second.scale;
      cfg.GlyphOffset = ImVec2(0, data->second.y_offset);
      std::snprintf(cfg.Name, sizeof cfg.Name, "%s %.1f", name.c_str(), static_cast<double>(size));
      ImFont* added;
      if (data->second.bytes.empty()) {
        added = io.Fonts->AddFontDefault(&cfg);
      } else {
        // The atlas keeps the pointers to the bytes and the glyph ranges until it is built, so
        // both must outlive this call. The ranges are constants at namespace scope for that
        // reason.
        added = io.Fonts->AddFontFromMemoryTTF(data->second.bytes.data(), static_cast<int>(data->second.bytes.size()),
                                               cfg.SizePixels, &cfg, size >= 18 ? kLargeRanges : kSmallRanges);
      }
      if (first) font = added;
      first = false;
    }
    return font;
  };
  // Fonts are listed under the nominal size, not the one multiplied by the face's scale, so
  // callers ask for the size they mean.
  for (float s : kProportionalSizes)
    if (ImFont* f = bake(FontFamily::Proportional, s)) fonts.proportional.emplace_back(s, f);
  for (float s : kMonospaceSizes)
    if (ImFont* f = bake(FontFamily::Monospace, s)) fonts.monospace.emplace_back(s, f);
  // Guarantees a usable font even when no proportional face could be baked. The list stays empty
  // then, and font_for_size falls back to ImGui's current font.
  if (fonts.proportional.empty()) io.Fonts->AddFontDefault();
  io.Fonts->Build();
  // Body text is the default font.
  for (auto& [s, f] : fonts.proportional)
    if (s == kBodySize) io.FontDefault = f;
}

// The reference stays valid, but its contents change with the next install.
const FontDefinitions& installed_font_definitions() { return installed().defs; }

// Picks the smallest baked font that is at least as large as requested, or the largest one when
// none is. Of the proportional sizes, 10 gives 11, 13 gives 13, 20 gives 38 and 50 also gives 38.
// Monospace falls back to the proportional list when nothing was baked for it.
ImFont* font_for_size(float size, FontFamily family) {
  const auto& list = family == FontFamily::Monospace && !installed().monospace.empty() ? installed().monospace
                                                                                        : installed().proportional;
  // Can be null, but only when there is no ImGui context either.
  if (list.empty()) return ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
  ImFont* best = list.back().second;
  for (const auto& [s, f] : list)
    if (s >= size - 0.01f) return f;
  // The tolerance of 0.01 in the test above lets a size with a small rounding error, such as
  // 12.505, still find 12.5.
  return best;
}

// Gives 1 when there is no context yet or the scale is not positive, so callers can divide by the
// result.
float pixels_per_point() {
  if (!ImGui::GetCurrentContext()) return 1.0f;
  float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
  return ppp > 0 ? ppp : 1.0f;
}

Visuals light_visuals() {
  Visuals v;
  v.dark_mode = false;
  v.noninteractive = {gray(248), gray(248), {1.0f, gray(190)}, {1.0f, gray(80)}, 2, 0};
  v.inactive = {gray(230), gray(230), {0.0f, kTransparent}, {1.0f, gray(60)}, 2, 0};
  v.hovered = {gray(220), gray(220), {1.0f, gray(105)}, {1.5f, gray(0)}, 3, 1};
  v.active = {gray(165), gray(165), {1.0f, gray(0)}, {2.0f, gray(0)}, 2, 1};
  v.open = {gray(220), gray(220), {1.0f, gray(160)}, {1.0f, gray(0)}, 2, 0};
  v.override_text_color = IM_COL32(16, 36, 88, 255);
  v.selection_fill = IM_COL32(232, 224, 252, 255);
  v.selection_stroke = {1.0f, IM_COL32(0, 83, 125, 255)};
  v.hyperlink_color = IM_COL32(0, 155, 255, 255);
  // With an alpha of 0, alternate table rows get no visible tint.
  v.faint_bg_color = IM_COL32(5, 5, 5, 0);
  v.extreme_bg_color = gray(255);
  v.code_bg_color = gray(230);
  v.warn_fg_color = IM_COL32(255, 100, 0, 255);
  v.error_fg_color = IM_COL32(255, 0, 0, 255);
  v.window_shadow = {ImVec2(10, 20), 15, 0, IM_COL32(0, 0, 0, 25)};
  v.window_fill = gray(248);
  v.window_stroke = {1.0f, gray(190)};
  v.panel_fill = gray(248);
  v.popup_shadow = {ImVec2(6, 10), 8, 0, IM_COL32(0, 0, 0, 25)};
  v.text_cursor = {2.0f, IM_COL32(0, 83, 125, 255)};
  return v;
}

// Unlike the light set, this one has no override text colour, and its shadows are stronger, with
// an alpha of 96 against 25.
Visuals dark_visuals() {
  Visuals v;
  v.dark_mode = true;
  v.noninteractive = {gray(27), gray(27), {1.0f, gray(60)}, {1.0f, gray(140)}, 2, 0};
  v.inactive = {gray(60), gray(60), {0.0f, kTransparent}, {1.0f, gray(180)}, 2, 0};
  v.hovered = {gray(70), gray(70), {1.0f, gray(150)}, {1.5f, gray(240)}, 3, 1};
  v.active = {gray(55), gray(55), {1.0f, gray(255)}, {2.0f, gray(255)}, 2, 1};
  v.open = {gray(27), gray(45), {1.0f, gray(60)}, {1.0f, gray(210)}, 2, 0};
  v.override_text_color = std::nullopt;
  v.selection_fill = IM_COL32(98, 40, 214, 255);
  v.selection_stroke = {1.0f, IM_COL32(192, 222, 255, 255)};
  v.hyperlink_color = IM_COL32(90, 170, 255, 255);
  v.faint_bg_color = IM_COL32(5, 5, 5, 0);
  v.extreme_bg_color = gray(10);
  v.code_bg_color = gray(64);
  v.warn_fg_color = IM_COL32(255, 143, 0, 255);
  v.error_fg_color = IM_COL32(255, 0, 0, 255);
  v.window_shadow = {ImVec2(10, 20), 15, 0, IM_COL32(0, 0, 0, 96)};
  v.window_fill = gray(27);
  v.window_stroke = {1.0f, gray(60)};
  v.panel_fill = gray(27);
  v.popup_shadow = {ImVec2(6, 10), 8, 0, IM_COL32(0, 0, 0, 96)};
  v.text_cursor = {2.0f, IM_COL32(192, 222, 255, 255)};
  return v;
}

// Sets sizes, spacing and fonts but no colours or rounding, which come from apply_theme_visuals.
// The context is made current first because the style, the font atlas and the other settings are
// reached through the current context.
void apply_style_and_fonts(ImGuiContext* context) {
  ImGui::SetCurrentContext(context);
  ImGuiStyle style = ImGui::GetStyle();
  style.ItemSpacing = ImVec2(10, 8);
  style.FramePadding = ImVec2(12, 8);  // the toolkit's padding of buttons and frames
  // The rest of the layout the screens were drawn for.
  style.WindowPadding = ImVec2(6, 6);
  style.IndentSpacing = 18;
  style.ScrollbarSize = 10;
  style.GrabMinSize = 12;
  style.ItemInnerSpacing = ImVec2(4, 4);
  style.TouchExtraPadding = ImVec2(0, 0);
  ImGui::GetStyle() = style;

  FontDefinitions defs = default_font_definitions();
  // If this font cannot be read, the built-in sans face stays at the front of the family.
  add_ui_face(defs, kUiFontName, kUiFontPath);
  install_font_definitions(defs);
}

// Writes the theme's colours, rounding and border widths into the style of the given context. It
// leaves spacing and fonts alone, so it can be called again whenever the theme changes.
void apply_theme_visuals(ImGuiContext* context, bool dark) {
  ImGui::SetCurrentContext(context);
  Visuals v = dark ? dark_visuals() : light_visuals();
  // These are the same values the two builders return. Since they are assigned last, changing one
  // of these colours in a builder alone has no effect here.
  if (dark) {
    v.selection_fill = IM_COL32(98, 40, 214, 255);
  } else {
    v.override_text_color = IM_COL32(16, 36, 88, 255);
    v.selection_fill = IM_COL32(232, 224, 252, 255);
  }
  t_visuals = v;

  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowRounding = v.window_rounding;
  s.ChildRounding = v.window_rounding;
  s.PopupRounding = v.menu_rounding;
  s.FrameRounding = v.inactive.rounding;
  s.GrabRounding = 12;  // circular slider handles
  s.WindowBorderSize = v.window_stroke.width;
  s.PopupBorderSize = v.window_stroke.width;
  s.FrameBorderSize = 0;
  auto c = [](ImU32 col) { return ImGui::ColorConvertU32ToFloat4(col); };
  ImVec4* k = s.Colors;
  k[ImGuiCol_Text] = c(v.text_color());
  k[ImGuiCol_TextDisabled] = c(v.noninteractive.fg_stroke.color);
  k[ImGuiCol_WindowBg] = c(v.window_fill);
  k[ImGuiCol_ChildBg] = c(kTransparent);
  k[ImGuiCol_PopupBg] = c(v.window_fill);
  k[ImGuiCol_MenuBarBg] = c(v.panel_fill);
  k[ImGuiCol_Border] = c(v.window_stroke.color);
  k[ImGuiCol_BorderShadow] = c(kTransparent);
  // The three states share one fill, so input fields do not change colour when hovered or held.
  k[ImGuiCol_FrameBg] = c(v.extreme_bg_color);
  k[ImGuiCol_FrameBgHovered] = c(v.extreme_bg_color);
  k[ImGuiCol_FrameBgActive] = c(v.extreme_bg_color);
  k[ImGuiCol_TitleBg] = c(v.panel_fill);
  k[ImGuiCol_TitleBgActive] = c(v.open.weak_bg_fill);
  k[ImGuiCol_TitleBgCollapsed] = c(v.panel_fill);
  k[ImGuiCol_ScrollbarBg] = c(v.extreme_bg_color);
  k[ImGuiCol_ScrollbarGrab] = c(v.inactive.bg_fill);
  k[ImGuiCol_ScrollbarGrabHovered] = c(v.hovered.bg_fill);
  k[ImGuiCol_ScrollbarGrabActive] = c(v.active.bg_fill);
  k[ImGuiCol_CheckMark] = c(v.selection_stroke.color);
  k[ImGuiCol_SliderGrab] = c(v.inactive.fg_stroke.color);
  k[ImGuiCol_SliderGrabActive] = c(v.active.fg_stroke.color);
  k[ImGuiCol_Button] = c(v.inactive.weak_bg_fill);
  k[ImGuiCol_ButtonHovered] = c(v.hovered.weak_bg_fill);
  k[ImGuiCol_ButtonActive] = c(v.active.weak_bg_fill);
  k[ImGuiCol_Header] = c(v.selection_fill);
  k[ImGuiCol_HeaderHovered] = c(v.hovered.bg_fill);
  k[ImGuiCol_HeaderActive] = c(v.active.bg_fill);
  k[ImGuiCol_Separator] = c(v.noninteractive.bg_stroke.color);
  k[ImGuiCol_SeparatorHovered] = c(v.hovered.bg_stroke.color);
  k[ImGuiCol_SeparatorActive] = c(v.active.bg_stroke.color);
  // The grip is invisible until the pointer is over it.
  k[ImGuiCol_ResizeGrip] = c(kTransparent);
  k[ImGuiCol_ResizeGripHovered] = c(v.hovered.bg_stroke.color);
  k[ImGuiCol_ResizeGripActive] = c(v.active.bg_stroke.color);
  k[ImGuiCol_Tab] = c(v.inactive.bg_fill);
  k[ImGuiCol_TabHovered] = c(v.hovered.bg_fill);
  k[ImGuiCol_TabActive] = c(v.active.bg_fill);
  k[ImGuiCol_TabUnfocused] = c(v.inactive.bg_fill);
  k[ImGuiCol_TabUnfocusedActive] = c(v.inactive.bg_fill);
  k[ImGuiCol_TableRowBg] = c(kTransparent);
  k[ImGuiCol_TableRowBgAlt] = c(v.faint_bg_color);
  k[ImGuiCol_TextSelectedBg] = c(v.selection_fill);
  k[ImGuiCol_NavHighlight] = c(v.selection_stroke.color);
  // Black at 60 of 255 darkens what lies behind a modal window by roughly a quarter.
  k[ImGuiCol_ModalWindowDimBg] = c(IM_COL32(0, 0, 0, 60));
}

const Visuals& current_visuals() { return t_visuals; }

}  // namespace kelvarin::ui
