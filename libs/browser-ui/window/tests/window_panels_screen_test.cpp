// The window's panels, prompts and dialogs in a real window, rendered by
// the GPU and written as pictures (needs an X server; CI runs it under
// Xvfb): the site panel's three tabs, each prompt, the print preview of an
// A4 page, light and dark and once in Hindi; a PDF with find hits and a
// playing video in the content area. KELVARIN_SCREENSHOT_DIR keeps them.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kelvarin/core/site_permissions.h"
#include "kelvarin/pdf/testing/pdf_writer.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/window/sidebar.h"
#include "kelvarin/ui/window/site_panel.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "support/controls.h"

namespace kelvarin::ui {
namespace {

using namespace kelvarin::pdf::testing;

// A printing system with one A4 printer; nothing is ever printed here.
class OnePrinter final : public print::PrintBackend {
 public:
  std::vector<print::PrinterInfo> list_printers() override { return {{"Office", true}}; }
  print::PrinterCaps printer_capabilities(const std::string&) override {
    print::PrinterCaps caps;
    caps.papers = {{"A4", 210, 297, 1, "iso_a4_210x297mm", {4.2f, 4.2f, 4.2f, 4.2f}}};
    caps.colour_capable = true;
    caps.max_copies = 99;
    caps.default_paper_code = 1;
    return caps;
  }
  std::expected<std::unique_ptr<print::SpoolDocument>, std::string> start_document(
      const std::string&, const std::string&, const print::PrintSettings&, const print::PrinterCaps&, int) override {
    // Printing always fails here, so a dialog that did start a job would get an error back and no
    // document.
    return std::unexpected("not here");
  }
  std::string printer_settings_address(const std::string&) override { return "http://localhost:631/printers/Office"; }
  std::string add_printer_address() override { return "http://localhost:631/admin"; }
};

// One screenshot held as four bytes per pixel, row after row. The tests judge a picture by how
// many pixels of an expected colour lie in a region, which leaves room for small shifts and for
// antialiased edges.
struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;
  // There is no bounds check, so x must be below w and y below h. In a picture 1280 wide, pixel
  // (10, 2) starts at byte (2 * 1280 + 10) * 4 = 10280.
  const unsigned char* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * w + x) * 4]; }
  // Pixels within `tolerance` of a colour inside a rectangle.
  std::size_t count(int x0, int y0, int x1, int y1, std::array<int, 3> c, int tolerance = 6) const {
    std::size_t n = 0;
    // The rectangle is cut to the picture, with x1 and y1 exclusive. A region reaching past an
    // edge just counts fewer pixels, and an empty picture counts none, so a "greater than" check
    // fails on it instead of reading out of range.
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
        const unsigned char* p = at(x, y);
        // Each channel is compared on its own and alpha is ignored. With tolerance 6, a wanted red
        // of 25 accepts 19 to 31.
        if (std::abs(p[0] - c[0]) <= tolerance && std::abs(p[1] - c[1]) <= tolerance &&
            std::abs(p[2] - c[2]) <= tolerance)
          ++n;
      }
    return n;
  }
};

Picture load(const std::filesystem::path& png) {
  Picture pic;
  int n = 0;
  // The last argument makes stb_image deliver four channels whatever the file holds, which is what
  // the factor 4 in `at` relies on. `n` receives the file's own channel count and is not used.
  unsigned char* data = stbi_load(png.c_str(), &pic.w, &pic.h, &n, 4);
  // A file that cannot be opened leaves the picture at 0 by 0. Tests that go on to check a size or
  // a count then fail there.
  if (data) {
    pic.rgba.assign(data, data + static_cast<std::size_t>(pic.w) * pic.h * 4);
    stbi_image_free(data);
  }
  return pic;
}

