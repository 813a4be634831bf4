#include "kelvarin/ui/foundation/style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>

#include <imgui_internal.h>  // context hooks: faces go with their context

#include "embedded_faces.h"
#include "kelvarin/text/shaping.h"

namespace kelvarin::ui {
namespace {

constexpr ImU32 gray(int n, int a = 255) { return IM_COL32(n, n, n, a); }
constexpr ImU32 kTransparent = IM_COL32(0, 0, 0, 0);

// Sizes the screens draw with; anything else is scaled from the nearest.
constexpr float kProportionalSizes[] = {9, 11, 12, 12.5f, 13, 14, 18, 38};
constexpr float kMonospaceSizes[] = {12};

// Latin, Greek, Cyrillic and the punctuation and symbols the interface
// texts use (arrows, the minus sign, the window buttons' square, ticks).
// Large sizes leave out Greek and Cyrillic to keep the atlas small, never
// a symbol: a heading may hold any text a body line does.
const ImWchar kSmallRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20AC, 0x20AC, 0x2122,
                                0x2122, 0x2190, 0x21FF, 0x2212, 0x2212, 0x25A0, 0x25FF, 0x2713, 0x2717, 0};
const ImWchar kLargeRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20AC, 0x20AC, 0x2122, 0x2122, 0x2190,
                                0x21FF, 0x2212, 0x2212, 0x25A0, 0x25FF, 0x2713, 0x2717, 0};

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return at + 4 <= b.size() ? (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                                  (std::uint32_t{b[at + 2]} << 8) | b[at + 3]
                            : 0;
}
std::int32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return at + 2 <= b.size() ? (std::int32_t{b[at]} << 8) | b[at + 1] : 0;
}

struct InstalledFonts {
  FontDefinitions defs;
  // Faces in the atlas of `owner`'s context: gone with it, and no other
  // context's to draw with.
  ImGuiContext* owner = nullptr;
  std::vector<std::pair<float, ImFont*>> proportional, monospace, strong;
  float proportional_ratio = 1.0f;  // toolkit size per point of em
  float strong_ratio = 1.0f;
};

InstalledFonts& installed() {
  static InstalledFonts fonts;  // UI thread only
  return fonts;
}

// The faces baked for the current context, or none.
bool faces_current(const InstalledFonts& fonts) { return fonts.owner && fonts.owner == ImGui::GetCurrentContext(); }

void forget_faces(ImGuiContext* context, ImGuiContextHook*) {
  InstalledFonts& fonts = installed();
  if (fonts.owner != context) return;
  fonts.owner = nullptr;
  fonts.proportional.clear();
  fonts.monospace.clear();
  fonts.strong.clear();
}

thread_local Visuals t_visuals = light_visuals();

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

float em_ratio(std::span<const std::uint8_t> face, int index) {
  if (face.empty()) return 1.0f;  // the bitmap face is drawn at its pixel size
  std::size_t dir = 0;
  if (be32(face, 0) == 0x74746366) {  // 'ttcf': a collection
    if (index < 0 || static_cast<std::uint32_t>(index) >= be32(face, 8)) return 1.0f;
    dir = be32(face, 12 + 4 * static_cast<std::size_t>(index));
  }
  const auto tables = static_cast<std::size_t>(be16(face, dir + 4));
  std::int32_t units = 0, ascender = 0, descender = 0;
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t rec = dir + 12 + 16 * i;
    const std::uint32_t tag = be32(face, rec), at = be32(face, rec + 8);
    if (tag == 0x68656164) units = be16(face, at + 18);  // 'head'
    if (tag == 0x68686561) {                             // 'hhea'
      ascender = static_cast<std::int16_t>(be16(face, at + 4));
      descender = static_cast<std::int16_t>(be16(face, at + 6));
    }
  }
  if (units <= 0 || ascender - descender <= 0) return 1.0f;
  return static_cast<float>(ascender - descender) / static_cast<float>(units);
}

FontDefinitions default_font_definitions() {
  FontDefinitions defs;
  auto sans = text::embedded_font_file(text::ScriptClass::Base);
  defs.font_data[std::string(kBuiltinSansName)] = FontData{{sans.begin(), sans.end()}, 0, 1.0f, 0.0f};
  auto math = detail::embedded_symbol_face(0), symbols = detail::embedded_symbol_face(1);
  defs.font_data[std::string(kBuiltinMathName)] = FontData{{math.begin(), math.end()}, 0, 1.0f, 0.0f};
  defs.font_data[std::string(kBuiltinSymbolsName)] = FontData{{symbols.begin(), symbols.end()}, 0, 1.0f, 0.0f};
  defs.font_data[std::string(kBuiltinBitmapName)] = FontData{};
  defs.families[FontFamily::Proportional] = {std::string(kBuiltinSansName), std::string(kBuiltinMathName),
                                             std::string(kBuiltinSymbolsName), std::string(kBuiltinBitmapName)};
  defs.families[FontFamily::Monospace] = {std::string(kBuiltinBitmapName)};
  return defs;
}

