#include "kelvarin/ui/viewers/viewers.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "kelvarin/pdf/testing/pdf_writer.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/testing/http_server.h"
#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/viewers/viewers_page_view.h"
#include "support/headless.h"

namespace kelvarin::ui {
namespace {

using namespace kelvarin::pdf::testing;
using kelvarin::ui::testing::Headless;

std::string rest_of(const std::string& viewer_address) {
  return viewer_address.substr(std::string_view("kelvarin://").size());
}

// A PDF written into a temporary folder, shown through its viewer address.
struct Document {
  kelvarin::testing::TempDir dir{"kelvarin-viewer"};
  std::string file_url;
  std::string tab_address;
  std::string rest;
  explicit Document(const TestPdf& pdf, const std::string& name = "doc.pdf") {
    std::ofstream(dir.path() / name, std::ios::binary) << make_pdf(pdf);
    file_url = "file://" + (dir.path() / name).string();
    tab_address = search::viewer_address("pdf", file_url);
    rest = rest_of(tab_address);
  }
};

struct Viewer {
  Headless ui{ImVec2(800, 600)};
  ViewerWindowState state;
  std::vector<ViewerCommand> commands;
  DrawTrace trace;  // what the last frame drew
  ImVec2 origin{};
  float avail = 0, spacing = 0;