// Gives each test its own window, settings and UI state. Tests change `settings`, `in` and `state`
// directly, and the next `frame` draws from them. `until` waits for background work by drawing on,
// and `shot` turns the current state into a Picture.
class PanelsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, but TearDown still runs. It must therefore not
    // touch `shell`, which is null in that case.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // This has to happen before the window opens, since the GL library reads it when it starts.
    // The final 0 keeps a value the caller has already set.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto opened = ui::WindowShell::open({.width = 1280, .height = 860, .min_width = 400, .min_height = 300});
    ASSERT_TRUE(opened) << opened.error();
    shell = std::move(*opened);
    ui::apply_style_and_fonts(shell->context());
    // This comes after the fonts are set up, because the texture has to hold the glyphs of the
    // fonts just added.
    shell->reload_font_texture();
    out = dir.path();
    // Only the pictures move to the kept folder. The PDFs and the video clip that tests make stay
    // in `dir`.
    if (const char* keep = std::getenv("KELVARIN_SCREENSHOT_DIR")) out = keep;
    settings.privacy_panel = true;
    in.tabs = {{1, "Example Domain", "https://example.org/news", false}};
    in.active = 1;
    // `in` points at the fixture's settings, so a test that changes `settings` needs no further
    // step before the next frame.
    in.settings = &settings;
    in.save_settings = [] {};
    in.profile_name = "default";
    in.stats.requests = 91;
    in.stats.third_party = 37;
    in.stats.blocked = 14;
    in.stats.trackers = 12;
    in.stats.ads = 5;
    in.engine_switches =
        std::vector<ui::EngineSwitchView>{{"force-webrtc-ip-handling-policy", "disable_non_proxied_udp"}};
  }
  void TearDown() override {
    // The catalogue is shared by the whole process and `frame` switches it to the test's language.
    // Without this, a test ending in Hindi or Urdu would leave that language to the next one.
    ui::switch_catalogue("en");
    // Dialogs, viewers and players held in the state go here, while the window still stands.
    state = {};
  }
  // Draws one complete frame. Theme and language are set anew before the window is drawn, so a
  // change made between two frames shows in the next one. With a path the finished frame is also
  // written as a PNG.
  void frame(const std::filesystem::path* png = nullptr) {
    shell->begin_frame(std::chrono::milliseconds(0));
    ui::apply_theme_visuals(shell->context(), in.dark_mode);
    ui::switch_catalogue(settings.language);
    draw_browser_window(state, shell->context(), in);
    ui::sweep_shaped_text_cache();
    if (png) {
      auto written = shell->end_frame_to_png(*png);
      EXPECT_TRUE(written) << (written ? "" : written.error());
    } else {
      shell->end_frame();
    }
  }
  // Draws frames until `done` holds or the time is up. `done` is asked after each frame and not
  // before the first, so it sees what that frame took over from worker threads. False means the
  // time ran out.
  bool until(const std::function<bool()>& done, int seconds = 15) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      frame();
      if (done()) return true;
      // The pause leaves processor time to the worker threads the condition is waiting for.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  Picture shot(const std::string& name) {
    // Three frames are drawn unsaved so that the layout settles. The fourth is the one written and
    // read back.
    for (int i = 0; i < 3; ++i) frame();
    auto png = out / (name + ".png");
    frame(&png);
    return load(png);
  }
  // The theme is held in two places, the frame's input and the settings. Both are set together so
  // that parts reading one or the other agree.
  void theme(bool dark) {
    in.dark_mode = dark;
    settings.dark_mode = dark;
  }

  // Declared first and so destroyed last, after the state and input that were drawn with it.
  std::unique_ptr<ui::WindowShell> shell;
  kelvarin::testing::TempDir dir{"kelvarin-panels-shot"};
  std::filesystem::path out;
  core::Settings settings;
  WindowInput in;
  UiState state;
};

