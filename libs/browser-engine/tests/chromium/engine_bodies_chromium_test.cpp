// The engine's callback bodies on the real Chromium: what a person meets
// when a site is dangerous, unreachable or untrusted, when a page carries an
// ad frame or a miner, opens windows, or is the offline game. Pages are
// served on loopback; each test runs one Chromium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kelvarin/base/url.h"
#include "kelvarin/engine/bounce_game.h"
#include "kelvarin/engine/cef_binding.h"
#include "kelvarin/engine/handlers.h"
#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/engine/page_scripts.h"
#include "kelvarin/engine/page_text.h"
#include "kelvarin/engine/records.h"
#include "kelvarin/filters/filter_list.h"
#include "kelvarin/filters/request_matching.h"
#include "kelvarin/shield/threat_lists.h"
#include "kelvarin/testing/chromium.h"
#include "kelvarin/testing/http_server.h"

namespace kelvarin::engine {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::TestRequest;
using testing::TestResponse;

TestResponse html(std::string body) {
  return TestResponse{
      .status = 200, .headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = std::move(body)};
}

class BodiesOnChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kelvarin::testing::choose_chromium_backend()) GTEST_SKIP() << "chromium is not installed";
    char tmpl[] = "/tmp/kelvarin-engine-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    shared = std::make_shared<EngineShared>();
    shared->repaint = [](std::chrono::nanoseconds) {};
    shared->log = start_diagnostics(std::nullopt);
    {
      std::lock_guard lock(shared->cosmetic_mutex);
      shared->cosmetic_filters = true;
    }
    EngineSettings settings;
    settings.external_message_pump = 1;
    settings.windowless_rendering_enabled = 1;
    settings.cache_path = dir_ + "/engine";
    settings.user_agent = "Kelvarin engine test";
    auto app = new_engine_app(EngineAppData{{}, shared, 0});
    ASSERT_EQ(initialize_cef(nullptr, &settings, app.get(), nullptr), 1);
    started_ = true;
    ASSERT_TRUE(pump_until([&] { return shared->context_ready.load(); }, 15s));
  }

  void TearDown() override {
    if (browser_) {
      auto host = CefPtr<cef_browser_host_t>::adopt(browser_->get_host(browser_.get()));
      host->close_browser(host.get(), 1);
      pump_until([&] { return view->closed.load(); }, 5s);
      browser_.reset();
    }
    if (started_) cef_shutdown();
    shield::threat_lists().replace({}, {}, {}, 0);
    filters::clear_filter_engine();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      cef_do_message_loop_work();
      run_pending_pages();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // What the engine tick does with generated pages: each is loaded into its
  // tab's main frame, marked as the page the tab may show.
  void run_pending_pages() {
    std::vector<std::pair<uint64_t, std::string>> pages;
    {
      std::lock_guard lock(shared->deferred_mutex);
      pages.swap(shared->deferred_loads);
    }
    for (auto& [tab, address] : pages) {
      if (!browser_ || tab != view->tab_id) continue;
      {
        std::lock_guard lock(view->pending_mutex);
        view->pending_address = address;
      }
      auto frame = CefPtr<cef_frame_t>::adopt(browser_->get_main_frame(browser_.get()));
      CefText url = to_cef_text(address);
      frame->load_url(frame.get(), url.get());
      ++generated_loads;
    }
  }

  // `generated`: one of the browser's own data: pages, which the tab may show.
  void open(const std::string& url, bool generated = false) {
    view = std::make_shared<PageView>(1);
    // The tab's address before its first commit, as the engine gives a new
    // page browser: requests of the first document can come before the
    // address change does, and a page with no address is nobody's site.
    if (auto parsed = base::parse_url(url)) view->address = *parsed;
    if (generated) {
      std::lock_guard lock(view->pending_mutex);
      view->pending_address = url;
    }
    {
      std::lock_guard lock(view->geometry_mutex);
      view->view_width = 640;
      view->view_height = 480;
    }
    auto client = new_page_client(shared, view);
    WindowInfo info = windowless_window_info();
    BrowserSettings settings = windowless_browser_settings();
    auto [created, browser] = create_browser_sync(&info, client.get(), url, &settings, nullptr, nullptr);
    ASSERT_TRUE(created);
    browser_ = std::move(browser);
  }

  std::vector<EngineEvent> events;  // every event so far, in order
  template <class E>
  const E* find_event(const std::function<bool(const E&)>& match = {}) {
    {
      std::lock_guard lock(shared->events_mutex);
      for (auto& e : shared->events) events.push_back(std::move(e));
      shared->events.clear();
    }
    for (auto& e : events)
      if (auto* p = std::get_if<E>(&e); p && (!match || match(*p))) return p;
    return nullptr;
  }
  template <class E>
  bool wait_event(const std::function<bool(const E&)>& match = {}, std::chrono::milliseconds limit = 20s) {
    return pump_until([&] { return find_event<E>(match) != nullptr; }, limit);
  }

  // The newest frame's colour at (x, y) as RGB.
  std::array<int, 3> rgb_at(int x, int y) {
    std::lock_guard lock(view->frame_mutex);
    const ViewFrame& f = view->frame;
    if (x >= f.width || y >= f.height) return {-1, -1, -1};
    const size_t i = (size_t(y) * f.width + x) * 4;
    return {f.pixels[i + 2], f.pixels[i + 1], f.pixels[i]};
  }
  bool wait_colour(int x, int y, std::array<int, 3> want, std::chrono::milliseconds limit = 20s) {
    return pump_until(
        [&] {
          auto got = rgb_at(x, y);
          for (size_t i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 12) return false;
          return true;
        },
        limit);
  }

  void click(int x, int y) {
    auto host = CefPtr<cef_browser_host_t>::adopt(browser_->get_host(browser_.get()));
    cef_mouse_event_t m{x, y, 0};
    host->send_mouse_move_event(host.get(), &m, 0);
    host->send_mouse_click_event(host.get(), &m, MBT_LEFT, 0, 1);
    host->send_mouse_click_event(host.get(), &m, MBT_LEFT, 1, 1);
  }

  std::shared_ptr<EngineShared> shared;
  std::shared_ptr<PageView> view;
  CefPtr<cef_browser_t> browser_;
  int generated_loads = 0;
  std::string dir_;
  bool started_ = false;
};

