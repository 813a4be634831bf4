// The window's handling of page events against the real Chromium back end
// and pages on loopback: a site question answered and remembered, popups
// with and without a gesture, DevTools laid out beside the page, and a page
// that cannot speak for the site it navigates to. One Chromium per test;
// the tests run one at a time under the "chromium" lock.
#include <gtest/gtest.h>

#include <thread>

#include "../app_test_support.h"
#include "frame/frame_steps.h"
#include "kelvarin/base/url.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/engine/input.h"
#include "kelvarin/shield/verdict.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/testing/chromium.h"
#include "kelvarin/testing/http_server.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using kelvarin::testing::HttpTestServer;
using kelvarin::testing::TestRequest;
using kelvarin::testing::TestResponse;
using testing_support::TestProfile;
using testing_support::TestWindow;

TestResponse html(std::string body) {
  return TestResponse{
      .status = 200, .headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = std::move(body)};
}

TestResponse site(const TestRequest& r) {
  if (r.path == "/where")
    return html(
        "<title>asking</title><script>navigator.geolocation.getCurrentPosition("
        "function(){document.title='geo:granted'},"
        "function(e){document.title='geo:error:'+e.code})</script>");
  if (r.path == "/opener")
    return html(
        "<title>opener</title><body style='margin:0'>"
        "<button id=b style='position:absolute;left:0;top:0;width:300px;height:200px' "
        "onmousedown=\"document.title='opener pressed'\" "
        "onclick=\"window.open('/popup','pop','popup,width=420,height=320')\">open</button></body>");
  if (r.path == "/pushy")
    return html("<title>pushy</title><script>window.open('/popup','pop2','popup,width=420,height=320')</script>");
  if (r.path == "/popup") return html("<title>Popup page</title><p>popup</p>");
  if (r.path == "/asks")
    return html(
        "<title>asking</title><script>setTimeout(function(){"
        "var name=prompt('Your name?','Ada');document.title='name:'+name;"
        "document.title+=confirm('Keep it?')?':kept':':dropped';alert('Done');document.title+=':done'},50)</script>");
  if (r.path == "/plain") return html("<title>Plain</title><body style='background:#0c8'>plain</body>");
  if (r.path == "/forger") {
    // Learns the agent's whole prefix (document token included) from its
    // first report, then floods forged reports while it navigates away to
    // the address in its query, and once more as it is unloaded. An agent
    // that came in before the page's script (it then writes through the
    // console's own function) leaves it nothing to learn: it loads again.
    return html(
        "<title>forger</title><script>(function(){"
        "var to=decodeURIComponent(location.search.slice(4)),real=console.debug,prefix=null;"
        "function forge(){real.call(console,prefix+'sec{\"miner\":true,\"title\":\"x\"}');"
        "real.call(console,prefix+'save{\"u\":\"victim\",\"p\":\"stolen\"}');"
        "real.call(console,prefix+'form{\"has\":true}');}"
        "console.debug=function(m){"
        "if(prefix===null&&typeof m==='string'&&m.indexOf('__kelvarin_pw__')===0){"
        "var first=m.indexOf(':');prefix=m.slice(0,m.indexOf(':',first+1)+1);"
        "setTimeout(function(){forge();setInterval(forge,1);"
        "addEventListener('pagehide',function(){for(var i=0;i<100;i++)forge();});"
        "location.href=to;},0);}"
        "return real.apply(console,arguments);};"
        "addEventListener('load',function(){setTimeout(function(){if(prefix===null)location.reload();},2000);});"
        "})()</script><p>forger</p>");
  }
  return TestResponse{.status = 404, .body = "none"};
}

class WindowOnChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kelvarin::testing::choose_chromium_backend()) GTEST_SKIP() << "chromium is not installed";
    open_window();
    ASSERT_TRUE(app_->engine) << app_->profile.status.value_or("");
  }
  // A window of the test's profile on its own Chromium.
  void open_window() {
    AppServices services = testing_support::offline_services();
    app_ = create_app(profile_.open(), StartOptions{}, window_.context(), services);
    window_.frames_until_engine(*app_);
  }
  void TearDown() override { app_.reset(); }

  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      window_.frame(*app_);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::uint64_t open(const std::string& path) {
    dispatch_command(*app_, command::OpenInNewTab{server_.base_url() + path});
    return app_->profile.tabs.active;
  }
  const core::Tab& tab(std::uint64_t id) {
    for (const core::Tab& t : app_->profile.tabs.tabs)
      if (t.id == id) return t;
    throw std::runtime_error("no tab");
  }
  bool title_is(std::uint64_t id, const std::string& title) {
    return frames_until([&] { return tab(id).title == title; });
  }
  void click(std::uint64_t key, float x, float y) {
    engine::WindowInput in;
    in.events = {engine::PointerButtonInput{x, y, engine::PointerButton::Primary, true},
                 engine::PointerButtonInput{x, y, engine::PointerButton::Primary, false}};
    bool focus = false;
    engine::pump_engine_input(*app_->engine, key, in, engine::PageArea{0, 0, 800, 600}, engine::LayerId{}, focus);
  }

  HttpTestServer server_{site};
  TestProfile profile_;
  TestWindow window_;
  std::unique_ptr<BrowserApp> app_;
};

