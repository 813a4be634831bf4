// The settings screen and the security page in a real window, rendered by
// the GPU and written as pictures: light and dark, a search, a Hindi
// interface, and the security page with a quarantined file and scans. Needs
// an X server (run under Xvfb). KELVARIN_SCREENSHOT_DIR keeps the pictures.

#include <gtest/gtest.h>
#include <stb_image.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/ui/draw_trace.h"
#include "kelvarin/ui/i18n.h"
#include "kelvarin/ui/security_page.h"
#include "kelvarin/ui/settings_screen.h"
#include "kelvarin/ui/style.h"
#include "kelvarin/ui/window_shell.h"
#include "security_parts.h"

namespace kelvarin::ui {
namespace {

struct Counted {
  std::size_t matching = 0;
};

// Pixels of the picture within `tolerance` of the colour.
std::size_t pixels_like(const std::filesystem::path& png, int r, int g, int b, int tolerance = 6) {
  // Asking for four channels makes stb_image return RGBA whatever the file holds, hence the step
  // of 4 per pixel. Each of red, green and blue must be within the tolerance by itself: 236 with a
  // tolerance of 2 accepts 234 to 238. Alpha is ignored.
  int w = 0, h = 0, n = 0;
  unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 4);
  // An unreadable picture gives the same 0 as one without the colour, so a "greater than" check on
  // a picture also proves that it was written and loaded.
  if (!data) return 0;
  std::size_t count = 0;
  for (int i = 0; i < w * h; ++i) {
    const unsigned char* p = data + static_cast<std::size_t>(i) * 4;
    count += std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
  }
  stbi_image_free(data);
  return count;
}

// Each test changes the profile's settings or the UI state, calls shoot(), then checks the
// picture's colours or the texts left in the trace.
class PageShots : public ::testing::Test {
 protected:
  void SetUp() override {
    // After a skip the test body doesn't run but TearDown does, so TearDown must not rely on the
    // window or the profile.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // Has to be set before the window opens, because Mesa reads it when the GL driver is loaded.
    // The final 0 keeps a value already set outside.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto opened = WindowShell::open({.width = 1240, .height = 1000, .min_width = 400, .min_height = 300});
    ASSERT_TRUE(opened) << opened.error();
    shell_ = std::move(*opened);
    apply_style_and_fonts(shell_->context());
    // The fonts were added after the window opened, so the glyph texture on the GPU has to be
    // replaced before text is drawn.
    shell_->reload_font_texture();
    auto p = core::open_profile_in(core::DataFolder{dir_.path(), core::DataFolderSource::Environment}, std::nullopt,
                                   "Default", false);
    ASSERT_TRUE(p) << p.error();
    profile_.emplace(std::move(*p));
    ui_.download_folder_text = "/home/user/Downloads";
    ui_.engine_version_text = "Chromium 120.0.6099.224";
    out_ = dir_.path();
    if (const char* keep = std::getenv("KELVARIN_SCREENSHOT_DIR")) out_ = keep;
  }
  // The catalogue is shared by the whole process; without this the Hindi test would leave later
  // tests in Hindi.
  void TearDown() override { switch_catalogue("en"); }

  // Draws a few frames of the page (the last into `name`), with the page
  // title above the body as the internal page frame puts it.
  std::filesystem::path shoot(std::string_view name, bool security = false, bool lists_only = false) {
    const auto png = out_ / std::string(name);
    const int frames = 6;
    for (int i = 0; i < frames; ++i) {
      // Emptied in every frame, so that after shoot() the trace holds the texts of the last frame
      // only, the one in the picture.
      trace_.clear();
      set_draw_trace(&trace_);
      shell_->begin_frame(std::chrono::milliseconds(0));
      // Language and theme are read from the profile again in every frame, so a test can change
      // them between two shots without reopening the window.
      switch_catalogue(profile_->settings.language);
      apply_theme_visuals(shell_->context(), profile_->settings.dark_mode);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(shell_->size());
      // Begin() reads the padding and the background colour, so both are pushed before it and
      // popped after End().
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(32, 32));
      ImGui::PushStyleColor(ImGuiCol_WindowBg, profile_->settings.dark_mode ? IM_COL32(23, 30, 43, 255)
                                                                            : IM_COL32(255, 255, 255, 255));
      ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      RichText title;
      title.text = security ? "Security" : "Settings";
      title.size = 30;
      translated_label(title);
      ImGui::Dummy(ImVec2(0, 12));
      // Collects what the page asks for and is then dropped: nothing here carries out a command.
      std::vector<app::UiCommand> commands;
      // Tested before `security`, which then only chooses the title.
      if (lists_only) {
        // The page's lower half: the two lists as the page draws them.
        const ThemeColors p = page_palette(profile_->settings.dark_mode);
        quarantine_section(p, ui_.shield.quarantine, commands);
        ImGui::Dummy(ImVec2(0, 10));
        recent_scans_section(p, ui_.shield.scan_log);
      } else if (security)
        draw_security_page(ui_, *profile_, commands);
      else
        draw_settings_page(ui_, *profile_, commands);
      ImGui::End();
      ImGui::PopStyleColor();
      ImGui::PopStyleVar();
      sweep_shaped_text_cache();
      // The trace is a member of the fixture, so the global pointer to it is withdrawn before the
      // frame ends.
      set_draw_trace(nullptr);
      if (i == frames - 1) {
        // Takes the place of end_frame() for the last frame, so each begin_frame() is closed
        // exactly once.
        auto written = shell_->end_frame_to_png(png);
        EXPECT_TRUE(written) << (written ? "" : written.error());
      } else {
        shell_->end_frame();
      }
    }
    return png;
  }