void add_ui_face(FontDefinitions& defs, std::string_view name, std::string_view path) {
  std::vector<std::uint8_t> bytes = read_whole_file(path);
  if (bytes.empty()) return;
  defs.font_data[std::string(name)] = FontData{std::move(bytes), 0, 1.0f, 0.0f};
  auto& list = defs.families[FontFamily::Proportional];
  list.insert(list.begin(), std::string(name));
}

void add_strong_face(FontDefinitions& defs, std::string_view name, std::string_view path) {
  std::vector<std::uint8_t> bytes = read_whole_file(path);
  if (bytes.empty()) return;
  defs.font_data[std::string(name)] = FontData{std::move(bytes), 0, 1.0f, 0.0f};
  std::vector<std::string> list{std::string(name)};
  if (auto it = defs.families.find(FontFamily::Proportional); it != defs.families.end())
    list.insert(list.end(), it->second.begin(), it->second.end());
  defs.families[FontFamily::Strong] = std::move(list);
}

void AtlasDeleter::operator()(ImFontAtlas* atlas) const { IM_DELETE(atlas); }

namespace {

// The em ratio of a family's first face, which sets its text sizes.
float first_ratio(const FontDefinitions& defs, FontFamily family) {
  if (auto it = defs.families.find(family); it != defs.families.end())
    for (const std::string& name : it->second)
      if (auto data = defs.font_data.find(name); data != defs.font_data.end())
        return em_ratio(data->second.bytes, data->second.index) * data->second.scale;
  return 1.0f;
}

// Every size of every family into `atlas`, built. Touches no toolkit
// context, so any thread may bake into an atlas no context uses yet (the
// toolkit's allocation counter of the current context is all it shares,
// and the unpacking of its bitmap face: one bake at a time).
void bake_into(ImFontAtlas& atlas, BakedFonts& baked) {
  atlas.Clear();
  // A shorter atlas, not the next power of two tall: the renderer holds
  // every row of it.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  baked.proportional.clear();
  baked.monospace.clear();
  baked.strong.clear();
  baked.proportional_ratio = first_ratio(baked.defs, FontFamily::Proportional);
  baked.strong_ratio = first_ratio(baked.defs, FontFamily::Strong);
  auto bake = [&](FontFamily family, float size) -> ImFont* {
    ImFont* font = nullptr;
    auto it = baked.defs.families.find(family);
    if (it == baked.defs.families.end()) return nullptr;
    bool first = true;
    for (const std::string& name : it->second) {
      auto data = baked.defs.font_data.find(name);
      if (data == baked.defs.font_data.end()) continue;
      ImFontConfig cfg;
      cfg.MergeMode = !first;
      cfg.FontDataOwnedByAtlas = false;
      cfg.FontNo = data->second.index;
      cfg.OversampleH = 2;
      cfg.OversampleV = 1;
      // The toolkit's size is the ascender-to-descender height; each face
      // gets the size that makes its em `size` points, as the shaper's is.
      cfg.SizePixels = size * data->second.scale * em_ratio(data->second.bytes, data->second.index);
      cfg.GlyphOffset = ImVec2(0, data->second.y_offset);
      std::snprintf(cfg.Name, sizeof cfg.Name, "%s %.1f", name.c_str(), static_cast<double>(size));
      ImFont* added;
      if (data->second.bytes.empty()) {
        added = atlas.AddFontDefault(&cfg);
      } else {
        added = atlas.AddFontFromMemoryTTF(data->second.bytes.data(), static_cast<int>(data->second.bytes.size()),
                                           cfg.SizePixels, &cfg, size >= 18 ? kLargeRanges : kSmallRanges);
      }
      if (first) font = added;
      first = false;
    }
    return font;
  };
  for (float s : kProportionalSizes)
    if (ImFont* f = bake(FontFamily::Proportional, s)) baked.proportional.emplace_back(s, f);
  for (float s : kMonospaceSizes)
    if (ImFont* f = bake(FontFamily::Monospace, s)) baked.monospace.emplace_back(s, f);
  for (float s : kProportionalSizes)
    if (ImFont* f = bake(FontFamily::Strong, s)) baked.strong.emplace_back(s, f);
  if (baked.proportional.empty()) atlas.AddFontDefault();
  atlas.Build();
  // The toolkit took a copy of the face file for every size it baked (some
  // 40 MB in all); the glyphs are in the atlas now, so the copies go.
  atlas.ClearInputData();
}

// Makes the baked faces, now in the current context's atlas, its faces.
void take_faces(BakedFonts& baked) {
  InstalledFonts& fonts = installed();
  fonts.defs = std::move(baked.defs);  // the atlas refers to these bytes; a move keeps them in place
  fonts.proportional = std::move(baked.proportional);
  fonts.monospace = std::move(baked.monospace);
  fonts.strong = std::move(baked.strong);
  fonts.proportional_ratio = baked.proportional_ratio;
  fonts.strong_ratio = baked.strong_ratio;
  if (fonts.owner != ImGui::GetCurrentContext()) {
    fonts.owner = ImGui::GetCurrentContext();
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = forget_faces;
    ImGui::AddContextHook(fonts.owner, &hook);
  }
  ImGuiIO& io = ImGui::GetIO();
  io.FontDefault = nullptr;
  // Body text is the default font.
  for (auto& [s, f] : fonts.proportional)
    if (s == kBodySize) io.FontDefault = f;
}

}  // namespace

