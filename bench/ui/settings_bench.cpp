// One frame's CPU time of the settings page (card mode, and a search that
// matches rows of all eight categories) and of the security page with 200
// scans and 50 quarantined files, at the 1100 px column, drawn by the
// toolkit without a renderer on a real profile; and the 18 wallpaper
// thumbnail decodes of the home page card.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/ui/foundation/picture_codec.h"
#include "kelvarin/ui/settings/security_page.h"
#include "kelvarin/ui/settings/settings_screen.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/textures.h"
#include "kelvarin/ui/pages/wallpapers.h"

namespace {

namespace ui = kelvarin::ui;

struct Page {
  Page() {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1440, 4000);
    io.DeltaTime = 1.0f / 60.0f;
    ui::apply_style_and_fonts(ctx);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ui::set_texture_store(&store);
    auto opened = kelvarin::core::open_profile_in(
        kelvarin::core::DataFolder{dir.path(), kelvarin::core::DataFolderSource::Environment}, std::nullopt, "Default",
        false);
    profile.emplace(std::move(*opened));
  }
  ~Page() {
    ui::set_texture_store(nullptr);
    ImGui::DestroyContext(ctx);
  }
  void frame(bool security) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100 + 16, 4000));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    std::vector<kelvarin::ui::UiCommand> commands;
    if (security)
      ui::draw_security_page(state, *profile, commands);
    else
      ui::draw_settings_page(state, pages, *profile, commands);
    ImGui::End();
    ImGui::Render();
  }
  kelvarin::testing::TempDir dir{"kelvarin-settings-bench"};
  ImGuiContext* ctx;
  ui::MemoryTextureStore store;
  std::optional<kelvarin::core::Profile> profile;
  kelvarin::ui::SettingsState state;
  kelvarin::ui::PagesState pages;
};

void run(benchmark::State& st, Page& page, bool security) {
  for (int i = 0; i < 3; ++i) page.frame(security);  // thumbnails, shaped texts and toolkit memory settle
  for (auto _ : st) page.frame(security);
}

void SettingsCardMode(benchmark::State& st) {
  Page page;
  page.state.settings_category = static_cast<std::size_t>(st.range(0));
  run(st, page, false);
  st.SetLabel(std::string(ui::settings_category_name(page.state.settings_category)));
}
BENCHMARK(SettingsCardMode)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

void SettingsSearchAllCategories(benchmark::State& st) {
  Page page;
  // A row of every category, and the About keywords (assigned, not
  // copied from a literal: GCC 12 warns wrongly on that at -O3).
  page.state.settings_search_text.assign(1, 'e');
  run(st, page, false);
}
BENCHMARK(SettingsSearchAllCategories)->Unit(benchmark::kMillisecond);

void SecurityPageFull(benchmark::State& st) {
  Page page;
  auto& s = page.state.shield;
  using kelvarin::shield::ScanStatus;
  const ScanStatus kinds[] = {ScanStatus::Clean, ScanStatus::Warning, ScanStatus::Danger, ScanStatus::CouldNotScan};
  for (int i = 0; i < 200; ++i) {
    // Appended piece by piece: GCC 12 warns wrongly on a + chain here.
    std::string name = "download-";
    name += std::to_string(i);
    name += ".zip";
    s.scan_log.push_back({name, "No threats found.", 1'700'000'000, kinds[i % 4]});
  }
  for (int i = 0; i < 50; ++i) {
    kelvarin::shield::QuarantineEntry e;
    e.id = "q";
    e.id += std::to_string(i);
    e.name = "invoice-";
    e.name += std::to_string(i);
    e.name += ".pdf.exe";
    e.original_path = "/home/user/Downloads/";
    e.original_path += e.name;
    e.reasons = {"Known malware (MalwareBazaar).", "The file name hides a program behind a document extension."};
    e.time = 1'700'000'000;
    s.quarantine.push_back(e);
  }
  run(st, page, true);
}
BENCHMARK(SecurityPageFull)->Unit(benchmark::kMillisecond);

void WallpaperThumbnailDecodes(benchmark::State& st) {
  for (auto _ : st) {
    for (const ui::Wallpaper& w : ui::wallpapers()) {
      auto image =
          ui::decode_picture(std::string_view(reinterpret_cast<const char*>(w.thumbnail.data()), w.thumbnail.size()),
                             ui::PictureFormat::Jpeg);
      benchmark::DoNotOptimize(image);
    }
  }
}
BENCHMARK(WallpaperThumbnailDecodes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