TEST_F(BodiesOnChromium, ListedSiteShowsTheBlockedPageAndIsNeverAsked) {
  HttpTestServer site([](const TestRequest&) { return html("<body style='background:#00ff00'>evil</body>"); });
  const std::string evil = site.base_url() + "/evil";
  shield::TextSet links{evil};
  shield::threat_lists().replace({}, std::move(links), {}, 1);
  open("about:blank");
  pump_until([] { return false; }, 300ms);
  {
    auto frame = CefPtr<cef_frame_t>::adopt(browser_->get_main_frame(browser_.get()));
    CefText url = to_cef_text(evil);
    frame->load_url(frame.get(), url.get());
  }
  ASSERT_TRUE(wait_event<BlockNotice>());
  ASSERT_TRUE(wait_event<TitleChanged>([](const TitleChanged& t) { return t.title == "Dangerous site blocked"; }));
  EXPECT_EQ(generated_loads, 1);
  EXPECT_TRUE(site.requests().empty()) << "nothing from the site was loaded";
}

TEST_F(BodiesOnChromium, RefusedConnectionAndUntrustedCertificateShowTheirPages) {
  const uint16_t closed = testing::free_loopback_port();
  open("http://127.0.0.1:" + std::to_string(closed) + "/");
  ASSERT_TRUE(
      wait_event<TitleChanged>([](const TitleChanged& t) { return t.title == "This site can\u2019t be reached"; }));
  // The error page keeps the failed address as the tab's own.
  {
    std::lock_guard lock(view->address_mutex);
    ASSERT_TRUE(view->address);
    EXPECT_EQ(view->address->port_number(), closed);
  }

  HttpTestServer tls([](const TestRequest&) { return html("<title>secret</title>hello"); }, /*tls=*/true);
  auto frame = CefPtr<cef_frame_t>::adopt(browser_->get_main_frame(browser_.get()));
  CefText url = to_cef_text(tls.base_url() + "/");
  frame->load_url(frame.get(), url.get());
  ASSERT_TRUE(
      wait_event<TitleChanged>([](const TitleChanged& t) { return t.title == "Your connection is not private"; }));
  EXPECT_FALSE(find_event<TitleChanged>([](const TitleChanged& t) { return t.title == "secret"; }));
}

TEST_F(BodiesOnChromium, AdFrameBlockedByAFilterNeverReachesItsServer) {
  HttpTestServer ads([](const TestRequest&) { return html("<body>ad</body>"); });
  HttpTestServer site([&](const TestRequest&) {
    return html("<body><iframe src='" + ads.base_url() +
                "/banner-ad-frame.html'></iframe>"
                "<img src='" +
                ads.base_url() + "/ok.png'></body>");
  });
  filters::FilterEngine engine;
  filters::parse_filter_list(engine, "/banner-ad-frame.\n");
  filters::install_filter_engine(std::move(engine));
  open(site.base_url() + "/");
  ASSERT_TRUE(wait_event<RequestBlocked>([](const RequestBlocked& b) { return b.reason == "ad filter list"; }));
  // The image is a request Chromium holds back while the document loads
  // (on a loaded machine for tens of seconds); the page's load ends only
  // once it and the blocked frame are done, so by then the server has
  // seen every request it is going to see.
  ASSERT_TRUE(wait_event<LoadingFinished>({}, 120s));
  EXPECT_FALSE(ads.requests().empty());
  for (const auto& r : ads.requests()) EXPECT_NE(r.path, "/banner-ad-frame.html");
}