TEST_F(PanelsWindow, SitePanelTabs) {
  ui::SiteSecurity s;
  s.secure = true;
  s.tls_version = "TLS 1.3";
  // An error beside `secure = true` brings up the problem box on the Security tab, and the amber
  // entry of kBox below expects that box.
  s.errors = {"Certificate is expired or not yet valid"};
  s.subject_name = "example.org";
  s.issuer_name = "Test Issuing CA";
  s.issuer_organization = "Kelvarin Test Authority";
  s.valid_from = "2025-01-01 00:00 UTC";
  s.valid_until = "2026-01-01 00:00 UTC";
  s.serial_number = "0A:1B:2C";
  s.sha256_fingerprint =
      "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
  s.chain_length = 3;
  state.site_security = s;
  state.site_spam_verdict = privacy::SpamVerdict{privacy::SpamState::Clean, "No reports in the last 90 days."};
  core::set_site_permission(settings, "https://example.org", core::PermissionKind::Camera, false);
  core::set_site_permission(settings, "https://example.org", core::PermissionKind::Clipboard, true);
  for (bool dark : {false, true}) {
    theme(dark);
    const char* suffix = dark ? "-dark" : "-light";
    for (std::uint64_t tab : {0, 1, 2}) {
      // The number is also the index into kNames and kBox, so the three must keep the same order.
      state.site_panel_tab = tab;
      static constexpr const char* kNames[] = {"privacy", "security", "site-info"};
      Picture pic = shot(std::string("site-panel-") + kNames[tab] + suffix);
      // The regions below are absolute pixels for this width. A picture that failed to load has
      // width 0 and stops here too.
      ASSERT_EQ(pic.w, 1280);
      // The panel's fill at the right edge; the page area to its left.
      const std::array<int, 3> fill = dark ? std::array{25, 32, 45} : std::array{248, 250, 255};
      // The strip measures 292 by 720, or 210,240 pixels. Asking for 40,000 of the fill is about a
      // fifth, which leaves room for text, boxes and buttons.
      EXPECT_GT(pic.count(1280 - 292, 120, 1280, 840, fill), 40000u) << tab << suffix;
      // The tab's own box: the green card, "Certificate problem", "No spam reports".
      static constexpr std::array<std::array<int, 3>, 3> kBox = {{{233, 248, 240}, {255, 240, 214}, {223, 246, 234}}};
      // The box colours are the same in the light and the dark theme, unlike the panel's fill.
      EXPECT_GT(pic.count(1280 - 292, 96, 1280, 500, kBox[tab]), 3000u) << tab << suffix;
    }
  }
  settings.language = "hi";
  theme(false);
  state.site_panel_tab = 0;
  // The Hindi and Urdu pictures are for looking at. No pixels are checked, just that the frames
  // draw and the file is written.
  shot("site-panel-privacy-hindi");
  settings.language = "ur";
  state.site_panel_tab = 2;
  shot("site-panel-site-info-urdu");
}