  void frame(const std::string& rest, std::vector<InputEvent> events = {}) {
    free_listed_textures(state);
    trace.clear();
    set_draw_trace(&trace);
    ui.frame(
        [&] {
          origin = ImGui::GetCursorScreenPos();
          avail = ImGui::GetContentRegionAvail().x;
          spacing = ImGui::GetStyle().ItemSpacing.y;
          show_pdf_viewer(state, false, rest, commands);
        },
        std::move(events));
    set_draw_trace(nullptr);
  }
  // The toolbar's texts as the last frame drew them, from the right.
  std::vector<TracedText> toolbar_texts() const {
    std::vector<TracedText> out;
    for (const TracedText& t : trace.texts)
      if (t.min.y < origin.y + 8 + spacing + 32 && t.min.x > origin.x + avail / 3) out.push_back(t);
    std::sort(out.begin(), out.end(), [](const TracedText& a, const TracedText& b) { return a.min.x > b.min.x; });
    return out;
  }
  // The centre of toolbar item `n` counted from the right, as drawn ("" is
  // the gap before the page counter and names no item).
  ImVec2 toolbar_item(const std::vector<std::string>& items, std::size_t n) {
    for (const TracedText& t : toolbar_texts())
      if (t.text == items[n]) return ImVec2((t.min.x + t.max.x) / 2, (t.min.y + t.max.y) / 2);
    ADD_FAILURE() << "no toolbar item " << items[n];
    return {};
  }
  // Frames until `done` holds (at most five seconds).
  bool frames_until(const std::string& rest, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      frame(rest);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  PdfViewerState& doc(const std::string& url) { return state.pdf_viewers.at(url); }
};

std::vector<InputEvent> key(std::int32_t scancode, std::uint16_t mods = 0) {
  std::int32_t sym = static_cast<std::int32_t>(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode)));
  return {KeyEvent{sym, scancode, mods, true, false}, KeyEvent{sym, scancode, mods, false, false}};
}

TEST(ViewerArithmetic, ZoomFitAndKeys) {
  EXPECT_FLOAT_EQ(zoom_in(4.5f), 5.0f);
  EXPECT_FLOAT_EQ(zoom_in(5.0f), 5.0f);
  EXPECT_FLOAT_EQ(zoom_out(0.3f), 0.25f);
  EXPECT_FLOAT_EQ(fit_width_zoom(656, 600), 1.0f);
  EXPECT_FLOAT_EQ(fit_width_zoom(2000, 10), 5.0f);
  EXPECT_EQ(scale_key(1.5f), 150);
  EXPECT_EQ(scale_key(std::nanf("")), 0);
  EXPECT_EQ(scale_key(1e30f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(middle_page({4, 5, 6}), 5u);
  EXPECT_EQ(middle_page({4, 5}), 5u);
  EXPECT_EQ(document_name("https://a.example/docs/report.pdf"), "report.pdf");
  EXPECT_EQ(document_name(std::string(70, 'x')), std::string(60, 'x'));
  std::vector<pdf::PageHits> hits = {{1, {{1, 1, 2, 2}, {3, 3, 4, 4}}}, {4, {{5, 5, 6, 6}}}};
  EXPECT_EQ(total_hit_rects(hits), 3u);
  EXPECT_EQ(hit_at(hits, 2)->first, 4u);
  EXPECT_EQ(hit_at(hits, 1)->second, (pdf::PageRect{3, 3, 4, 4}));
  EXPECT_FALSE(hit_at(hits, 3));
  // Textures near the view that it would request are kept, not just the
  // two pages either side of the visible ones.
  EXPECT_EQ(kept_pages({4}, {3, 4, 5, 6, 7, 8, 9}), (std::set<std::size_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ViewerScreen, RefusedAddressesDrawNothing) {
  Viewer v;
  v.frame(rest_of(search::viewer_address("pdf", "ftp://127.0.0.1/a.pdf")));
  v.frame("pdf?src=");
  EXPECT_TRUE(v.state.pdf_viewers.empty());
}

// Many short pages: the band the view renders reaches further than two
// pages past the visible ones. What it asks for must stay, or it asks again.
TEST(ViewerScreen, LoadsOnceAndKeepsWhatItRenders) {
  TestPdf pdf;
  for (int i = 0; i < 60; ++i) pdf.pages.push_back({.media_box = "0 0 600 60", .content = text_at(10, 20, "row")});
  Document d(pdf);
  Viewer v;
  ASSERT_TRUE(v.frames_until(d.rest, [&] { return !v.doc(d.file_url).page_sizes.empty(); }));
  EXPECT_EQ(v.state.pdf_viewers.size(), 1u);
  PdfViewerState& s = v.doc(d.file_url);
  EXPECT_EQ(s.page_sizes.size(), 60u);
  EXPECT_FALSE(s.downloaded_bytes);  // a local file keeps no copy

  std::size_t most_pending = 0;
  auto settled = [&] {
    most_pending = std::max(most_pending, s.pending.size());
    return s.pending.empty() && !s.textures.empty();
  };
  ASSERT_TRUE(v.frames_until(d.rest, settled));
  for (int i = 0; i < 30; ++i) v.frame(d.rest);  // let the band fill
  ASSERT_TRUE(v.frames_until(d.rest, settled));
  EXPECT_LE(most_pending, kMaxPendingRenders);
  std::size_t created = v.ui.textures().created_count();
  for (int i = 0; i < 40; ++i) {
    v.frame(d.rest);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(v.ui.textures().created_count(), created) << "pages rendered again and again";
  EXPECT_TRUE(s.pending.empty());
  EXPECT_GT(s.textures.size(), 5u);
  // A second tab on the same address shares the one state.
  v.frame(d.rest);
  EXPECT_EQ(v.state.pdf_viewers.size(), 1u);
}

TEST(ViewerScreen, FindSearchesTrimmedTextAndStepsThroughHits) {
  TestPdf pdf;
  pdf.pages.push_back({.content = text_at(72, 700, "needle one") + text_at(72, 600, "needle two")});
  pdf.pages.push_back({.content = text_at(72, 700, "haystack")});
  pdf.pages.push_back({.content = text_at(72, 300, "a needle")});
  Document d(pdf);
  Viewer v;
  ASSERT_TRUE(v.frames_until(d.rest, [&] { return !v.doc(d.file_url).page_sizes.empty(); }));
  PdfViewerState& s = v.doc(d.file_url);
  s.find_open = true;
  s.focus_find = true;
  s.query = "  needle ";
  // The field takes the keyboard focus over two frames, then Enter.
  auto enter = [&](std::uint16_t mods = 0) {
    v.frame(d.rest);
    v.frame(d.rest);
    v.frame(d.rest, key(SDL_SCANCODE_RETURN, mods));
  };
  enter();
  EXPECT_TRUE(s.searching);
  ASSERT_TRUE(v.frames_until(d.rest, [&] { return !s.searching; }));
  EXPECT_EQ(s.hits_query, "needle");
  EXPECT_EQ(s.query, "  needle ");
  EXPECT_EQ(total_hit_rects(s.hits), 3u);
  EXPECT_EQ(s.hit_index, 0u);

  // Enter on the same text moves on; Shift+Enter goes back; both wrap.
  enter();
  EXPECT_EQ(s.hit_index, 1u);
  enter(modifiers::kShift);
  EXPECT_EQ(s.hit_index, 0u);
  enter(modifiers::kShift);
  EXPECT_EQ(s.hit_index, 2u);
  // The view has scrolled to the hit on the last page.
  v.frame(d.rest);
  v.frame(d.rest);
  EXPECT_FALSE(s.scroll_target.has_value());
  EXPECT_EQ(s.current_page, 2u);

  // Escape closes the bar and clears the search.
  v.frame(d.rest, key(SDL_SCANCODE_ESCAPE));
  EXPECT_FALSE(s.find_open);
  EXPECT_TRUE(s.query.empty());
  EXPECT_TRUE(s.hits.empty());
  EXPECT_TRUE(s.hits_query.empty());
}

TEST(ViewerScreen, ThreadThatCannotStartShowsAnError) {
  Document d(TestPdf{.pages = {TestPage{}}});
  set_viewer_thread_starter([](const std::string&, std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected("Resource temporarily unavailable");
  });
  Viewer v;
  v.frame(d.rest);
  set_viewer_thread_starter(nullptr);
  ASSERT_TRUE(v.doc(d.file_url).error.has_value());
  EXPECT_EQ(*v.doc(d.file_url).error, "The PDF viewer could not start: Resource temporarily unavailable");

  // Once no tab shows it, opening it again starts afresh and loads.
  drop_unshown_pdf_viewers(v.state, {});
  ASSERT_TRUE(v.frames_until(d.rest, [&] { return !v.doc(d.file_url).page_sizes.empty(); }));
}

TEST(ViewerScreen, UnshownDocumentsAreDroppedAndFailedLoadsRetried) {
  TestPdf pdf{.pages = {TestPage{.content = text_at(72, 700, "hello")}}};
  Document shown(pdf, "shown.pdf");
  kelvarin::testing::TempDir later_dir("kelvarin-viewer-later");
  std::string later_url = "file://" + (later_dir.path() / "later.pdf").string();
  std::string later_rest = rest_of(search::viewer_address("pdf", later_url));

  Viewer v;
  ASSERT_TRUE(v.frames_until(later_rest, [&] { return v.doc(later_url).error.has_value(); }));
  EXPECT_EQ(*v.doc(later_url).error, "That file could not be found.");
  ASSERT_TRUE(v.frames_until(shown.rest, [&] { return !v.doc(shown.file_url).textures.empty(); }));

  // The missing file appears; the tab showing the error is closed.
  std::ofstream(later_dir.path() / "later.pdf", std::ios::binary) << make_pdf(pdf);
  std::vector<std::string> tabs = {shown.tab_address};
  drop_unshown_pdf_viewers(v.state, tabs);
  EXPECT_EQ(v.state.pdf_viewers.size(), 1u);
  ASSERT_TRUE(v.frames_until(later_rest, [&] { return !v.doc(later_url).page_sizes.empty(); }));

  // Closing every tab drops both states and lists their textures for freeing.
  std::size_t live = v.ui.textures().live_count();
  ASSERT_GT(live, 0u);
  drop_unshown_pdf_viewers(v.state, {});
  EXPECT_TRUE(v.state.pdf_viewers.empty());
  free_listed_textures(v.state);
  EXPECT_EQ(v.ui.textures().live_count(), 0u);
}

std::string percent(float zoom) { return std::to_string(static_cast<int>(std::lround(zoom * 100))) + "%"; }

TEST(ViewerScreen, ToolbarZoomsPrintsAndDownloadsOnlyWebDocuments) {
  std::string pdf_bytes = make_pdf(TestPdf{.pages = {TestPage{}}});
  kelvarin::testing::HttpTestServer server(
      [&](const kelvarin::testing::TestRequest&) { return kelvarin::testing::TestResponse{.body = pdf_bytes}; });
  Document local(TestPdf{.pages = {TestPage{}}});
  Viewer v;
  ASSERT_TRUE(v.frames_until(local.rest, [&] { return !v.doc(local.file_url).page_sizes.empty(); }));
  PdfViewerState& s = v.doc(local.file_url);
  auto items = [&] {
    return std::vector<std::string>{"Print",  "Search", "Fit width", "+",     percent(s.zoom),
                                    "\u2212", "",       "\u203A",    "1 / 1", "\u2039"};
  };
  auto click = [&](std::size_t n) {
    ImVec2 at = v.toolbar_item(items(), n);
    v.frame(local.rest, kelvarin::ui::testing::click_at(at));
    v.frame(local.rest);
  };
  // A file document has no Download: the rightmost chip is Print.
  click(0);
  ASSERT_EQ(v.commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PrintPage>(v.commands[0]));
  float fitted = s.zoom;
  click(3);
  EXPECT_FLOAT_EQ(s.zoom, std::min(fitted * 1.25f, 5.0f));
  EXPECT_FALSE(s.fit_width);
  click(2);
  EXPECT_TRUE(s.fit_width);
  EXPECT_FLOAT_EQ(s.zoom, fitted);
  click(7);  // one page: neither arrow moves
  click(9);
  EXPECT_EQ(s.current_page, 0u);
  EXPECT_EQ(v.commands.size(), 1u);

  std::string web = server.base_url() + "/a.pdf";
  std::string web_rest = rest_of(search::viewer_address("pdf", web));
  ASSERT_TRUE(v.frames_until(web_rest, [&] { return !v.doc(web).page_sizes.empty(); }));
  v.commands.clear();
  v.frame(web_rest, kelvarin::ui::testing::click_at(v.toolbar_item({"Download"}, 0)));
  v.frame(web_rest);
  ASSERT_EQ(v.commands.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<DownloadUrl>(v.commands[0]));
  EXPECT_EQ(std::get<DownloadUrl>(v.commands[0]).address, web);
}

// The toolbar's labels are drawn at their point size, as the chips' texts
// are, and no item touches the next; the find field has a frame.
TEST(ViewerScreen, ToolbarTextsHaveTheWindowsSizesAndRoom) {
  Document local(TestPdf{.pages = {TestPage{}, TestPage{}}});
  Viewer v;
  ASSERT_TRUE(v.frames_until(local.rest, [&] { return !v.doc(local.file_url).page_sizes.empty(); }));
  v.frame(local.rest);
  const std::vector<TracedText> items = v.toolbar_texts();
  ASSERT_GE(items.size(), 9u);
  const TracedText* chip = nullptr;
  const TracedText* zoom = nullptr;
  for (const TracedText& t : items) {
    if (t.text == "Print") chip = &t;
    if (t.text.ends_with("%")) zoom = &t;
  }
  ASSERT_TRUE(chip && zoom);
  // Same point size, same height on screen.
  EXPECT_FLOAT_EQ(zoom->size, chip->size);
  EXPECT_NEAR(zoom->max.y - zoom->min.y, chip->max.y - chip->min.y, 1.0f);
  // A chip's text sits 13 points inside its chip; a label needs a gap on
  // top of that from its neighbours.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    const bool label = items[i].text.ends_with("%") || items[i].text.find(" / ") != std::string::npos ||
                       items[i + 1].text.ends_with("%") || items[i + 1].text.find(" / ") != std::string::npos;
    const float room = items[i].min.x - items[i + 1].max.x;
    EXPECT_GE(room, label ? 13 + 4 : 26 + 4) << items[i + 1].text << " | " << items[i].text;
  }
  // The document's name is drawn at 14 points, as tall as other 14-point text.
  const float line = font_for_size(14)->CalcTextSizeA(toolkit_font_size(14), FLT_MAX, 0, "A").y;
  for (const TracedText& t : v.trace.texts) {
    if (t.text == "doc.pdf") { EXPECT_NEAR(t.max.y - t.min.y, line, 1.0f); }
  }

  v.doc(local.file_url).find_open = true;
  v.frame(local.rest);
  bool framed = false;
  for (const TracedRect& r : v.trace.rects) framed = framed || (r.role == "find field" && r.border != 0);
  EXPECT_TRUE(framed);
}

// A web document is fetched over loopback and a copy kept for printing; a
// document the worker cannot open shows the worker's sentence.
TEST(ViewerScreen, WebDocumentsKeepTheirBytesAndBadOnesShowWhy) {
  std::string pdf_bytes = make_pdf(TestPdf{.pages = {TestPage{.content = text_at(72, 700, "web")}}});
  kelvarin::testing::HttpTestServer server([&](const kelvarin::testing::TestRequest& r) {
    if (r.path == "/doc.pdf") return kelvarin::testing::TestResponse{.body = pdf_bytes};
    return kelvarin::testing::TestResponse{.body = "<html>not a pdf</html>"};
  });
  std::string good = server.base_url() + "/doc.pdf", bad = server.base_url() + "/page.html";
  std::string good_rest = rest_of(search::viewer_address("pdf", good));
  std::string bad_rest = rest_of(search::viewer_address("pdf", bad));
  Viewer v;
  ASSERT_TRUE(v.frames_until(good_rest, [&] { return !v.doc(good).page_sizes.empty(); }));
  ASSERT_TRUE(v.doc(good).downloaded_bytes);
  EXPECT_EQ(std::string(v.doc(good).downloaded_bytes->begin(), v.doc(good).downloaded_bytes->end()), pdf_bytes);
  ASSERT_TRUE(v.frames_until(bad_rest, [&] { return v.doc(bad).error.has_value(); }));
  EXPECT_EQ(*v.doc(bad).error, "This PDF could not be opened (Invalid).");
  EXPECT_TRUE(v.doc(bad).page_sizes.empty());
}

}  // namespace
}  // namespace kelvarin::ui
