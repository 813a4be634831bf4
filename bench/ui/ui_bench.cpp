// Shaping and rasterising a typical label per script (cold and through the
// image cache), the CPU time of one frame with 200 labels and widgets,
// drawn by the toolkit without a renderer, and what describing a full tab
// strip to assistive tools adds to a frame; and one frame of the whole
// browser window with 1, 30 and 128 tabs, plain, with the suggestion list
// open over a large profile and with an 8,192-character address.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <sqlite3.h>

#include "kelvarin/base/time.h"
#include "kelvarin/core/profile.h"
#include "large_profile_rows.h"

#include "kelvarin/text/shaping.h"
#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/window/suggestion_searches.h"
#include "kelvarin/ui/foundation/textures.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace {

struct Label {
  const char* script;
  const char* text;
};
const Label kLabels[] = {
    {"latin", "Clear browsing data"},      {"devanagari", "ब्राउज़िंग डेटा साफ़ करें"}, {"bengali", "ব্রাউজিং ডেটা মুছুন"},
    {"tamil", "உலாவல் தரவை அழி"},           {"telugu", "బ్రౌజింగ్ డేటాను క్లియర్ చేయండి"},   {"gujarati", "બ્રાઉઝિંગ ડેટા સાફ કરો"},
    {"kannada", "ಬ್ರೌಸಿಂಗ್ ಡೇಟಾ ತೆರವುಗೊಳಿಸಿ"},    {"malayalam", "ബ്രൗസിംഗ് ഡാറ്റ മായ്ക്കുക"}, {"gurmukhi", "ਬ੍ਰਾਊਜ਼ਿੰਗ ਡਾਟਾ ਸਾਫ਼ ਕਰੋ"},
    {"oriya", "ବ୍ରାଉଜିଂ ଡାଟା ସଫା କରନ୍ତୁ"},     {"arabic", "براؤزنگ ڈیٹا صاف کریں"},  {"olchiki", "ᱵᱨᱟᱣᱡᱤᱝ ᱰᱟᱴᱟ ᱢᱮᱴᱟᱣ ᱢᱮ"},
    {"meeteimayek", "ꯕ꯭ꯔꯥꯎꯖꯤꯡ ꯗꯦꯇꯥ ꯁꯦꯡꯗꯣꯛꯎ"},
};

void ShapeAndRasterCold(benchmark::State& state) {
  const Label& label = kLabels[state.range(0)];
  kelvarin::text::load_embedded_faces();
  for (auto _ : state) {
    auto layout = kelvarin::text::layout_shaped_text(label.text, 14.7f, 400.0f);
    auto image = kelvarin::text::rasterize_shaped_text(layout, 14.7f);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.SetLabel(label.script);
}
BENCHMARK(ShapeAndRasterCold)->DenseRange(0, static_cast<int>(std::size(kLabels)) - 1);

struct Toolkit {
  Toolkit() {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1440, 920);
    io.DeltaTime = 1.0f / 60.0f;
    kelvarin::ui::apply_style_and_fonts(ctx);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    kelvarin::ui::set_texture_store(&store);
  }
  ~Toolkit() {
    kelvarin::ui::set_texture_store(nullptr);
    ImGui::DestroyContext(ctx);
  }
  ImGuiContext* ctx;
  kelvarin::ui::MemoryTextureStore store;
};

void ShapedImageCached(benchmark::State& state) {
  Toolkit tk;
  const Label& label = kLabels[state.range(0)];
  kelvarin::ui::shaped_text_image(label.text, 14);
  for (auto _ : state) benchmark::DoNotOptimize(kelvarin::ui::shaped_text_image(label.text, 14).texture);
  state.SetLabel(label.script);
}
BENCHMARK(ShapedImageCached)->DenseRange(0, static_cast<int>(std::size(kLabels)) - 1);

// A catalogue for the frame benchmark: every label text maps to Hindi.
std::string g_catalogue;
std::string_view bench_catalogue(std::string_view code) {
  return code == "hi" ? std::string_view(g_catalogue) : std::string_view();
}