// A right-to-left interface mirrors each row: in Urdu the sidebar's
// headings, the site panel's title, its site info rows (the spam-check
// switch, a saved permission with its state and "Reset") and the downloads
// pop-up's title never run under their row's buttons, and the site panel's
// tabs stay inside it. English and Hindi keep their rows as they are.
TEST_F(PanelsWindow, RowsKeepTheirTextsOffTheirControlsInEveryLanguage) {
  // The refusal is what puts "Blocked" on the Camera row, which is looked up further down.
  core::set_site_permission(settings, "https://example.org", core::PermissionKind::Camera, false);
  state.site_spam_verdict = privacy::SpamVerdict{privacy::SpamState::Clean, "No reports in the last 90 days."};
  bool sidebar = true;
  // `in` now points at a local of this test, so no frame may be drawn once the body has returned.
  // TearDown draws none.
  in.sidebar = &sidebar;
  downloads::JobSnapshot done;
  done.id = 1;
  done.state = downloads::JobState::Completed;
  done.file_name = "report.pdf";
  done.total = done.received = 1000;
  // Half a pixel of overlap is forgiven on each axis. A text ending at 100.4 beside a button
  // starting at 100 passes, and one ending at 100.8 counts as overlapping.
  auto overlaps = [](std::pair<ImVec2, ImVec2> a, std::pair<ImVec2, ImVec2> b) {
    return a.first.x < b.second.x - 0.5f && b.first.x < a.second.x - 0.5f && a.first.y < b.second.y - 0.5f &&
           b.first.y < a.second.y - 0.5f;
  };
  for (const char* language : {"ur", "hi", "en"}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(std::string(language) + (dark ? " dark" : " light"));
      settings.language = language;
      theme(dark);
      state.downloads_popup = true;
      state.pages.download_list = {done};
      state.site_panel_tab = 2;
      ui::testing::Controls controls;
      ui::DrawTrace trace;
      for (int i = 0; i < 4; ++i) frame();
      controls.begin_frame();
      // The trace is switched on for the one frame that is also written as a picture, after four
      // frames of settling. Texts and controls are thus compared in the same layout.
      ui::set_draw_trace(&trace);
      const auto png = out / (std::string("rows-") + language + (dark ? "-dark" : "-light") + ".png");
      frame(&png);
      // The trace is a local of this pass, so the drawing code must let go of it before the pass
      // ends.
      ui::set_draw_trace(nullptr);
      // Finds a drawn text by its English source, even while Urdu or Hindi is shown, and gives the
      // box of the first match lying between `left` and `right`, with a pixel of slack. A text
      // that runs out of its area is not found, so the assertion on it fails.
      auto text = [&](std::string_view english, float left, float right) -> std::optional<std::pair<ImVec2, ImVec2>> {
        for (const ui::TracedText& t : trace.texts)
          if (t.text == english && t.min.x >= left - 1 && t.max.x <= right + 1) return std::pair{t.min, t.max};
        return std::nullopt;
      };
      const float sidebar_right = kSidebarWidth, panel_left = 1280 - ui::kSitePanelWidth;
      const struct {
        const char* label;
        const char* control;
        float left, right;
        // Which of several controls with the same name is meant, counted from 0.
        int nth;
        bool named_as_shown;  // a control with a text of its own is named by that text as shown
      } rows[] = {
          {"Navigation", "Hide sidebar", 0, sidebar_right, 0, false},
          {"Open tabs", "New tab", 0, sidebar_right, 1, false},
          {"Site dashboard", "Close privacy panel", panel_left, 1280, 0, false},
          {"Downloads", "Clear finished", sidebar_right, 1280, 0, true},
          {"Check pages for spam", "Check pages for spam", panel_left, 1280, 0, true},
          {"Camera", "Reset", panel_left, 1280, 0, true},
      };
      for (const auto& row : rows) {
        const auto label = text(row.label, row.left, row.right);
        const std::string name(ui::translate(row.control).view());
        auto control = controls.rect(row.named_as_shown ? name : row.control, row.nth);
        // If the control found lies outside the row's area, the other one of that name is tried: 1
        // - nth turns 0 into 1 and 1 into 0. For "New tab" this means number 1 first, then number
        // 0.
        if (control && (control->first.x < row.left || control->second.x > row.right))
          control = controls.rect(row.control, 1 - row.nth);
        ASSERT_TRUE(label) << row.label;
        ASSERT_TRUE(control) << row.control;
        EXPECT_FALSE(overlaps(*label, *control)) << row.label << " runs under " << row.control;
        const bool mirrored = std::string_view(language) == "ur";
        // Compares right edges. With a label from 1010 to 1100 and a button ending at 1260, the
        // row is not mirrored. With a button ending at 1060 and a label ending at 1260, it is.
        EXPECT_EQ(control->second.x < label->second.x, mirrored) << row.label;
      }
      // The spam verdict's "Details" is drawn shaped, inside the panel.
      EXPECT_TRUE(text("Details", panel_left, 1280));
      // A saved permission's state lies between its kind and "Reset".
      const auto kind = text("Camera", panel_left, 1280), state = text("Blocked", panel_left, 1280);
      // From the lookup above to the end of this pass, `state` is the box of the text "Blocked"
      // and hides the fixture's `state`.
      const auto reset = controls.rect(ui::translate("Reset").view());
      ASSERT_TRUE(kind && state && reset);
      EXPECT_FALSE(overlaps(*kind, *state));
      EXPECT_FALSE(overlaps(*state, *reset));
      // The site panel's three tabs inside the panel's content.
      for (const char* tab : {"Privacy", "Security", "Site info"}) {
        // The sidebar has a "Security" row of its own: the panel's is the one
        // right of the page area's start.
        auto r = controls.rect(ui::translate(tab).view());
        // Steps through the controls of this name until one reaches into the panel. If there is
        // none, the lookup comes back empty, which ends the loop and fails the assertion.
        for (int nth = 1; r && r->second.x < panel_left; ++nth) r = controls.rect(ui::translate(tab).view(), nth);
        ASSERT_TRUE(r) << tab;
        EXPECT_GE(r->first.x, panel_left) << tab;
        EXPECT_LE(r->second.x, 1280 - 8) << tab;
      }
    }
  }
}