  // Declared first and so destroyed last: the profile keeps its data in this folder and must be
  // gone before the folder is.
  kelvarin::testing::TempDir dir_{"kelvarin-settings-shot"};
  std::unique_ptr<WindowShell> shell_;
  std::optional<core::Profile> profile_;
  app::UiState ui_;
  DrawTrace trace_;
  std::filesystem::path out_;
};

TEST_F(PageShots, SettingsLightAndDark) {
  const auto light = shoot("settings-light.png");
  EXPECT_GT(pixels_like(light, 236, 228, 255, 2), 2000u) << "the selected category's fill";
  EXPECT_GT(pixels_like(light, 246, 243, 253, 1), 50000u) << "the light card fill";
  profile_->settings.dark_mode = true;
  ui_.settings_category = 2;
  const auto dark = shoot("settings-dark.png");
  EXPECT_GT(pixels_like(dark, 50, 44, 70, 2), 50000u) << "the dark card fill";
  // Means something only because the check above found dark pixels in the same picture; it shows
  // that no light card was left behind.
  EXPECT_EQ(pixels_like(dark, 246, 243, 253, 1), 0u);
}

TEST_F(PageShots, SettingsSearch) {
  ui_.settings_search_text = "cookie";
  const auto png = shoot("settings-search-cookie.png");
  // The same colour that SettingsLightAndDark requires for the selected category, here required to
  // be absent.
  EXPECT_EQ(pixels_like(png, 236, 228, 255, 2), 0u) << "no category column while searching";
  std::size_t rows = 0;
  // Counts result rows by their text size, so any other text drawn at size 14 would change the
  // total.
  for (const TracedText& t : trace_.texts) rows += t.size == 14;
  EXPECT_EQ(rows, 3u);
}

TEST_F(PageShots, SettingsInHindi) {
  profile_->settings.language = "hi";
  const auto png = shoot("settings-hindi.png");
  // Stays false both when the label is shown untranslated and when it isn't drawn at all. `text`
  // is the source sentence and `shown` is what was put on the screen.
  bool translated = false;
  for (const TracedText& t : trace_.texts)
    if (t.text == "Interface language") translated = t.shown != t.text;
  EXPECT_TRUE(translated);
  // The wide tolerance lets in some of the smoothed edge pixels of the glyphs.
  EXPECT_GT(pixels_like(png, 16, 36, 88, 10), 500u) << "titles in the text colour";
}

TEST_F(PageShots, SecurityPageWithAQuarantinedFileAndScans) {
  app::ShieldSnapshot& s = ui_.shield;
  shield::QuarantineEntry e;
  e.id = "2024-invoice";
  e.name = "invoice-2024.pdf.exe";
  e.original_path = "/home/user/Downloads/invoice-2024.pdf.exe";
  e.reasons = {"The file name hides a program behind a document extension.", "Known malware (MalwareBazaar)."};
  e.time = static_cast<std::uint64_t>(std::time(nullptr)) - 3600;
  s.quarantine = {e};
  s.files_scanned = 14;
  s.file_threats_found = 1;
  s.threat_lists = {std::nullopt, static_cast<std::uint64_t>(std::time(nullptr)) - 7200, 28114, 4210, 913, false};
  s.second_opinion_available = true;
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  // One row for each value from 0 to 3 of the last field, so the picture has every kind of result;
  // the row with 0 gives the green dot checked below.
  s.scan_log = {{"setup.deb", "No threats found.", now - 900, 0},
                {"archive.zip", "Could not read the file.", now - 600, 3},
                {"macro.docm", "The document carries macros.", now - 300, 1},
                {"invoice-2024.pdf.exe", "Known malware (MalwareBazaar).", now - 3600, 2}};
  profile_->settings.shield_adult_keywords = {"example phrase", "another"};
  const auto top = shoot("security-page.png", true);
  EXPECT_GT(pixels_like(top, 190, 126, 0, 4), 500u) << "the amber badge";
  // A second shot of just the two lists, drawn from the top of the window, so they are in the
  // picture however long the page above them is.
  const auto bottom = shoot("security-page-lists.png", true, true);
  // Small limits, since only thin text and small dots have these colours. The red, the green and
  // the amber above are the same light-mode values that scheme_colour() returns.
  EXPECT_GT(pixels_like(bottom, 214, 36, 36, 8), 40u) << "the red reasons and dot";
  EXPECT_GT(pixels_like(bottom, 18, 140, 70, 8), 20u) << "the green dot of a clean scan";
}

}  // namespace
}  // namespace kelvarin::ui
