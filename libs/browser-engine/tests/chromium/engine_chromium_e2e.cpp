// What a person does with the engine, against the real Chromium back end:
// navigate, go back and forward, reload, zoom, type and click, print to
// PDF, a download handed over with its cookies, a DevTools view of a tab,
// the games page playing. One Chromium per test; the tests run one at a
// time under the "chromium" resource lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kelvarin/engine/cef_binding.h"
#include "kelvarin/engine/devtools_views.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/engine/input.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/testing/chromium.h"
#include "kelvarin/testing/http_server.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::engine {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::TestRequest;
using testing::TestResponse;

// The headers are a list of pairs, not a map, so one name can be given several times: /cookies
// needs three Set-Cookie lines. Content-Type goes in after whatever the caller passed.
TestResponse html(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  return TestResponse{.status = 200, .headers = std::move(headers), .body = std::move(body)};
}

// The whole site behind these tests, chosen by path alone. The download test opens /leave with a
// query after it, so the exact comparison counts on path being kept without its query string.
TestResponse site(const TestRequest& r) {
  // The cookie is HttpOnly, so script in the page cannot read it. The download test expects it in
  // the handoff all the same, which shows that the cookies come from Chromium's store and not from
  // the page.
  if (r.path == "/a")
    return html("<title>Page A</title><p>A</p>", {{"Set-Cookie", "session=s3cret; HttpOnly; Path=/"}});
  if (r.path == "/b") return html("<title>Page B</title><p>B</p>");
  // The page reports its input through its title, because a title change is an event the tests can
  // wait for. The field covers x 0 to 300 and y 0 to 60, the box below it y 100 to 200, so clicks
  // at (20,20) and (50,150) land on one each. event.detail is the click count: 2 on the second
  // click of a double click.
  if (r.path == "/form")
    return html(
        "<title>form</title><body style='margin:0'>"
        "<input id=i style='position:absolute;left:0;top:0;width:300px;height:60px' "
        "oninput='document.title=\"typed:\"+this.value'>"
        "<div style='position:absolute;left:0;top:100px;width:300px;height:100px' "
        "onclick='document.title=\"clicked:\"+event.detail'></div></body>");
  // One cookie for each way SameSite can be given. Chromium treats a cookie without the attribute
  // as Lax by default, which is why the cross-site download case expects even plain=3 to be left
  // out.
  if (r.path == "/cookies")
    return html("<title>cookies</title>", {{"Set-Cookie", "strict=1; SameSite=Strict; HttpOnly; Path=/"},
                                           {"Set-Cookie", "lax=2; SameSite=Lax; Path=/"},
                                           {"Set-Cookie", "plain=3; Path=/"}});
  // A page that sends the tab on to the address in its query.
  if (r.path == "/leave")
    return html(
        "<title>leaving</title><script>location.href = new URLSearchParams(location.search).get('to')"
        "</script>");
  // A page all of one colour, /colour/N.
  if (r.path.starts_with("/colour/"))
    return html("<title>colour</title><body style='margin:0;background:#" + r.path.substr(8) + "'></body>");
  // Chromium does not display this content type, so a navigation here turns into a download
  // instead of a page.
  if (r.path == "/file.bin")
    return TestResponse{.status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = "data"};
  return TestResponse{.status = 404, .body = "none"};
}