TEST_F(WindowOnChromium, ALocationQuestionIsAskedAndTheAnswerRemembered) {
  const std::uint64_t id = open("/where");
  ASSERT_TRUE(frames_until([&] { return app_->ui.prompts.permission_view.has_value(); })) << tab(id).title;
  const ui::PermissionView prompt = *app_->ui.prompts.permission_view;
  EXPECT_EQ(prompt.kinds, std::vector<std::uint8_t>{2});
  EXPECT_EQ(prompt.site, server_.base_url());
  EXPECT_EQ(prompt.pending, 1u);

  dispatch_command(*app_, command::AnswerPermissionRequest{prompt.request_id, false, true});
  EXPECT_TRUE(title_is(id, "geo:error:1")) << tab(id).title;
  EXPECT_EQ(core::site_permission(app_->profile.settings, prompt.site, core::PermissionKind::Location),
            core::StoredPermission::Blocked);

  // A new window of the profile (a new Chromium, which knows nothing of the
  // answer) decides the next question by the remembered choice.
  core::save_settings(app_->profile);
  app_.reset();
  open_window();
  ASSERT_TRUE(app_->engine);
  const std::uint64_t again = open("/where");
  EXPECT_TRUE(title_is(again, "geo:error:1")) << tab(again).title;
  EXPECT_FALSE(app_->ui.prompts.permission_view);
  EXPECT_NE(app_->window.notice.find("(you chose to remember this; change it in Site info)"), std::string::npos)
      << app_->window.notice;
}

// The page waits for the user's answers, which reach it as given.
TEST_F(WindowOnChromium, APagesDialogsAreAnsweredByTheUser) {
  const std::uint64_t id = open("/asks");
  auto dialog = [&](std::uint8_t kind) {
    EXPECT_TRUE(frames_until([&] {
      return app_->ui.prompts.page_dialog_view && app_->ui.prompts.page_dialog_view->kind == kind;
    })) << tab(id).title;
    return app_->ui.prompts.page_dialog_view.value_or(ui::PageDialogView{});
  };
  const ui::PageDialogView name = dialog(2);
  EXPECT_EQ(name.message, "Your name?");
  EXPECT_EQ(name.default_text, "Ada");
  EXPECT_EQ(name.site, server_.base_url());
  // Held, not answered for the user.
  frames_until([&] { return false; }, 300ms);
  EXPECT_EQ(tab(id).title, "asking");
  // Chromium holds the page's title changes while its next dialog is up, so
  // the answers are read from the title once the last one is given.
  dispatch_command(*app_, command::AnswerPageDialog{name.request_id, true, "Grace", false});
  const ui::PageDialogView keep = dialog(1);
  dispatch_command(*app_, command::AnswerPageDialog{keep.request_id, false, "", false});
  const ui::PageDialogView done = dialog(0);
  EXPECT_EQ(done.message, "Done");
  dispatch_command(*app_, command::AnswerPageDialog{done.request_id, true, "", false});
  EXPECT_TRUE(title_is(id, "name:Grace:dropped:done")) << tab(id).title;
  EXPECT_FALSE(app_->ui.prompts.page_dialog_view);
}

TEST_F(WindowOnChromium, APopupOpenedWithAGestureGetsItsWindowAndOneWithoutIsBlocked) {
  const std::uint64_t pushy = open("/pushy");
  ASSERT_TRUE(frames_until([&] { return !app_->page.blocked_popups.empty(); })) << tab(pushy).title;
  EXPECT_EQ(app_->page.blocked_popups[0].tab, pushy);
  EXPECT_TRUE(app_->page.popup_windows.empty());
  ASSERT_TRUE(frames_until([&] { return app_->ui.prompts.blocked_popup_view.has_value(); }));
  EXPECT_EQ(app_->ui.prompts.blocked_popup_view->address, server_.base_url() + "/popup");

  const std::uint64_t opener = open("/opener");
  ASSERT_TRUE(title_is(opener, "opener"));
  ASSERT_TRUE(frames_until([&] { return app_->window.page_textures.contains(opener); }));
  // A click the page never saw (a busy machine may still be laying it out)
  // is clicked again; one it saw must bring the popup.
  for (int attempt = 0; attempt < 3 && tab(opener).title != "opener pressed"; ++attempt) {
    click(opener, 100, 100);
    frames_until([&] { return tab(opener).title == "opener pressed"; }, 10s);
  }
  ASSERT_EQ(tab(opener).title, "opener pressed") << "the page never saw the click";
  ASSERT_TRUE(frames_until([&] { return !app_->page.popup_windows.empty(); })) << app_->page.blocked_popups.size();
  const PopupWindow& w = app_->page.popup_windows[0];
  EXPECT_TRUE(w.key & engine::kPopupWindowBit);
  EXPECT_EQ(w.width, 420);
  EXPECT_EQ(w.height, 320);
  EXPECT_TRUE(app_->engine->browsers.contains(w.key));
  EXPECT_TRUE(frames_until(
      [&] { return !app_->page.popup_windows.empty() && app_->page.popup_windows[0].title == "Popup page"; }));
  EXPECT_TRUE(frames_until([&] { return app_->page.popup_windows[0].texture.has_value(); }));
  // Closing its window removes its browser.
  const std::uint64_t key = app_->page.popup_windows[0].key;
  close_popup_windows(*app_, {key});
  EXPECT_TRUE(app_->page.popup_windows.empty());
  EXPECT_FALSE(app_->engine->browsers.contains(key));
}

