// Every card of the settings screen in every interface language, in a real
// window rendered by the GPU (needs an X server; CI runs it under Xvfb): a
// row's texts never run under a control (a field, a switch, a button), and
// a button's own text stays inside the button. Translations are longer than
// the English and right-to-left ones are laid out from the other side, so a
// control that only fits in English shows here. KELVARIN_SCREENSHOT_DIR
// keeps the pictures.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/core/site_permissions.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/settings/settings_screen.h"
#include "kelvarin/ui/window/window_state.h"
#include "support/controls.h"
#include "support/window_screen.h"

namespace kelvarin::ui {
namespace {

class CardsInEveryLanguage : public testing::WindowScreen {
 protected:
  void SetUp() override {
    open_window({.width = 1240, .height = 1000, .min_width = 400, .min_height = 300});
    if (!shell) return;
    auto p = core::open_profile_in(core::DataFolder{temp.path(), core::DataFolderSource::Environment}, std::nullopt,
                                   "Default", false);
    ASSERT_TRUE(p) << p.error();
    profile_.emplace(std::move(*p));
    profile_->settings.auto_shortcut_icons = false;
    // A saved site choice: its row and "Reset" show on the permissions card.
    core::set_site_permission(profile_->settings, "https://example.org", core::PermissionKind::Camera, false);
    ui_.pages.download_folder_text = "/home/user/Downloads";
    ui_.settings.engine_version_text = "Chromium 120.0.6099.224";
  }
  void TearDown() override {
    switch_catalogue("en");
    WindowScreen::TearDown();
  }

  // A few frames of the settings page as the internal page frame draws it;
  // `trace_` and `controls_` hold the last frame.
  void shoot(const std::string& name) {
    WindowScreen::shoot(
        name,
        [&] {
          controls_.begin_frame();
          trace_.clear();
          set_draw_trace(&trace_);
          switch_catalogue(profile_->settings.language);
          apply_theme_visuals(shell->context(), false);
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(shell->size());
          ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(32, 32));
          ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
          std::vector<ui::UiCommand> commands;
          draw_settings_page(ui_.settings, ui_.pages, *profile_, commands);
          ImGui::End();
          ImGui::PopStyleVar();
          sweep_shaped_text_cache();
          set_draw_trace(nullptr);
        },
        6);
  }

  std::optional<core::Profile> profile_;
  ui::UiState ui_;
  DrawTrace trace_;
  testing::Controls controls_;
};

TEST_F(CardsInEveryLanguage, RowsKeepTheirTextsOffTheirControls) {
  auto overlaps = [](ImVec2 a0, ImVec2 a1, ImVec2 b0, ImVec2 b1) {
    return a0.x < b1.x - 0.5f && b0.x < a1.x - 0.5f && a0.y < b1.y - 0.5f && b0.y < a1.y - 0.5f;
  };
  std::vector<std::string_view> catalogues;
  for (const LanguageEntry& row : LANGUAGES)
    if (std::ranges::find(catalogues, row.catalogue) == catalogues.end()) catalogues.push_back(row.catalogue);
  ASSERT_GT(catalogues.size(), 10u);
  for (std::string_view catalogue : catalogues) {
    profile_->settings.language = std::string(catalogue);
    for (std::size_t category = 0; category < 8; ++category) {
      SCOPED_TRACE(std::string(catalogue) + " category " + std::to_string(category));
      ui_.settings.settings_category = category;
      shoot("cards-" + std::string(catalogue) + "-" + std::to_string(category) + ".png");
      std::size_t own_texts = 0;
      for (const AccessNode& node : controls_.nodes()) {
        if (node.role == AccessRole::Panel || node.role == AccessRole::Page || node.role == AccessRole::ListItem)
          continue;
        // The navigation column's rows carry their own labels.
        if (node.max.x <= 32 + 210 + 1) continue;
        for (const TracedText& t : trace_.texts) {
          const ImVec2 mid((t.min.x + t.max.x) / 2, (t.min.y + t.max.y) / 2);
          const bool inside = mid.x > node.min.x && mid.x < node.max.x && mid.y > node.min.y && mid.y < node.max.y;
          if (inside && node.role != AccessRole::TextEntry) {  // the button's own text
            ++own_texts;
            EXPECT_TRUE(t.min.x >= node.min.x - 0.5f && t.max.x <= node.max.x + 0.5f)
                << "\"" << t.shown << "\" spills out of its button (" << t.min.x << ".." << t.max.x << " in "
                << node.min.x << ".." << node.max.x << ")";
          } else {
            EXPECT_FALSE(overlaps(t.min, t.max, node.min, node.max))
                << "\"" << t.shown << "\" runs under \"" << node.name << "\"";
          }
        }
      }
      EXPECT_GT(own_texts, 0u) << "every category has buttons with texts";
    }
  }
}

}  // namespace
}  // namespace kelvarin::ui