// Gives each test an engine on a fresh profile and a server of its own. The engine gets on only
// while frames run, so the helpers wait by running them, and the events they drain pile up in
// events_ until a test clears it. A wait is therefore also met by something that happened earlier:
// clear events_ before waiting for the same thing a second time.
class EngineOnChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the bodies can use
    // engine_ without checking it. TearDown still runs then, on an empty handle.
    if (!testing::choose_chromium_backend()) GTEST_SKIP() << "chromium is not installed";
    EngineStart start;
    start.profile_folder = profile_.path();
    // No folder is given here. The two log tests at the end of the file pass their profile's
    // folder instead and read the file written below it.
    start.log = start_diagnostics(std::nullopt);
    auto started = start_engine(std::move(start));
    ASSERT_TRUE(started) << started.error();
    engine_ = std::move(*started);
  }
  // Ends the engine while the server and the profile folder still exist. It has nothing left to do
  // when a test has already reset the handle itself.
  void TearDown() override { engine_.reset(); }

  // Runs frames (tick, events, read-back of the active tab) until `done`.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    // `done` is asked after the tick and the drain, so even a condition that already holds costs
    // one frame. One that never holds turns the call into a plain wait that keeps the engine
    // going, as in frames_until([] { return false; }, 300ms).
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      engine_tick(*engine_);
      for (auto& e : drain_engine_events(*engine_)) events_.push_back(std::move(e));
      if (engine_->active_tab) {
        // A failed read leaves frame_ as it was. frame_ having a value thus means that some
        // picture has arrived since the test began, not that this turn brought one.
        ReadBackFrame f;
        if (read_back_frame_into(*engine_, *engine_->active_tab, 800, 600, 1.0f, f)) frame_ = std::move(f);
      }
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Searches all events kept since the last clear; their order and number play no part.
  template <class T>
  bool saw(const std::function<bool(const T&)>& match) {
    for (auto& e : events_)
      if (auto* t = std::get_if<T>(&e); t && match(*t)) return true;
    return false;
  }
  // Only the exact title counts, and other titles the tab goes through on the way do no harm: the
  // form page may say clicked:1 before clicked:2.
  bool title_is(uint64_t tab, const std::string& title) {
    return frames_until([&] { return saw<TitleChanged>([&](auto& t) { return t.tab == tab && t.title == title; }); });
  }
  bool address_is(uint64_t tab, const std::string& address) {
    return frames_until(
        [&] { return saw<AddressChanged>([&](auto& a) { return a.tab == tab && a.address == address; }); });
  }
  // The tab is made active first because frames_until reads back the active tab only; otherwise
  // frame_ would not show this page. The parsed address is used unchecked, so it must be a valid
  // one.
  void open(uint64_t tab, const std::string& address) {
    set_active_tab(*engine_, tab);
    navigate_tab(*engine_, tab, *base::parse_url(address));
  }
  // Kills our Chromium and runs frames until the engine says it stopped;
  // how many times it said so.
  size_t stops_after_killing_chromium() {
    const pid_t chromium = testing::our_chromium();
    EXPECT_GT(chromium, 0);
    // The check for a positive pid matters: kill() with 0 signals the caller's own process group
    // and with -1 every process it may signal, the test runner included.
    if (chromium <= 0 || ::kill(chromium, SIGKILL) != 0) return 0;
    frames_until([&] { return saw<EngineStopped>([](auto&) { return true; }); }, 10s);
    // Keeps running after the first EngineStopped, so that a second one would have time to show up
    // in the count.
    frames_until([] { return false; }, 300ms);
    size_t stopped = 0;
    for (auto& e : events_) stopped += std::holds_alternative<EngineStopped>(e);
    return stopped;
  }

  // Members are destroyed in reverse order, so engine_ must stay below the profile and the server:
  // it then goes before the folder it works in and the server its pages come from.
  testing::TempDir profile_;
  HttpTestServer server_{site};
  EngineHandle engine_;
  std::vector<EngineEvent> events_;
  std::optional<ReadBackFrame> frame_;
};

