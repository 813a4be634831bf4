// The settings screen and the security page in a real window, rendered by
// the GPU and written as pictures: light and dark, a search, a Hindi
// interface, and the security page with a quarantined file and scans. Needs
// an X server (run under Xvfb). KELVARIN_SCREENSHOT_DIR keeps the pictures.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/pages/home_picture.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/settings/security_page.h"
#include "kelvarin/ui/settings/settings_screen.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/window/window_state.h"
#include "security_parts.h"
#include "support/controls.h"
#include "support/window_screen.h"

namespace kelvarin::ui {
namespace {

using testing::Picture;

class PageShots : public testing::WindowScreen {
 protected:
  void SetUp() override {
    open_window({.width = 1240, .height = 1000, .min_width = 400, .min_height = 300});
    if (!shell) return;
    auto p = core::open_profile_in(core::DataFolder{temp.path(), core::DataFolderSource::Environment}, std::nullopt,
                                   "Default", false);
    ASSERT_TRUE(p) << p.error();
    profile_.emplace(std::move(*p));
    profile_->settings.auto_shortcut_icons = false;
    ui_.pages.download_folder_text = "/home/user/Downloads";
    ui_.settings.engine_version_text = "Chromium 120.0.6099.224";
  }
  void TearDown() override {
    switch_catalogue("en");
    WindowScreen::TearDown();
  }

  // A few frames of the page (the last into `name`), with the page title
  // above the body as the internal page frame puts it; the trace holds
  // the last frame's drawing.
  Picture shoot(std::string_view name, bool security = false, bool lists_only = false) {
    return WindowScreen::shoot(
        std::string(name),
        [&] {
          if (controls_) controls_->begin_frame();
          trace_.clear();
          set_draw_trace(&trace_);
          switch_catalogue(profile_->settings.language);
          apply_theme_visuals(shell->context(), profile_->settings.dark_mode);
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(shell->size());
          ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(32, 32));
          ImGui::PushStyleColor(ImGuiCol_WindowBg, profile_->settings.dark_mode ? IM_COL32(23, 30, 43, 255)
                                                                                : IM_COL32(255, 255, 255, 255));
          ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
          RichText title;
          title.text = security ? "Security" : "Settings";
          title.size = 30;
          translated_label(title);
          ImGui::Dummy(ImVec2(0, 12));
          std::vector<ui::UiCommand> commands;
          if (lists_only) {
            // The page's lower half: the two lists as the page draws them.
            const ThemeColors p = page_palette(profile_->settings.dark_mode);
            quarantine_section(p, ui_.settings.shield.quarantine, commands);
            ImGui::Dummy(ImVec2(0, 10));
            recent_scans_section(p, ui_.settings.shield.scan_log);
          } else if (security)
            draw_security_page(ui_.settings, *profile_, commands);
          else
            draw_settings_page(ui_.settings, ui_.pages, *profile_, commands);
          ImGui::End();
          ImGui::PopStyleColor();
          ImGui::PopStyleVar();
          sweep_shaped_text_cache();
          set_draw_trace(nullptr);
        },
        6);
  }

  bool traced(std::string_view text) const {
    for (const TracedText& t : trace_.texts)
      if (t.text == text) return true;
    return false;
  }

  // The last frame's texts by their English text, within [left, right].
  std::optional<std::pair<ImVec2, ImVec2>> traced_rect(std::string_view english) const {
    for (const TracedText& t : trace_.texts)
      if (t.text == english) return std::pair{t.min, t.max};
    return std::nullopt;
  }