TEST_F(PanelsWindow, EachPrompt) {
  struct Case {
    const char* name;
    // Fills in one view of a PromptState that the loop has just emptied.
    std::function<void(ui::PromptState&)> set;
  };
  const std::vector<Case> cases = {
      {"permission",
       [](ui::PromptState& p) {
         p.permission_view = ui::PermissionView{"https://meet.example", {0, 1}, 7, 3};
       }},
      {"popup",
       [](ui::PromptState& p) {
         // The long query gives an address far too wide for one line of the card.
         p.blocked_popup_view = ui::BlockedPopupView{"https://news.example",
                                                     "https://ads.example/landing?campaign=" + std::string(120, 'x')};
       }},
      {"save-password",
       [](ui::PromptState& p) {
         p.save_offer_view = ui::SaveOfferView{"https://mail.example", "anna@example.org"};
       }},
      {"fill-password",
       [](ui::PromptState& p) {
         // Besides plain names there is an empty one and one starting with ß in UTF-8, so the list
         // has to draw both.
         p.fill_accounts_view = ui::FillAccountsView{{"anna@example.org", "",
                                                      "\xC3\x9F"
                                                      "ven",
                                                      "bob"}};
       }},
      {"page-prompt",
       [](ui::PromptState& p) {
         p.page_dialog_view = ui::PageDialogView{
             2, "https://notes.example", "What should the new note be called?", "Shopping list", 9, true};
       }},
      {"page-leave",
       [](ui::PromptState& p) {
         p.page_dialog_view = ui::PageDialogView{3, "https://notes.example", "", "", 10, false};
       }},
  };
  settings.privacy_panel = false;
  for (bool dark : {false, true}) {
    theme(dark);
    for (const Case& c : cases) {
      // Without this, the view set by the previous case would still be there beside the new one.
      state.prompts = {};
      c.set(state.prompts);
      Picture pic = shot(std::string("prompt-") + c.name + (dark ? "-dark" : "-light"));
      // The card hangs under the address bar in the palette's fill.
      const std::array<int, 3> fill = dark ? std::array{37, 33, 50} : std::array{255, 255, 255};
      // The address bar's place is filled in while drawing, so it is read after `shot`.
      const int left = static_cast<int>(std::max(state.address_bar_rect.left, 8.0f));
      const int top = static_cast<int>(state.address_bar_rect.bottom) + 8;
      EXPECT_GT(pic.count(left + 10, top + 10, left + 380, top + 200, fill, 3), 10000u) << c.name;
      // The brand badge's purple end.
      EXPECT_GT(pic.count(left + 16, top + 16, left + 40, top + 56, {92, 36, 206}, 40), 20u) << c.name;
    }
  }
  settings.language = "hi";
  theme(false);
  state.prompts = {};
  // Takes the permission case by its position, so it has to stay first in the list.
  cases[0].set(state.prompts);
  shot("prompt-permission-hindi");
}

TEST_F(PanelsWindow, PrintPreviewOfAnA4Page) {
  TestPdf pdf;
  // The band's colour 0.85 0.2 0.1 becomes about 217, 51, 26 when scaled to 255, the red counted
  // in the preview below. PDF measures upwards from the bottom of the page, so y 600 with height
  // 170 puts the band near the top.
  pdf.pages.push_back({.content = "0.85 0.2 0.1 rg 72 600 451 170 re f\n" + text_at(72, 560, "Quarterly report", 24) +
                                  text_at(72, 530, "Printed through the preview worker.", 12)});
  pdf.pages.push_back({.content = text_at(72, 720, "Second page", 18)});
  // The stream is a temporary, so the file is complete and closed at the end of this statement,
  // before the dialog opens it.
  std::ofstream(dir.path() / "report.pdf", std::ios::binary) << make_pdf(pdf);
  for (bool dark : {false, true}) {
    theme(dark);
    state.print_dialog = ui::open_print_dialog(std::make_shared<OnePrinter>(), {}, dir.path() / "report.pdf",
                                               "Quarterly report", std::nullopt, [] { ui::request_repaint(); });
    ASSERT_TRUE(state.print_dialog);
    // Preview, printer list and printer capabilities arrive separately, and the picture needs all
    // three. The dialog itself is checked first because a frame can remove it, as happens at the
    // end of this loop.
    ASSERT_TRUE(until([&] {
      return state.print_dialog && state.print_dialog->preview.texture && state.print_dialog->printers_listed &&
             !state.print_dialog->caps_pending;
    }));
    EXPECT_EQ(state.print_dialog->page_sizes.size(), 2u);
    Picture pic = shot(std::string("print-preview-a4") + (dark ? "-dark" : "-light"));
    // The white paper and the page's red band on it, inside the preview box.
    const ui::DialogSize size = ui::print_dialog_size(1280, 860);
    // The dialog is centred in the window. The two counts look at its leftmost 400 pixels, where
    // the preview is.
    const int x0 = static_cast<int>((1280 - size.width) / 2), y0 = static_cast<int>((860 - size.height) / 2);
    EXPECT_GT(pic.count(x0, y0, x0 + 400, y0 + static_cast<int>(size.height), {255, 255, 255}, 2), 30000u);
    EXPECT_GT(pic.count(x0, y0, x0 + 400, y0 + static_cast<int>(size.height), {217, 51, 26}, 25), 2000u);
    // Escape closes it and lets the worker go.
    state.print_dialog->close_requested = true;
    // The request is acted on during drawing, so it takes one more frame before the dialog is
    // gone.
    frame();
    EXPECT_FALSE(state.print_dialog);
  }
  settings.language = "hi";
  theme(false);
  state.print_dialog = ui::open_print_dialog(std::make_shared<OnePrinter>(), {}, dir.path() / "report.pdf",
                                             "Quarterly report", std::nullopt, [] { ui::request_repaint(); });
  ASSERT_TRUE(until([&] { return state.print_dialog->preview.texture && !state.print_dialog->caps_pending; }));
  shot("print-preview-a4-hindi");
}