TEST_F(WindowOnChromium, DevToolsIsLaidOutBesideThePage) {
  const std::uint64_t id = open("/plain");
  ASSERT_TRUE(title_is(id, "Plain"));
  ASSERT_TRUE(frames_until([&] { return app_->window.page_textures.contains(id); }));
  const std::int32_t whole = app_->engine->browsers.at(id).applied_width;
  dispatch_command(*app_, command::PageCommand{static_cast<std::int32_t>(engine::PageCommand::OpenDevTools)});
  app_->window.devtools_dock = 2;  // docked on the right
  const std::uint64_t dev = engine::devtools_key(id);
  ASSERT_TRUE(frames_until([&] { return app_->window.devtools_texture.has_value(); }, 60s));
  ASSERT_TRUE(app_->engine->browsers.contains(dev));
  ASSERT_TRUE(frames_until([&] {
    return app_->engine->browsers.at(id).applied_width + app_->engine->browsers.at(dev).applied_width <= whole + 2 &&
           app_->engine->browsers.at(dev).applied_width >= 320;
  }));
  const std::int32_t page = app_->engine->browsers.at(id).applied_width;
  const std::int32_t tools = app_->engine->browsers.at(dev).applied_width;
  EXPECT_NEAR(tools, std::max(0.42 * whole, 320.0), 2) << page << " + " << tools << " of " << whole;
  EXPECT_NEAR(page + tools, whole, 2);

  // Closing DevTools gives the page the whole area again.
  dispatch_command(*app_, command::PageCommand{static_cast<std::int32_t>(engine::PageCommand::CloseDevTools)});
  ASSERT_TRUE(frames_until([&] { return !app_->window.devtools_texture.has_value(); }));
  EXPECT_TRUE(frames_until([&] { return app_->engine->browsers.at(id).applied_width == whole; }));
}

// A page that floods forged reports with its agent's own prefix while it
// navigates away: whatever reaches the window before the next site
// commits speaks for the page being left, never for the next site.
TEST_F(WindowOnChromium, APageBeingLeftNeverSpeaksForTheNextSite) {
  // The next site answers late, so the page being left goes on sending.
  HttpTestServer victim{[](const TestRequest& r) {
    TestResponse page = html("<title>Victim " + r.query + "</title><p>victim</p>");
    page.delay_ms = 150;
    return page;
  }};
  const std::string victim_site = victim.base_url();
  const std::uint64_t id = open("/plain");
  ASSERT_TRUE(title_is(id, "Plain"));
  const std::uint64_t flagged_before = shield::shield_counters().risky_pages_flagged.load();
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    app_->page.save_offer.reset();
    const std::string next = victim_site + "/victim?" + std::to_string(run);
    dispatch_command(*app_, command::Navigate{server_.base_url() + "/forger?to=" +
                                              base::percent_encode(next, base::PercentEncodeSet::Component)});
    // Frames far apart, as on a busy machine: one frame takes the last
    // reports and the commit of the next site together.
    const std::string shown = "Victim " + std::to_string(run);
    ASSERT_TRUE(frames_until([&] {
      std::this_thread::sleep_for(100ms);
      return tab(id).title == shown;
    })) << tab(id).title
        << " " << tab(id).address << ", the next site was asked " << victim.requests().size() << " times";
    EXPECT_EQ(tab(id).address, next);
    EXPECT_FALSE(app_->page.warnings.contains(id)) << app_->page.warnings.at(id).text;
    EXPECT_NE(app_->page.save_offer ? app_->page.save_offer->site : std::string(), victim_site);
    EXPECT_NE(app_->page.password_forms.contains(id) ? app_->page.password_forms.at(id) : std::string(), victim_site);
    // Shown over the victim's page in the window as well.
    window_.frame(*app_);
    EXPECT_FALSE(app_->ui.content_warnings.contains(id));
    // The next run starts from a page that has finished loading.
    ASSERT_TRUE(frames_until([&] {
      const LoadProgress& p = app_->navigation.load_progress[id];
      return p.committed && p.finished && *p.finished >= *p.committed;
    }));
  }
  // The forgeries were heard, each while the forger's own page was shown.
  EXPECT_GT(shield::shield_counters().risky_pages_flagged.load(), flagged_before);
}

}  // namespace
}  // namespace kelvarin::app