TEST_F(EngineOnChromium, NavigateBackForwardReloadAndZoom) {
  const std::string a = server_.base_url() + "/a", b = server_.base_url() + "/b";
  open(1, a);
  ASSERT_TRUE(title_is(1, "Page A"));
  ASSERT_TRUE(frames_until([&] { return frame_.has_value(); })) << "the page is painted";
  // Otherwise the LoadingFinished of page A could satisfy the wait for page B below.
  events_.clear();
  navigate_tab(*engine_, 1, *base::parse_url(b));
  ASSERT_TRUE(title_is(1, "Page B"));
  ASSERT_TRUE(frames_until([&] { return saw<LoadingFinished>([](auto& f) { return f.tab == 1; }); }));
  frames_until([] { return false; }, 300ms);
  // Without this the LoadingFinished of page B would end the wait that follows go_back, and
  // go_forward would come too early.
  events_.clear();
  go_back(*engine_, 1);
  // The lambda runs only when the assertion fails. It lists the kinds of all events seen, then the
  // addresses among them, to show where the tab went instead.
  ASSERT_TRUE(address_is(1, a)) << [&] {
    std::string seen;
    for (auto& e : events_) seen += std::string(event_kind_name(e)) + " ";
    for (auto& e : events_)
      if (auto* x = std::get_if<AddressChanged>(&e)) seen += x->address + " ";
    return seen;
  }();
  // The history moves once the page has settled.
  ASSERT_TRUE(frames_until([&] { return saw<LoadingFinished>([](auto& f) { return f.tab == 1; }); }));
  frames_until([] { return false; }, 300ms);
  events_.clear();
  go_forward(*engine_, 1);
  ASSERT_TRUE(address_is(1, b));
  // The reload is judged by what reached the server, not by the engine's events, so a doubled
  // reload cannot hide behind a single title or address change.
  const auto requests_of_b = [&] {
    size_t n = 0;
    for (auto& r : server_.requests()) n += r.path == "/b";
    return n;
  };
  // Taken as a baseline instead of a fixed number, since going back and forward may or may not
  // have fetched /b again.
  const size_t before = requests_of_b();
  reload_tab(*engine_, 1);
  reload_tab(*engine_, 1);  // within 500 ms: one reload
  ASSERT_TRUE(frames_until([&] { return requests_of_b() > before; }));
  // Outlasts the 500 ms window, so a second reload that was merely put off would have reached the
  // server before the count is compared.
  frames_until([] { return false; }, 1s);
  EXPECT_EQ(requests_of_b(), before + 1);

  // The step is added to the factor: 1.0 + 0.5 = 1.5. Chromium itself keeps a logarithmic level,
  // with the factor being 1.2 to the power of the level, so 1.5 is stored as about 2.22. Hence
  // zoom_factor and the tolerance in the check.
  zoom_tab(*engine_, 1, 0.5f);
  auto& entry = engine_->browsers.at(1);
  // get_host returns a reference that the caller owns; adopt takes it over, so it is released
  // once, at the end of the scope.
  auto host = CefPtr<cef_browser_host_t>::adopt(entry.browser->get_host(entry.browser.get()));
  EXPECT_NEAR(zoom_factor(host->get_zoom_level(host.get())), 1.5, 1e-3);
}

TEST_F(EngineOnChromium, TypingAndClickingReachThePage) {
  open(2, server_.base_url() + "/form");
  ASSERT_TRUE(title_is(2, "form"));
  ASSERT_TRUE(frames_until([&] { return frame_.has_value(); }));
  // Kept outside the lambda because pump_engine_input takes it by reference: the focus won by the
  // first click must still be set when the text is pumped.
  bool focus = false;
  const PageArea area{0, 0, 800, 600};
  const LayerId layer{0, 1};
  auto pump = [&](std::vector<InputEvent> events) {
    WindowInput in;
    in.events = std::move(events);
    pump_engine_input(*engine_, 2, in, area, layer, focus);
  };
  // The point (20,20) lies in the text field, so this click gives the keyboard to the engine and
  // the caret to the field. Without it the text below would have no field to land in.
  pump({PointerButtonInput{20, 20, PointerButton::Primary, true},
        PointerButtonInput{20, 20, PointerButton::Primary, false}});
  EXPECT_TRUE(focus);
  // Focus moves inside the page's own process, so the click gets time to take effect before the
  // text is sent.
  frames_until([] { return false; }, 300ms);
  pump({TextInput{"Hi!"}});
  EXPECT_TRUE(title_is(2, "typed:Hi!"));
  // Both presses are at the same point within one pump, so they count as a pair. The box gets
  // event.detail 1 and then 2, and the title ends at clicked:2.
  pump({PointerButtonInput{50, 150, PointerButton::Primary, true},
        PointerButtonInput{50, 150, PointerButton::Primary, false},
        PointerButtonInput{50, 150, PointerButton::Primary, true},
        PointerButtonInput{50, 150, PointerButton::Primary, false}});
  EXPECT_TRUE(title_is(2, "clicked:2")) << "the second click of a pair is a double click";
}

TEST_F(EngineOnChromium, PrintsTheTabToAPdfFile) {
  open(3, server_.base_url() + "/a");
  ASSERT_TRUE(title_is(3, "Page A"));
  const std::string path = (profile_.path() / "page.pdf").string();
  // The return value does not tell how the printing went. That comes later, as a PdfSaved event
  // with the path and a success flag.
  ASSERT_TRUE(print_tab_to_pdf(*engine_, 3, path));
  // Waits for either outcome, so that a failed print is reported by the next check and not by
  // running into the time limit.
  ASSERT_TRUE(frames_until([&] { return saw<PdfSaved>([&](auto& p) { return p.path == path; }); }));
  EXPECT_TRUE(saw<PdfSaved>([&](auto& p) { return p.success; }));
  std::ifstream file(path, std::ios::binary);
  // Starts as four zero bytes, so a missing or shorter file cannot compare equal to the PDF
  // signature.
  std::string head(4, '\0');
  file.read(head.data(), 4);
  EXPECT_EQ(head, "%PDF");
}

