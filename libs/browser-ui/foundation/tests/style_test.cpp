#include "kelvarin/ui/foundation/style.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "kelvarin/text/shaping.h"
#include "kelvarin/ui/foundation/i18n.h"

#include "support/headless.h"

namespace kelvarin::ui {
namespace {

TEST(Style, SpacingAndFontsAreInstalled) {
  testing::Headless ui;
  const ImGuiStyle& s = ImGui::GetStyle();
  EXPECT_EQ(s.ItemSpacing.x, 10);
  EXPECT_EQ(s.ItemSpacing.y, 8);
  EXPECT_EQ(s.FramePadding.x, 12);
  EXPECT_EQ(s.FramePadding.y, 8);
  const auto& defs = installed_font_definitions();
  const auto& prop = defs.families.at(FontFamily::Proportional);
  const auto defaults = default_font_definitions();
  // The installed interface face comes first; the built-in list follows unchanged.
  ASSERT_EQ(prop.size(), defaults.families.at(FontFamily::Proportional).size() + 1);
  EXPECT_EQ(prop.front(), kUiFontName);
  EXPECT_EQ(defs.families.at(FontFamily::Monospace), defaults.families.at(FontFamily::Monospace));
  // Every text size has a baked font of its own.
  for (float size : {kSmallSize, kBodySize, kHeadingSize, 14.0f, 38.0f})
    EXPECT_FLOAT_EQ(font_for_size(size)->FontSize, toolkit_font_size(size)) << size;
  EXPECT_NE(font_for_size(kMonospaceSize, FontFamily::Monospace), font_for_size(kMonospaceSize));
}

// Every character of the catalogues that the toolkit draws itself (all of
// English, and whatever a translation holds outside the complex scripts),
// and the window buttons' glyphs, has a glyph at every baked size.
TEST(Style, EveryCharacterTheToolkitDrawsHasAGlyphAtEverySize) {
  testing::Headless ui;
  std::set<ImWchar> wanted = {0x2212, 0x25A1, 0x00D7};  // "−", "□", "×"
  for (const auto& entry : std::filesystem::directory_iterator(KELVARIN_CATALOGUE_DIR)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    for (std::size_t i = 0; i < all.size();) {
      const auto lead = static_cast<unsigned char>(all[i]);
      const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      const std::string one = all.substr(i, n);
      char32_t cp = n == 1 ? lead : lead & (0xFF >> (n + 1));
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(all[i + k]) & 0x3F);
      i += n;
      // Joiners and marks belong to the shaped road, as do the scripts it draws.
      if (cp < 0x20 || (cp >= 0x200B && cp <= 0x200F) || text::needs_complex_shaping(one)) continue;
      wanted.insert(static_cast<ImWchar>(cp));
    }
  }
  ASSERT_TRUE(wanted.contains(0x2192));  // the catalogues do use "→"
  for (FontFamily family : {FontFamily::Proportional, FontFamily::Strong})
    for (float size : {kSmallSize, kBodySize, 14.0f, 17.0f, kHeadingSize, 38.0f}) {
      ImFont* font = font_for_size(size, family);
      ASSERT_NE(font, nullptr);
      for (ImWchar c : wanted)
        EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << static_cast<int>(c) << " at " << size
                                                         << " strong " << (family == FontFamily::Strong);
    }
}

TEST(Style, StrongTextIsDrawnInTheBoldCut) {
  testing::Headless ui;
  const auto& defs = installed_font_definitions();
  // The bold face first, then the proportional list for what it lacks.
  std::vector<std::string> expected{std::string(kUiStrongFontName)};
  const auto& prop = defs.families.at(FontFamily::Proportional);
  expected.insert(expected.end(), prop.begin(), prop.end());
  EXPECT_EQ(defs.families.at(FontFamily::Strong), expected);
  for (float size : {kBodySize, 14.0f, kHeadingSize}) {
    ImFont* bold = font_for_size(size, FontFamily::Strong);
    ASSERT_NE(bold, font_for_size(size)) << size;
    EXPECT_FLOAT_EQ(bold->FontSize, toolkit_font_size(size, FontFamily::Strong)) << size;
  }
  // A strong label is wider than the same label in the regular cut, and a
  // label that is not strong keeps the regular one.
  ui.frame([] {
    const std::string text = "Privacy controls";
    const Response plain = translated_label({text, 14, std::nullopt});
    const Response strong = translated_label({text, 14, std::nullopt, true});
    EXPECT_GT(strong.width(), plain.width() * 1.04f);
    EXPECT_FLOAT_EQ(translated_label({text, 14, std::nullopt}).width(), plain.width());
  });
}

TEST(Style, WithoutTheBoldFileStrongTextTakesTheRegularFaces) {
  FontDefinitions defs = default_font_definitions();
  add_ui_face(defs, kUiFontName, kUiFontPath);
  add_strong_face(defs, kUiStrongFontName, "/nonexistent/NotoSans-Bold.ttf");
  EXPECT_FALSE(defs.families.contains(FontFamily::Strong));
  EXPECT_FALSE(defs.font_data.contains(std::string(kUiStrongFontName)));
  testing::Headless ui;
  install_font_definitions(defs);
  EXPECT_EQ(font_for_size(14, FontFamily::Strong), font_for_size(14));
  EXPECT_FLOAT_EQ(toolkit_font_size(14, FontFamily::Strong), toolkit_font_size(14));
}

// The faces belong to the context they were baked in: a later context
// that bakes none draws with its own default font, never with the faces
// of one that is gone.
TEST(Style, FacesGoWithTheirContext) {
  ImFont* baked;
  {
    testing::Headless ui;
    baked = font_for_size(14);
    ASSERT_NE(baked, ImGui::GetIO().Fonts->Fonts[0]) << "a baked face, not the toolkit's own";
  }
  ImGuiContext* bare = ImGui::CreateContext();
  ImGui::SetCurrentContext(bare);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  EXPECT_EQ(font_for_size(14), ImGui::GetFont());
  EXPECT_EQ(font_for_size(14, FontFamily::Monospace), ImGui::GetFont());
  EXPECT_GT(toolkit_font_size(14, FontFamily::Monospace), 0.0f);
  ImGui::DestroyContext(bare);
}

// What the screens lay out and draw with: every family's faces by size,
// their metrics and where their glyphs sit in the atlas.
struct FacesSeen {
  int atlas_width = 0, atlas_height = 0, fonts = 0;
  std::vector<float> metrics;
  bool operator==(const FacesSeen&) const = default;
};
FacesSeen faces_seen() {
  FacesSeen seen;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  seen.atlas_width = atlas.TexWidth;
  seen.atlas_height = atlas.TexHeight;
  seen.fonts = atlas.Fonts.Size;
  for (FontFamily family : {FontFamily::Proportional, FontFamily::Strong, FontFamily::Monospace})
    for (float size : {kSmallSize, kBodySize, 14.0f, kHeadingSize, 38.0f}) {
      ImFont* f = font_for_size(size, family);
      EXPECT_EQ(f->ContainerAtlas, &atlas);
      seen.metrics.push_back(f->FontSize);
      seen.metrics.push_back(toolkit_font_size(size, family));
      for (ImWchar c : {ImWchar('W'), ImWchar(0x0436), ImWchar(0x2713), ImWchar(0x2212)}) {
        const ImFontGlyph* g = f->FindGlyphNoFallback(c);
        seen.metrics.push_back(g ? g->AdvanceX : -1.0f);
        seen.metrics.push_back(g ? g->U0 : -1.0f);
        seen.metrics.push_back(g ? g->V1 : -1.0f);
      }
    }
  seen.metrics.push_back(ImGui::GetIO().FontDefault ? ImGui::GetIO().FontDefault->FontSize : -1.0f);
  return seen;
}

// The window's start bakes the faces on a worker while the UI thread goes
// on; installed, they are the faces a bake in place gives, in an atlas the
// context then owns. A context sharing another's atlas keeps that atlas.
TEST(Style, FacesBakedOnAWorkerAreThoseBakedInPlace) {
  BakedFonts baked = std::async(std::launch::async, [] { return bake_fonts(ui_font_definitions()); }).get();
  ImGuiContext* previous = ImGui::GetCurrentContext();

  ImGuiContext* in_place = ImGui::CreateContext();
  ImGui::SetCurrentContext(in_place);
  install_font_definitions(ui_font_definitions());
  const FacesSeen expected = faces_seen();
  ImGui::DestroyContext(in_place);

  ImGuiContext* worker = ImGui::CreateContext();
  ImGui::SetCurrentContext(worker);
  const ImFontAtlas* own = ImGui::GetIO().Fonts;
  install_baked_fonts(std::move(baked));
  EXPECT_NE(ImGui::GetIO().Fonts, own);
  EXPECT_EQ(faces_seen(), expected);
  EXPECT_EQ(ImGui::GetIO().FontDefault, font_for_size(kBodySize));
  ImGui::DestroyContext(worker);  // and the baked atlas with it

  ImFontAtlas shared;
  ImGuiContext* sharing = ImGui::CreateContext(&shared);
  ImGui::SetCurrentContext(sharing);
  install_baked_fonts(bake_fonts(ui_font_definitions()));
  EXPECT_EQ(ImGui::GetIO().Fonts, &shared);
  EXPECT_EQ(faces_seen(), expected);
  ImGui::DestroyContext(sharing);
  ImGui::SetCurrentContext(previous);
}

TEST(Style, MissingFaceKeepsTheDefaults) {
  FontDefinitions defs = default_font_definitions();
  add_ui_face(defs, kUiFontName, "/nonexistent/segoeui.ttf");
  EXPECT_EQ(defs.families, default_font_definitions().families);
  EXPECT_FALSE(defs.font_data.contains(std::string(kUiFontName)));

  add_ui_face(defs, "Face", kUiFontPath);
  add_ui_face(defs, "Face", kUiFontPath);  // replaces the data, keeps one entry in front
  EXPECT_EQ(defs.families[FontFamily::Proportional].front(), "Face");
  EXPECT_FALSE(defs.font_data["Face"].bytes.empty());
}

TEST(Style, ThemeVisualsFollowDarkMode) {
  testing::Headless ui;
  apply_theme_visuals(ui.context(), true);
  const Visuals& dark = current_visuals();
  EXPECT_TRUE(dark.dark_mode);
  EXPECT_EQ(dark.panel_fill, IM_COL32(27, 27, 27, 255));
  EXPECT_EQ(dark.window_fill, IM_COL32(27, 27, 27, 255));
  EXPECT_EQ(dark.selection_fill, IM_COL32(98, 40, 214, 255));
  EXPECT_FALSE(dark.override_text_color.has_value());
  EXPECT_EQ(dark.text_color(), IM_COL32(140, 140, 140, 255));
  EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_WindowBg), IM_COL32(27, 27, 27, 255));
  EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_Text), IM_COL32(140, 140, 140, 255));

  apply_theme_visuals(ui.context(), false);
  const Visuals& light = current_visuals();
  EXPECT_EQ(light.text_color(), IM_COL32(16, 36, 88, 255));
  EXPECT_EQ(light.selection_fill, IM_COL32(232, 224, 252, 255));
  EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_Text), IM_COL32(16, 36, 88, 255));
  EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_WindowBg), IM_COL32(248, 248, 248, 255));
  // Spacing is left as it was set at start-up.
  EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 10);
}

}  // namespace
}  // namespace kelvarin::ui

#include "kelvarin/ui/window/frame_settings.h"
#include "kelvarin/ui/foundation/i18n.h"

namespace kelvarin::ui {
namespace {

TEST(FrameSettings, ThemeAndLanguageFollowTheSettings) {
  testing::Headless ui;
  core::Settings s;
  s.dark_mode = true;
  s.language = "mni";
  apply_frame_settings(ui.context(), s);
  EXPECT_TRUE(current_visuals().dark_mode);
  EXPECT_TRUE(catalogue_active());
  EXPECT_EQ(theme_colors(s).surface, IM_COL32(37, 33, 50, 255));
  s = core::Settings{};
  apply_frame_settings(ui.context(), s);
  EXPECT_FALSE(current_visuals().dark_mode);
  EXPECT_FALSE(catalogue_active());
}

}  // namespace
}  // namespace kelvarin::ui