// Nothing may add fonts to any atlas meanwhile: the toolkit unpacks its
// bitmap face through state of its own that every thread shares.
BakedFonts bake_fonts(FontDefinitions defs) {
  BakedFonts baked;
  baked.defs = std::move(defs);
  baked.atlas.reset(IM_NEW(ImFontAtlas)());
  bake_into(*baked.atlas, baked);
  return baked;
}

void install_baked_fonts(BakedFonts baked) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiIO& io = ImGui::GetIO();
  if (!baked.atlas || !g.FontAtlasOwnedByContext) {
    // An atlas shared with other contexts stays where they find it.
    install_font_definitions(baked.defs);
    return;
  }
  // The context's own atlas gives way to the baked one, which it then owns.
  IM_DELETE(io.Fonts);
  io.Fonts = baked.atlas.release();
  take_faces(baked);
}

void install_font_definitions(const FontDefinitions& defs) {
  ImGuiIO& io = ImGui::GetIO();
  BakedFonts baked;
  baked.defs = defs;
  bake_into(*io.Fonts, baked);
  take_faces(baked);
}

const FontDefinitions& installed_font_definitions() { return installed().defs; }

float toolkit_font_size(float points, FontFamily family) {
  if (family == FontFamily::Monospace && faces_current(installed()) && !installed().monospace.empty()) {
    ImFont* f = installed().monospace.front().second;
    return points * f->FontSize / installed().monospace.front().first;
  }
  if (family == FontFamily::Strong && !installed().strong.empty()) return points * installed().strong_ratio;
  return points * installed().proportional_ratio;
}

ImFont* font_for_size(float size, FontFamily family) {
  const InstalledFonts& fonts = installed();
  if (!faces_current(fonts)) return ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
  const auto& list = family == FontFamily::Monospace && !fonts.monospace.empty() ? fonts.monospace
                     : family == FontFamily::Strong && !fonts.strong.empty()     ? fonts.strong
                                                                                 : fonts.proportional;
  if (list.empty()) return ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
  ImFont* best = list.back().second;
  for (const auto& [s, f] : list)
    if (s >= size - 0.01f) return f;
  return best;
}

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

void apply_style_and_fonts(ImGuiContext* context, std::optional<BakedFonts> fonts) {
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

  install_baked_fonts(fonts ? std::move(*fonts) : bake_fonts(ui_font_definitions()));
}

FontDefinitions ui_font_definitions() {
  FontDefinitions defs = default_font_definitions();
  add_ui_face(defs, kUiFontName, kUiFontPath);
  add_strong_face(defs, kUiStrongFontName, kUiStrongFontPath);
  return defs;
}

void apply_theme_visuals(ImGuiContext* context, bool dark) {
  ImGui::SetCurrentContext(context);
  Visuals v = dark ? dark_visuals() : light_visuals();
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
  k[ImGuiCol_ModalWindowDimBg] = c(IM_COL32(0, 0, 0, 60));
}

const Visuals& current_visuals() { return t_visuals; }

}  // namespace kelvarin::ui