TEST_F(EngineOnChromium, ADownloadIsHandedOverWithTheSitesCookies) {
  open(4, server_.base_url() + "/a");
  ASSERT_TRUE(title_is(4, "Page A"));
  const std::string file = server_.base_url() + "/file.bin";
  download_url_from_tab(*engine_, 4, file);
  ASSERT_TRUE(frames_until([&] { return saw<DownloadHandoff>([](auto&) { return true; }); }, 30s));
  // The wait above guarantees at least one handoff, so these checks do run. Should there be more
  // than one, each has to match.
  for (auto& e : events_) {
    auto* d = std::get_if<DownloadHandoff>(&e);
    if (!d) continue;
    EXPECT_EQ(d->tab, 4u);
    EXPECT_EQ(d->address, file);
    EXPECT_EQ(d->referrer, server_.base_url() + "/a");
    EXPECT_EQ(d->cookies, "session=s3cret") << "HTTP-only cookies come too";
    EXPECT_EQ(d->cookie_host, "127.0.0.1");
    EXPECT_EQ(d->user_agent, kEngineUserAgent);
  }
}

// A download a page starts is fetched again by the browser: with the
// cookies and the Referer Chromium itself would send for that request.
TEST_F(EngineOnChromium, APagesDownloadCarriesOnlyTheCookiesAndRefererChromiumWouldSend) {
  // Two sites on one loopback server: 127.0.0.1 and localhost.
  const std::string port = server_.base_url().substr(server_.base_url().rfind(':') + 1);
  // The file's address goes into the `to` parameter of /leave unescaped. That works because it
  // holds no & or #, which would cut the parameter short.
  const std::string other = "http://localhost:" + port, file = other + "/file.bin";
  // Puts the three cookies in the store for localhost before the first case. Both cases then ask
  // for the same file with the same cookies stored, and differ only in the site the request comes
  // from.
  open(6, other + "/cookies");
  ASSERT_TRUE(title_is(6, "cookies"));
  struct Case {
    std::string page;
    // In sorted order, as the comparison below sorts what was sent.
    std::string cookies;
    std::string referrer;
  };
  // The expected referrers follow Chromium's default policy, strict-origin-when-cross-origin. The
  // token in the query makes it plain when more than the origin reaches another site.
  const Case cases[] = {
      // The same site: every cookie, HTTP-only too, and the whole address.
      {other + "/leave?token=abc&to=" + file, "lax=2; plain=3; strict=1", other + "/leave?token=abc&to=" + file},
      // Another site: no SameSite=Strict or Lax cookie, and only the origin.
      {server_.base_url() + "/leave?token=abc&to=" + file, "", server_.base_url() + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // Otherwise the handoff of the case before would end this wait and be checked against the
    // wrong row.
    events_.clear();
    open(6, c.page);
    ASSERT_TRUE(frames_until([&] { return saw<DownloadHandoff>([](auto&) { return true; }); }, 10s));
    for (auto& e : events_) {
      auto* d = std::get_if<DownloadHandoff>(&e);
      if (!d) continue;
      EXPECT_EQ(d->address, file);
      std::vector<std::string> sent;
      // Splits at the semicolons, drops the leading blanks and sorts, so the order of the cookies
      // does not matter: "strict=1; lax=2; plain=3" becomes "lax=2; plain=3; strict=1". No cookies
      // and an empty list both end as an empty string.
      for (std::stringstream list(d->cookies.value_or("")); list.good();) {
        std::string one;
        std::getline(list, one, ';');
        if (!one.empty()) sent.push_back(one.substr(one.find_first_not_of(' ')));
      }
      std::ranges::sort(sent);
      std::string joined;
      for (auto& one : sent) joined += (joined.empty() ? "" : "; ") + one;
      EXPECT_EQ(joined, c.cookies);
      EXPECT_EQ(d->referrer, c.referrer);
    }
  }
}

TEST_F(EngineOnChromium, ADevToolsViewOpensForTheTabAndCloses) {
  open(5, server_.base_url() + "/a");
  ASSERT_TRUE(title_is(5, "Page A"));
  // The port is settled when the engine starts, yet the next check finds nobody listening on it:
  // the number alone does not mean that the target list is being served.
  ASSERT_NE(engine_->devtools_port, 0);
  EXPECT_FALSE(testing::loopback_listens(engine_->devtools_port)) << "no view, no target list";
  run_page_command(*engine_, 5, PageCommand::OpenDevTools);
  // The view counts as found as soon as the command is given, while its lookup may still be under
  // way. Its entry in browsers comes later, which is what the next wait is for.
  ASSERT_TRUE(find_devtools_browser(*engine_, 5));
  ASSERT_TRUE(frames_until([&] { return engine_->browsers.contains(devtools_key(5)); }, 30s));
  ReadBackFrame view;
  // The view is read back like a tab of its own, under the key derived from the tab's number.
  ASSERT_TRUE(frames_until([&] { return read_back_frame_into(*engine_, devtools_key(5), 800, 320, 1.0f, view); }, 30s))
      << "the front end paints";
  EXPECT_GT(view.width, 0u);
  run_page_command(*engine_, 5, PageCommand::CloseDevTools);
  // Closing shows here at once, while the entry in browsers is checked only after some more
  // frames.
  EXPECT_FALSE(find_devtools_browser(*engine_, 5));
  frames_until([] { return false; }, 500ms);
  EXPECT_FALSE(engine_->browsers.contains(devtools_key(5)));
  EXPECT_TRUE(frames_until([&] { return !testing::loopback_listens(engine_->devtools_port); }, 5s))
      << "the last view took the list with it";
}

// Past the few tabs shown last a background tab gives its picture back;
// shown again it shows its own page once Chromium paints it, never the page
// of the tab shown before it, and a tab still kept shows at once.
TEST_F(EngineOnChromium, AnOlderBackgroundTabShowsItsOwnPageAgainAndAKeptOneAtOnce) {
  const std::vector<std::string> colours = {"e53935", "1e88e5", "43a047", "fdd835", "8e24aa", "00acc1"};
  // One tab is in front, kKeptBackgroundPictures stay behind it with their pictures, and one more
  // is needed to fall out. Tab 1, shown longest ago, is that one.
  ASSERT_GE(colours.size(), kKeptBackgroundPictures + 2);
  const uint64_t tabs = kKeptBackgroundPictures + 2;
  auto colour_at = [](const ReadBackFrame& f, uint32_t x, uint32_t y) {
    // Rows follow each other at four bytes a pixel, red, green and blue first. In an 800 by 600
    // picture the middle (400,300) starts at byte (300 * 800 + 400) * 4 = 961600.
    const uint8_t* p = f.pixels.data() + (y * f.width + x) * 4;
    char text[7];
    std::snprintf(text, sizeof text, "%02x%02x%02x", p[0], p[1], p[2]);
    return std::string(text);
  };
  // Give or take a step of colour conversion.
  auto near = [](const std::string& a, const std::string& b) {
    // Compares two hex digits at a time, one channel each, and lets each differ by up to 6: e53935
    // and e43a30 differ by 1, 1 and 5 and still match.
    for (size_t i = 0; i < 6; i += 2)
      if (std::abs(std::stoi(a.substr(i, 2), nullptr, 16) - std::stoi(b.substr(i, 2), nullptr, 16)) > 6) return false;
    return true;
  };
  // Frames as the window runs them, each picture given back to its view:
  // its middle, and its top left corner, where nothing but the page may
  // show either.
  std::vector<std::string> seen, corners;
  // Unlike frames_until this records the colour of every picture on the way, not just the last, so
  // the checks below can tell whether a wrong page showed even for one frame. Reads that give no
  // picture are not recorded.
  auto frames_showing = [&](uint64_t tab, const std::string& colour, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      engine_tick(*engine_);
      drain_engine_events(*engine_);
      if (auto f = read_back_frame(*engine_, tab, 800, 600, 1.0f); f && f->width > 0) {
        seen.push_back(colour_at(*f, f->width / 2, f->height / 2));
        corners.push_back(colour_at(*f, 1, 1));
        if (near(seen.back(), colour)) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  // Each tab is painted before the next one opens, so all of them have had a picture and the order
  // in which they were last shown is certain.
  for (uint64_t t = 1; t <= tabs; ++t) {
    open(t, server_.base_url() + "/colour/" + colours[t - 1]);
    ASSERT_TRUE(frames_showing(t, colours[t - 1], 30s)) << "tab " << t;
  }
  auto holds_picture = [&](uint64_t t) {
    std::lock_guard lock(engine_->browsers.at(t).view->frame_mutex);
    // Asks for the capacity, not the size: a vector that was only cleared is empty but still holds
    // its memory.
    return engine_->browsers.at(t).view->frame.pixels.capacity() > 0;
  };
  EXPECT_FALSE(holds_picture(1));
  EXPECT_TRUE(holds_picture(tabs - 1));
  // A kept tab: its own picture in the first frame.
  set_active_tab(*engine_, tabs - 1);
  seen.clear();
  ASSERT_TRUE(frames_showing(tabs - 1, colours[tabs - 2], 10s));
  // Every picture before the matching one would be counted too, so 1 means that the very first
  // picture was already the right one.
  EXPECT_EQ(seen.size(), 1u) << "shown at once";
  // The oldest: nothing until Chromium paints it, then its own page, never
  // the tab before's (however late the window's drawing is on a loaded
  // machine).
  set_active_tab(*engine_, 1);
  seen.clear();
  corners.clear();
  ASSERT_TRUE(frames_showing(1, colours[0], 10s));
  // White is let through as the blank page before its first paint. None of the six colours is near
  // white or near another, so a picture left from a different tab would fail here.
  for (const std::string& c : seen) EXPECT_TRUE(near(c, colours[0]) || near(c, "ffffff")) << "tab 1 showed " << c;
  for (const std::string& c : corners)
    EXPECT_TRUE(near(c, colours[0]) || near(c, "ffffff")) << "tab 1's corner showed " << c;
}

TEST_F(EngineOnChromium, TheGamesPagePlaysAfterSpace) {
  set_active_tab(*engine_, 6);
  show_html_page(*engine_, 6);
  ASSERT_TRUE(title_is(6, "Kelvarin Games"));
  ASSERT_TRUE(frames_until([&] { return frame_.has_value(); }));
  bool focus = false;
  WindowInput click;
  click.events = {PointerButtonInput{400, 300, PointerButton::Primary, true},
                  PointerButtonInput{400, 300, PointerButton::Primary, false}};
  pump_engine_input(*engine_, 6, click, PageArea{0, 0, 800, 600}, LayerId{}, focus);
  // Playing, the ball moves: new frames keep coming with other pixels.
  frames_until([] { return false; }, 500ms);
  // A copy, because frame_ is replaced while frames run. Two changes in a row are asked for, since
  // a single one could be just the screen switching when play begins.
  const auto first = frame_->pixels;
  EXPECT_TRUE(frames_until([&] { return frame_->pixels != first; }, 10s));
  const auto second = frame_->pixels;
  EXPECT_TRUE(frames_until([&] { return frame_->pixels != second; }, 10s));
}

TEST_F(EngineOnChromium, ChromiumGoingStopsTheEngineOnceAndNothingWaits) {
  open(7, server_.base_url() + "/a");
  ASSERT_TRUE(title_is(7, "Page A"));
  EXPECT_EQ(stops_after_killing_chromium(), 1u);
  EXPECT_FALSE(saw<PageCrashed>([](auto&) { return true; })) << "the page did not crash: the engine went";
  // What the user does next answers at once instead of waiting on a dead pipe.
  const auto before = std::chrono::steady_clock::now();
  // Tab 8 is new and tab 7 had its page when Chromium died, so both a first navigation and a
  // reload are tried on the stopped engine.
  open(8, server_.base_url() + "/b");
  reload_tab(*engine_, 7);
  frames_until([] { return false; }, 200ms);
  // Reset inside the timed stretch, so that the engine's own shutdown is held to the three seconds
  // as well.
  engine_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

TEST_F(EngineOnChromium, ChromiumGoingWithNoBrowserOpenStillStopsTheEngine) {
  // No tab is ever opened here, so the stop has to be noticed without any page to report it.
  frames_until([] { return false; }, 300ms);
  EXPECT_EQ(stops_after_killing_chromium(), 1u);
}

TEST(EngineOnChromiumLog, TheStabilityLogSaysWhereFramesComeFrom) {
  if (!testing::choose_chromium_backend()) GTEST_SKIP() << "chromium is not installed";
  testing::TempDir profile;
  EngineStart start;
  start.profile_folder = profile.path();
  start.log = start_diagnostics(profile.path());
  auto started = start_engine(std::move(start));
  ASSERT_TRUE(started) << started.error();
  // The engine is ended before the log is read, so the text includes what it wrote up to its end.
  started->reset();
  std::ifstream file(profile.path() / "diagnostics" / "stability.log");
  std::stringstream text;
  text << file.rdbuf();
  const char* source = std::getenv("KELVARIN_FRAME_SOURCE");
  // The pointer is tested first because getenv returns null for an unset variable, and a
  // string_view must not be built from null.
  const bool cast = source && std::string_view(source) == "screencast";
  EXPECT_NE(text.str().find(cast ? "Frame source: the headless screencast (asked for)"
                                 : "Frame source: Chromium windows on the private display :"),
            std::string::npos)
      << text.str();
}

// A page's crash is the browser's to record: one line in its own stability
// log, and no crash dump (which would hold the addresses Chromium had open)
// anywhere in the profile, the engine's folder and home among it.
TEST(EngineOnChromiumLog, ACrashedPageIsLoggedAndLeavesNoCrashDump) {
  if (!testing::choose_chromium_backend()) GTEST_SKIP() << "chromium is not installed";
  HttpTestServer server{site};
  testing::TempDir profile;
  EngineStart start;
  start.profile_folder = profile.path();
  start.log = start_diagnostics(profile.path());
  auto started = start_engine(std::move(start));
  ASSERT_TRUE(started) << started.error();
  EngineHandle engine = std::move(*started);
  std::vector<EngineEvent> events;
  // The fixture's loop again without the read-back of pictures, as this test needs an engine whose
  // log goes to a folder.
  auto frames_until = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      engine_tick(*engine);
      for (auto& e : drain_engine_events(*engine)) events.push_back(std::move(e));
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  set_active_tab(*engine, 1);
  navigate_tab(*engine, 1, *base::parse_url(server.base_url() + "/a"));
  ASSERT_TRUE(frames_until([&] {
    return std::ranges::any_of(events, [](auto& e) {
      auto* t = std::get_if<TitleChanged>(&e);
      return t && t->title == "Page A";
    });
  }));
  auto entry = engine->browsers.find(1);
  ASSERT_NE(entry, engine->browsers.end());
  cef_browser_host_t* host = entry->second.browser->get_host(entry->second.browser.get());
  ASSERT_NE(host, nullptr);
  // Page.crash is a DevTools protocol method that brings down the page's renderer. Message id 0
  // lets CEF pick the number, and the call returns 0 when the message could not be submitted.
  CefText method = to_cef_text("Page.crash");
  EXPECT_NE(host->execute_dev_tools_method(host, 0, method.get(), nullptr), 0);
  // This reference is held as a raw pointer, so it has to be given back by hand, and before the
  // engine is reset below.
  host->base.release(&host->base);
  ASSERT_TRUE(frames_until(
      [&] { return std::ranges::any_of(events, [](auto& e) { return std::holds_alternative<PageCrashed>(e); }); }));
  engine.reset();

  std::ifstream file(profile.path() / "diagnostics" / "stability.log");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("Page crash (tab 1): status "), std::string::npos) << text.str();
  std::vector<std::string> dumps;
  for (auto it = std::filesystem::recursive_directory_iterator(profile.path());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    // Starts as zero bytes, so files under four bytes cannot match. MDMP is the signature of a
    // minidump and finds a dump under whatever name; a folder called Crash Reports counts even
    // when it is empty.
    std::string magic(4, '\0');
    if (it->is_regular_file()) std::ifstream(it->path(), std::ios::binary).read(magic.data(), 4);
    if (name.ends_with(".dmp") || magic == "MDMP" || (it->is_directory() && name == "Crash Reports"))
      dumps.push_back(it->path().string());
  }
  // dumps.front() is evaluated only when the check fails, and then the list has at least one
  // entry.
  EXPECT_TRUE(dumps.empty()) << dumps.front();
}

}  // namespace
}  // namespace kelvarin::engine