  std::optional<core::Profile> profile_;
  ui::UiState ui_;
  DrawTrace trace_;
  testing::Controls* controls_ = nullptr;  // when set, records the frames' controls
};

TEST_F(PageShots, SettingsLightAndDark) {
  const auto light = shoot("settings-light.png");
  EXPECT_GT(light.count({236, 228, 255}, 2), 2000u) << "the selected category's fill";
  EXPECT_GT(light.count({246, 243, 253}, 1), 50000u) << "the light card fill";
  profile_->settings.dark_mode = true;
  ui_.settings.settings_category = 2;
  const auto dark = shoot("settings-dark.png");
  EXPECT_GT(dark.count({50, 44, 70}, 2), 50000u) << "the dark card fill";
  EXPECT_EQ(dark.count({246, 243, 253}, 1), 0u);
}

TEST_F(PageShots, SettingsSearch) {
  ui_.settings.settings_search_text = "cookie";
  const auto png = shoot("settings-search-cookie.png");
  EXPECT_EQ(png.count({236, 228, 255}, 2), 0u) << "no category column while searching";
  std::size_t rows = 0;
  for (const TracedText& t : trace_.texts) rows += t.size == 14;
  EXPECT_EQ(rows, 3u);
}

TEST_F(PageShots, SettingsInHindi) {
  profile_->settings.language = "hi";
  const auto png = shoot("settings-hindi.png");
  bool translated = false;
  for (const TracedText& t : trace_.texts)
    if (t.text == "Interface language") translated = t.shown != t.text;
  EXPECT_TRUE(translated);
  EXPECT_GT(png.count({16, 36, 88}, 10), 500u) << "titles in the text colour";
}

// A row's text never runs under its controls, in any language: in Urdu
// the General category's rows (the home-page field and its button above
// all, wider than in English) keep their texts clear of their controls.
TEST_F(PageShots, GeneralRowsKeepTheirTextsOffTheirControlsInEveryLanguage) {
  testing::Controls controls;
  controls_ = &controls;
  ui_.settings.settings_category = 0;
  auto overlaps = [](std::pair<ImVec2, ImVec2> a, std::pair<ImVec2, ImVec2> b) {
    return a.first.x < b.second.x - 0.5f && b.first.x < a.second.x - 0.5f && a.first.y < b.second.y - 0.5f &&
           b.first.y < a.second.y - 0.5f;
  };
  for (const char* language : {"ur", "hi", "en"}) {
    SCOPED_TRACE(language);
    profile_->settings.language = language;
    shoot(std::string("settings-general-rows-") + language + ".png");
    const struct {
      const char* label;
      const char* control;
    } rows[] = {
        {"Restore the last session", "Restore the last session"},
        {"Home page", "Home page"},
        {"Home page", "Use Kelvarin home"},
        {"Opened by the Home button.", "Home page"},
        {"Opened by the Home button.", "Use Kelvarin home"},
        {"Search suggestions", "Search suggestions"},
    };
    for (const auto& row : rows) {
      const auto label = traced_rect(row.label);
      auto control = controls.rect(translate(row.control).view());
      if (!control) control = controls.rect(row.control);
      ASSERT_TRUE(label) << row.label;
      ASSERT_TRUE(control) << row.control;
      EXPECT_FALSE(overlaps(*label, *control)) << row.label << " runs under " << row.control;
    }
  }
  controls_ = nullptr;
}

TEST_F(PageShots, SecurityPageWithAQuarantinedFileAndScans) {
  ui::ShieldSnapshot& s = ui_.settings.shield;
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
  s.second_opinion = shield::SecondOpinionState::Available;
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  using shield::ScanStatus;
  s.scan_log = {{"setup.deb", "No threats found.", now - 900, ScanStatus::Clean},
                {"archive.zip", "Could not read the file.", now - 600, ScanStatus::CouldNotScan},
                {"macro.docm", "The document carries macros.", now - 300, ScanStatus::Warning},
                {"invoice-2024.pdf.exe", "Known malware (MalwareBazaar).", now - 3600, ScanStatus::Danger}};
  profile_->settings.shield_adult_keywords = {"example phrase", "another"};
  const auto top = shoot("security-page.png", true);
  EXPECT_GT(top.count({190, 126, 0}, 4), 500u) << "the amber badge";
  const auto bottom = shoot("security-page-lists.png", true, true);
  EXPECT_GT(bottom.count({214, 36, 36}, 8), 40u) << "the red reasons and dot";
  EXPECT_GT(bottom.count({18, 140, 70}, 8), 20u) << "the green dot of a clean scan";
}

TEST_F(PageShots, AppearanceCardsLightAndDark) {
  // The three cards stand one under the other: a window tall enough for
  // all of them.
  shell.reset();
  open_window({.width = 1240, .height = 2000, .min_width = 400, .min_height = 300});
  // An own picture on disk, a wallpaper chosen: the tile's outline and both
  // picture buttons show.
  RgbaImage own{64, 40, std::vector<std::uint8_t>(64 * 40 * 4, 180)};
  std::ofstream(*profile_->folder / kHomePictureFile, std::ios::binary) << *encode_baseline_jpeg(own, 88);
  profile_->settings.home_background = "sunset-sky";
  profile_->settings.shortcuts.emplace_back("\xC3\x9F-Bahn", "https://sbahn.example");
  ui_.settings.settings_category = 1;
  for (const bool dark : {false, true}) {
    profile_->settings.dark_mode = dark;
    const std::string theme = dark ? "dark" : "light";
    const Picture shot = shoot("settings-appearance-" + theme + ".png");
    ASSERT_EQ(shot.height, 2000);
    for (const char* row :
         {"Dark appearance", "Navigation sidebar", "Better video controls", "Privacy dashboard", "Use my picture",
          "Delete my picture", "Background tint", "Fetch icons automatically", "Add shortcut"})
      EXPECT_TRUE(traced(row)) << row;
    EXPECT_EQ(ui_.settings.wallpaper_thumbnails.size(), 18u);
    EXPECT_GT(shot.count({98, 40, 214}, 3), 600u) << theme << ": the chosen tile's outline";
    // The previews of shortcuts without icons: white squares with the
    // initial in the accent colour ("SS" for the sharp s).
    EXPECT_TRUE(traced("SS")) << theme;
    if (dark) { EXPECT_GT(shot.count({255, 255, 255}, 0), 6u * 24 * 24) << "the white previews"; }
  }
}

}  // namespace
}  // namespace kelvarin::ui