// One frame: 120 labels, 40 chips, 20 menu rows, 20 switches (200 items).
void Frame200(benchmark::State& state) {
  Toolkit tk;
  const bool hindi = state.range(0) == 1;
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) texts.push_back("Setting number " + std::to_string(i));
  g_catalogue.clear();
  for (int i = 0; i < 200; ++i) g_catalogue += texts[i] + "\tसेटिंग संख्या " + std::to_string(i) + "\n";
  kelvarin::ui::set_catalogue_source(bench_catalogue);
  kelvarin::ui::switch_catalogue(hindi ? "hi" : "en");
  const auto colors = kelvarin::ui::theme_colors(false);
  std::vector<char> values(20, 0);
  auto frame = [&] {
    ImGui::NewFrame();
    kelvarin::ui::apply_theme_visuals(tk.ctx, false);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1440, 920));
    ImGui::Begin("screen", nullptr, ImGuiWindowFlags_NoDecoration);
    for (int i = 0; i < 120; ++i) {
      kelvarin::ui::translated_label(kelvarin::ui::RichText{texts[i], 12.5f, std::nullopt});
      if (i % 4 != 3) ImGui::SameLine();
    }
    for (int i = 120; i < 160; ++i) {
      kelvarin::ui::chip_button(colors, texts[i], kelvarin::ui::ChipStyle::Theme);
      if (i % 8 != 7) ImGui::SameLine();
    }
    for (int i = 160; i < 180; ++i)
      kelvarin::ui::menu_item(colors.text, colors.hover, kelvarin::ui::IconKind::Gear, texts[i], "Ctrl+K");
    for (int i = 0; i < 20; ++i) {
      bool v = values[i] != 0;
      kelvarin::ui::toggle_switch(colors.line, v);
      values[i] = v;
      if (i % 10 != 9) ImGui::SameLine();
    }
    ImGui::End();
    ImGui::Render();
    kelvarin::ui::sweep_shaped_text_cache();
  };
  frame();  // the first frame shapes and uploads; later ones hit the cache
  for (auto _ : state) frame();
  kelvarin::ui::switch_catalogue("en");
  kelvarin::ui::set_catalogue_source(nullptr);
  state.SetLabel(hindi ? "hindi (shaped images)" : "english (toolkit text)");
}
BENCHMARK(Frame200)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One frame of a full tab strip: 128 tabs (each an interactive rectangle and
// its close button) in a tab-strip panel, a toolbar panel of 8 icon buttons
// and a page area. 0: nothing collects the descriptions; 1: the recorder
// collects them; 2: the AT-SPI bridge exports them with no assistive tool
// listening (needs a session bus with an accessibility bus: run_a11y.sh);
// 3: the same with one tab's title changing in every frame (a page counting
// down in its title), so the tree is updated each frame.
void AccessibilityFrame(benchmark::State& state) {
  Toolkit tk;
  std::unique_ptr<kelvarin::ui::AccessibilityBridge> bridge;
  kelvarin::ui::AccessRecorder recorder;
  const bool changing = state.range(0) == 3;
  if (state.range(0) >= 2) {
    auto started = kelvarin::ui::AccessibilityBridge::start("Kelvarin Browser");
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    bridge = std::move(*started);
  } else if (state.range(0) == 1) {
    kelvarin::ui::set_access_recorder(&recorder);
  }
  std::vector<std::string> titles;
  for (int i = 0; i < 128; ++i) titles.push_back("Page title number " + std::to_string(i));
  int tick = 0;
  auto frame = [&] {
    if (changing) titles[3] = "Countdown " + std::to_string(++tick);
    if (bridge)
      bridge->begin_frame();
    else if (state.range(0) == 1)
      recorder.begin_frame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1440, 920));
    ImGui::Begin("window", nullptr, ImGuiWindowFlags_NoDecoration);
    kelvarin::ui::begin_access_panel("Tabs", ImVec2(0, 0), ImVec2(1440, 40));
    for (int i = 0; i < 128; ++i) {
      kelvarin::ui::AccessState tab;
      tab.selected = i == 5;
      ImGui::PushID(i);
      kelvarin::ui::interactive_rect("tab", ImVec2(120, 32), kelvarin::ui::AccessRole::PageTab, titles[i], tab);
      ImGui::SameLine();
      kelvarin::ui::icon_button(kelvarin::ui::IconKind::Close, "Close tab");
      ImGui::PopID();
      if (i % 8 != 7) ImGui::SameLine();
    }
    kelvarin::ui::end_access_panel();
    kelvarin::ui::begin_access_panel("Toolbar", ImVec2(0, 40), ImVec2(1440, 80));
    for (int k = 0; k < 8; ++k) {
      kelvarin::ui::icon_button(static_cast<kelvarin::ui::IconKind>(k), titles[k]);
      ImGui::SameLine();
    }
    kelvarin::ui::end_access_panel();
    kelvarin::ui::describe_page("Example Domain", ImVec2(0, 80), ImVec2(1440, 920));
    ImGui::End();
    ImGui::Render();
    if (bridge) bridge->end_frame(ImVec2(0, 0), true);
  };
  frame();  // the first frame makes the objects; later ones only compare
  for (auto _ : state) frame();
  kelvarin::ui::set_access_recorder(nullptr);
  static const char* labels[] = {"no accessibility", "descriptions collected", "AT-SPI bridge, no client",
                                 "AT-SPI bridge, a title changes every frame"};
  state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(AccessibilityFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// One frame of the whole browser window (title bar, tab strip, toolbar,
// address bar, content area) with 1, 30 and 128 tabs, the CPU time of the
// frame as the toolkit builds it without a renderer.
void BrowserWindowFrame(benchmark::State& state) {
  Toolkit tk;
  kelvarin::ui::WindowInput in;
  for (int i = 0; i < state.range(0); ++i)
    in.tabs.push_back({static_cast<std::uint64_t>(i + 1),
                       i % 3 == 0 ? "हिन्दी पृष्ठ " + std::to_string(i) : "Page title number " + std::to_string(i),
                       "https://example" + std::to_string(i) + ".org/", i < 2});
  in.active = 1;
  in.connection_state = 1;
  in.loading_progress = 0.5f;
  kelvarin::ui::UiState ui;
  ui.address_text = in.tabs[0].address;
  auto frame = [&] {
    ImGui::NewFrame();
    benchmark::DoNotOptimize(kelvarin::ui::draw_browser_window(ui, tk.ctx, in).commands.size());
    ImGui::Render();
  };
  frame();
  for (auto _ : state) frame();
  state.SetLabel(std::to_string(state.range(0)) + " tabs");
}
BENCHMARK(BrowserWindowFrame)->Arg(1)->Arg(30)->Arg(128)->Unit(benchmark::kMicrosecond);

// A profile database of 100,000 history rows and 5,000 bookmarks, made once
// per run in a fresh folder under /tmp, searched as the address bar does.
class LargeProfile {
 public:
  LargeProfile() {
    std::string folder = "/tmp/kelvarin-bench-ui-XXXXXX";
    if (!::mkdtemp(folder.data())) std::abort();
    root_ = folder;
    const kelvarin::core::DataFolder data{root_, kelvarin::core::DataFolderSource::Environment};
    std::filesystem::path file;
    {
      auto made = kelvarin::core::open_profile_in(data, std::nullopt, "Default", false);
      if (!made) std::abort();
      file = *made->folder / "browser.sqlite";
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    kelvarin::bench::write_large_profile_rows(db, kelvarin::base::unix_seconds_now(), "news");
    sqlite3_close(db);
    auto opened = kelvarin::core::open_profile_in(data, std::nullopt, "Default", false);
    if (!opened) std::abort();
    profile_ = std::make_unique<kelvarin::core::Profile>(std::move(*opened));
  }
  ~LargeProfile() {
    profile_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  kelvarin::core::Profile& profile() { return *profile_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<kelvarin::core::Profile> profile_;
};

// What the application hands the window: at most four rows of a search.
template <typename Rows>
std::vector<kelvarin::ui::FoundPage> first_rows(const Rows& rows) {
  std::vector<kelvarin::ui::FoundPage> out;
  if (!rows) return out;
  for (const auto& row : *rows) {
    if (out.size() == 4) break;
    out.push_back({row.title, row.url});
  }
  return out;
}

// The same window with the address field focused on "news": the list of
// other tabs, bookmarks and history rows is rebuilt from the profile every
// frame (1: suggestions open); or the page's address of 8,192 characters,
// the most the field takes (2: long address).
void BrowserWindowFrameWith(benchmark::State& state) {
  Toolkit tk;
  static LargeProfile large;
  const int tabs = static_cast<int>(state.range(0));
  const bool suggestions = state.range(1) == 1;
  kelvarin::ui::WindowInput in;
  for (int i = 0; i < tabs; ++i)
    in.tabs.push_back({static_cast<std::uint64_t>(i + 1),
                       i % 3 == 0 ? "हिन्दी पृष्ठ " + std::to_string(i) : "News page number " + std::to_string(i),
                       "https://news" + std::to_string(i) + ".example/", i < 2});
  in.active = 1;
  in.connection_state = 1;
  // Searched as the application does: once a second while the text stays.
  kelvarin::core::Profile& profile = large.profile();
  kelvarin::ui::CachedSearch bookmarks, history;
  in.search_bookmarks = [&](std::string_view text) {
    return kelvarin::ui::cached_search(bookmarks, text, std::chrono::steady_clock::now(), [&](std::string_view t) {
      return first_rows(kelvarin::core::search_bookmarks(profile.database, t));
    });
  };
  in.search_history = [&](std::string_view text) {
    return kelvarin::ui::cached_search(history, text, std::chrono::steady_clock::now(), [&](std::string_view t) {
      return first_rows(kelvarin::core::search_history(profile.database, t));
    });
  };
  kelvarin::ui::UiState ui;
  if (suggestions) {
    ui.address_text = "news";
  } else {
    std::string text = "https://example.org/?q=";
    while (text.size() < 8192) text += "abcdefgh";
    text.resize(8192);
    ui.address_text = text;
  }
  auto frame = [&] {
    ImGui::NewFrame();
    benchmark::DoNotOptimize(kelvarin::ui::draw_browser_window(ui, tk.ctx, in).commands.size());
    ImGui::Render();
  };
  frame();  // the field takes the focus only once its window stands
  ui.focus_address = suggestions;
  for (int i = 0; i < 3; ++i) frame();
  if (suggestions && ui.suggestion_list.suggestions.empty()) {
    state.SkipWithError("the suggestion list did not open");
    return;
  }
  for (auto _ : state) frame();
  state.SetLabel(std::to_string(tabs) + " tabs, " +
                 (suggestions ? std::to_string(ui.suggestion_list.suggestions.size()) + " suggestions open"
                              : "8192-character address"));
}
BENCHMARK(BrowserWindowFrameWith)
    ->Args({1, 1})
    ->Args({30, 1})
    ->Args({128, 1})
    ->Args({1, 2})
    ->Args({128, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