TEST_F(PanelsWindow, FindHitsInAPdfTab) {
  settings.privacy_panel = false;
  TestPdf pdf;
  pdf.pages.push_back({.content = text_at(72, 720, "Finding a needle in a haystack", 20) +
                                  text_at(72, 690, "The second needle sits on this line.", 14)});
  std::ofstream(dir.path() / "needles.pdf", std::ios::binary) << make_pdf(pdf);
  const std::string url = "file://" + (dir.path() / "needles.pdf").string();
  // The tab holds the viewer's address, but the viewer's state is keyed by the file's own URL,
  // which is what the lookups use.
  in.tabs = {{1, "needles.pdf", search::viewer_address("pdf", url), false}};
  ASSERT_TRUE(until([&] {
    auto it = state.viewers.pdf_viewers.find(url);
    return it != state.viewers.pdf_viewers.end() && !it->second.page_sizes.empty();
  }));
  // The reference holds as long as the viewer's entry does, so the tab has to stay open to the end
  // of the test.
  ui::PdfViewerState& s = state.viewers.pdf_viewers.at(url);
  s.find_open = true;
  s.query = "needle";
  // Set by hand before the request, as the wait below takes its return to false as the sign that
  // the search is over. Left false, the wait could pass before any answer came.
  s.searching = true;
  pdf::request_find(s.worker->requests, "needle");
  // Waiting for the pending work and for the texture of page 0 as well keeps a half-drawn page out
  // of the picture.
  ASSERT_TRUE(until([&] { return !s.searching && s.pending.empty() && s.textures.contains(0); }));
  Picture pic = shot("pdf-tab-find-hits");
  std::size_t orange = 0;
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) {
      const unsigned char* p = pic.at(x, y);
      // Each channel has its own range, which Picture::count cannot express. A pixel of 255, 200,
      // 150 counts, while white fails on green.
      if (p[0] > 240 && p[1] > 190 && p[1] < 215 && p[2] > 130 && p[2] < 160) ++orange;
    }
  EXPECT_GT(orange, 100u);
}

TEST_F(PanelsWindow, APlayingVideoTab) {
  settings.privacy_panel = false;
  const auto clip = dir.path() / "bars.mp4";
  // The clip is made on the spot, so ffmpeg with libx264 must be installed, and the test fails
  // without it. Twenty seconds leave the video still playing when the picture is taken.
  const std::string cmd =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=20 "
      "-c:v libx264 -pix_fmt yuv420p '" +
      clip.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  in.tabs = {{1, "bars.mp4", search::viewer_address("player", "file://" + clip.string()), false}};
  // Past one second, a twentieth of the clip has played, so the bar has a visible played part for
  // the purple count below.
  ASSERT_TRUE(until([&] {
    auto it = state.players.views.begin();
    return it != state.players.views.end() && it->second.texture &&
           media::to_micros(it->second.playback->position()) > 1'000'000;
  }));
  Picture pic = shot("player-tab-playing");
  // Black around the picture, the bar below, the played part in purple.
  EXPECT_GT(pic.count(0, 100, 1280, 760, {0, 0, 0}, 2), 50000u);
  EXPECT_GT(pic.count(0, 860 - 64, 1280, 860, {18, 18, 22}, 2), 20000u);
  EXPECT_GT(pic.count(0, 860 - 64, 1280, 860, {98, 40, 214}, 8), 20u);
  // Closing the tab releases the view and ends its thread.
  in.tabs = {{1, "", "kelvarin://home", false}};
  // A closed player leaves `views` first and may stay in `stopping` until its thread has ended, so
  // both have to be empty.
  ASSERT_TRUE(until([&] { return state.players.views.empty() && state.players.stopping.empty(); }));
}

}  // namespace
}  // namespace kelvarin::ui