TEST_F(BodiesOnChromium, PageAgentReportsAMinerToTheShield) {
  page_flags().warn_pages = true;
  HttpTestServer site([](const TestRequest& r) {
    if (r.path == "/lib/coinhive.min.js") return TestResponse{.status = 200, .body = "var x=1;"};
    return html("<title>Free stuff</title><script src='/lib/coinhive.min.js'></script><p>hello</p>");
  });
  open(site.base_url() + "/");
  ASSERT_TRUE(wait_event<PageDangerFound>({}, 20s));
  EXPECT_EQ(find_event<PageDangerFound>()->level, shield::WarningLevel::Danger);
}

TEST_F(BodiesOnChromium, WindowsOpenOnlyWithAGesture) {
  HttpTestServer site([](const TestRequest& r) {
    if (r.path == "/other") return html("other");
    return html(
        "<body style='margin:0'><button id=b style='width:300px;height:200px' "
        "onclick=\"window.open('/other?click')\">open</button>"
        "<script>window.open('/other?load')</script></body>");
  });
  open(site.base_url() + "/");
  ASSERT_TRUE(wait_event<PopupBlocked>([](const PopupBlocked& p) { return p.address.ends_with("/other?load"); }));
  EXPECT_FALSE(find_event<NewTabRequested>());
  pump_until([] { return false; }, 300ms);
  click(100, 100);
  ASSERT_TRUE(
      wait_event<NewTabRequested>([](const NewTabRequested& n) { return n.address.ends_with("/other?click"); }));
}

TEST_F(BodiesOnChromium, TheOfflineGamePaintsAndStartsOnSpace) {
  const std::string page =
      "<!doctype html><body style='margin:0'><canvas id='game' style='width:420px;height:560px'>"
      "</canvas><script>" +
      std::string(bounce_game_script()) + "</script></body>";
  open(data_url_page(page), /*generated=*/true);
  // The start screen's button is the brand's violet left of its label. A
  // solid platform has the same gradient and may lie still under one point
  // for as long as the ring bounces in place, so two points of the button,
  // 26 px apart, are looked at: platforms are 12 px tall and 50 apart.
  auto violet = [&](int x, int y) {
    auto c = rgb_at(x, y);
    return c[0] > 100 && c[2] > 100 && c[1] < 90;
  };
  auto button_shows = [&] { return violet(145, 360) && violet(145, 386); };
  ASSERT_TRUE(pump_until(button_shows)) << "the Start button is drawn";
  auto host = CefPtr<cef_browser_host_t>::adopt(browser_->get_host(browser_.get()));
  cef_key_event_t key{};
  key.size = sizeof key;
  key.type = KEYEVENT_RAWKEYDOWN;
  key.windows_key_code = 32;
  key.character = key.unmodified_character = ' ';
  host->send_key_event(host.get(), &key);
  key.type = KEYEVENT_CHAR;
  host->send_key_event(host.get(), &key);
  key.type = KEYEVENT_KEYUP;
  host->send_key_event(host.get(), &key);
  // Playing: the veil and its button are gone.
  EXPECT_TRUE(pump_until([&] { return !button_shows(); }));
}

// DevTools builds a pane's tab strip inside the pane's shadow root. The
// "Welcome" overlay belongs over the pane's content, not squeezed into the
// strip's header, which a closest() that stopped at the root picked.
TEST_F(BodiesOnChromium, TheDevToolsWelcomeCoversThePaneNotItsHeader) {
  const std::string page =
      "<!doctype html><body style='margin:0'><div id='pane' class='tabbed-pane' "
      "style='display:block;width:600px;height:400px'></div><script>" +
      std::string(devtools_styling_source()) +
      "</script><script>"
      "const shadow = document.getElementById('pane').attachShadow({mode: 'open'});"
      "shadow.innerHTML = \"<div class='tabbed-pane-shadow'><div class='tabbed-pane-header' "
      "style='height:27px;position:relative'><div role='tablist' style='height:27px'><div role='tab' "
      "class='tabbed-pane-header-tab'>Elements</div></div></div><div class='tabbed-pane-content'></div></div>\";"
      "setInterval(() => {"
      "  const o = shadow.querySelector('.kelvarin-welcome') || document.querySelector('.kelvarin-welcome');"
      "  if (!o) return;"
      "  const inHeader = shadow.querySelector('.tabbed-pane-header').contains(o);"
      "  document.title = (inHeader ? 'in-header:' : 'in-pane:') + Math.round(o.getBoundingClientRect().height);"
      "}, 100);</script></body>";
  open(data_url_page(page), /*generated=*/true);
  ASSERT_TRUE(wait_event<TitleChanged>([](const TitleChanged& t) { return t.title.starts_with("in-"); }));
  const TitleChanged* shown =
      find_event<TitleChanged>([](const TitleChanged& t) { return t.title.starts_with("in-"); });
  EXPECT_EQ(shown->title, "in-pane:373");
}

}  // namespace
}  // namespace kelvarin::engine
