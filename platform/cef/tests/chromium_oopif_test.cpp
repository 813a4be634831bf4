// Frames of another site run in renderers of their own: their requests,
// page-script reports, console messages and new windows must still reach
// the tab's handlers. The page is served on 127.0.0.1, its frames on a
// second loopback server addressed as localhost (and a.localhost for a
// frame inside that frame), so Chromium isolates each of them.
#include <algorithm>
#include <map>

#include "support/chromium_fixture.h"

namespace {

using namespace chromium_test;

cef_permission_handler_t permission;
cef_context_menu_handler_t menu;
std::map<uint64_t, cef_permission_prompt_callback_t*> prompts;  // UI thread
decltype(cef_resource_request_handler_t::on_before_resource_load) fixture_resource_load = nullptr;

// Only the type matters: the requests are what is checked.
TestResponse png() {
  return TestResponse{.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = "\x89PNG\r\n\x1a\n"};
}

void install_tables() {
  prompts.clear();
  permission = {};
  init_base(permission);
  permission.on_show_permission_prompt = [](cef_permission_handler_t*, cef_browser_t* b, uint64_t id,
                                            const cef_string_t* origin, uint32_t bits,
                                            cef_permission_prompt_callback_t* cb) {
    rec->add("prompt " + str(origin) + " " + std::to_string(bits));
    prompts[id] = cb;
    rel(b);
    return 1;
  };
  menu = {};
  init_base(menu);
  menu.on_before_context_menu = [](cef_context_menu_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                   cef_context_menu_params_t* p, cef_menu_model_t* m) {
    rec->add("menu " + std::to_string(p->get_xcoord(p)) + "," + std::to_string(p->get_ycoord(p)) +
             " main=" + std::to_string(f->is_main(f)) + " frame=" + take(p->get_frame_url(p)) +
             " link=" + take(p->get_link_url(p)));
    m->clear(m);
    rel(m);
    rel(p);
    rel(f);
    rel(b);
  };
  client.get_permission_handler = [](cef_client_t*) { return &permission; };
  client.get_context_menu_handler = [](cef_client_t*) { return &menu; };
  render.on_popup_size = [](cef_render_handler_t*, cef_browser_t* b, const cef_rect_t* r) {
    rec->add("popup_size " + std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x");
    rel(b);
  };
  // Every request the handler sees, with whether its frame is the main one.
  fixture_resource_load = resource.on_before_resource_load;
  resource.on_before_resource_load = [](cef_resource_request_handler_t* self, cef_browser_t* b, cef_frame_t* f,
                                        cef_request_t* r, cef_callback_t* cb) {
    rec->add("resource " + take(r->get_url(r)) + " main=" + std::to_string(f->is_main(f)));
    return fixture_resource_load(self, b, f, r, cb);
  };
  resource.on_resource_load_complete = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                          cef_request_t* r, cef_response_t* resp, cef_urlrequest_status_t status,
                                          int64_t) {
    rec->add("complete " + take(r->get_url(r)) + " " + std::to_string(status));
    rel(resp);
    rel(r);
    rel(f);
    rel(b);
  };
  // Loads of sub-frames too.
  load.on_load_end = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, int status) {
    rec->add((f->is_main(f) ? "load_end " : "frame_load_end ") +
             (f->is_main(f) ? std::to_string(status) : take(f->get_url(f)) + " " + std::to_string(status)));
    rel(f);
    rel(b);
  };
  life.on_before_popup = [](cef_life_span_handler_t*, cef_browser_t* b, cef_frame_t* f, int, const cef_string_t* url,
                            const cef_string_t*, cef_window_open_disposition_t, int gesture,
                            const cef_popup_features_t*, cef_window_info_t*, cef_client_t**, cef_browser_settings_t*,
                            cef_dictionary_value_t**, int*) {
    rec->add("popup " + str(url) + " gesture=" + std::to_string(gesture) +
             " main=" + std::to_string(f ? f->is_main(f) : -1));
    rel(f);
    rel(b);
    return 1;  // refused
  };
}

class ChromiumFrames : public ChromiumEngine {
 protected:
  void SetUp() override {
    ChromiumEngine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    install_tables();
  }
  void TearDown() override {
    for (auto& [id, cb] : prompts) rel(cb);
    prompts.clear();
    ChromiumEngine::TearDown();
  }
  void click(int x, int y, cef_mouse_button_type_t button) {
    cef_browser_host_t* h = browser_->get_host(browser_);
    cef_mouse_event_t at{x, y, 0};
    h->send_mouse_move_event(h, &at, 0);
    h->send_mouse_click_event(h, &at, button, 0, 1);
    h->send_mouse_click_event(h, &at, button, 1, 1);
    rel(h);
  }
  bool answer(const std::string& event, cef_permission_request_result_t result) {
    if (!rec->saw(event) || prompts.size() != 1) return false;
    auto* cb = prompts.begin()->second;
    prompts.clear();
    cb->cont(cb, result);
    rel(cb);
    return true;
  }
  // Waits for a console message ending in `text`.
  bool saw_console(const std::string& text) {
    return pump_until([&] {
      std::lock_guard lock(rec->mu);
      return std::any_of(rec->events.begin(), rec->events.end(),
                         [&](auto& e) { return e.rfind("console ", 0) == 0 && e.ends_with(text); });
    });
  }
  static std::string localhost(const HttpTestServer& s, const std::string& host = "localhost") {
    return "http://" + host + ":" + std::to_string(s.port());
  }
  static bool requested(const HttpTestServer& s, const std::string& path) {
    for (auto& r : s.requests())
      if (r.path == path) return true;
    return false;
  }
};

// The page embeds a frame of another site at (60, 40); that frame embeds one
// of a third site at (20, 30) of its own.
struct Sites {
  HttpTestServer frames{[](const TestRequest& r) {
    if (r.path == "/frame")
      return html(
          "<html><body style='margin:0;background:#00ff00'>"
          "<a href='/there' style='position:absolute;left:0;top:0;width:40px;height:20px;display:block'>x</a>"
          "<input id=field style='position:absolute;left:60px;top:0;width:80px;height:20px'>"
          "<img src='/ad.png'><img src='/ok.png'>"
          "<iframe id=inner style='position:absolute;left:20px;top:30px;width:150px;height:80px;border:0'></iframe>"
          "<script>inner.src = location.protocol + '//a.' + location.host + '/inner';"
          "console.log('frame says hello');</script></body></html>");
    if (r.path == "/inner")
      return html(
          "<html><body style='margin:0;background:#0000ff'><img src='/deep.png'>"
          "<select id=s style='position:absolute;left:10px;top:10px;width:100px;height:24px'>"
          "<option>one<option>two</select></body></html>");
    if (r.path == "/ask")
      return html(
          "<html><body><script>navigator.geolocation.getCurrentPosition(() => console.log('geo ok'),"
          " e => console.log('geo refused ' + e.code));</script></body></html>");
    if (r.path == "/opener") return html("<html><body><script>window.open('/opened')</script></body></html>");
    if (r.path.ends_with(".png")) return png();
    return html("<html><body>elsewhere</body></html>");
  }};
  // Set by the test while the page server's threads may read it.
  std::mutex path_mu;  // guards frame_path
  std::string frame_path = "/frame";
  void set_frame_path(std::string path) {
    std::lock_guard lock(path_mu);
    frame_path = std::move(path);
  }
  HttpTestServer page{[this](const TestRequest& r) {
    if (r.path == "/") {
      std::string path;
      {
        std::lock_guard lock(path_mu);
        path = frame_path;
      }
      std::string src = "http://localhost:" + std::to_string(frames.port()) + path;
      return html(
          "<html><body style='margin:0;background:#ff0000'>"
          "<iframe src='" +
          src +
          "' allow='geolocation' style='position:absolute;left:60px;top:40px;"
          "width:240px;height:150px;border:0'></iframe></body></html>");
    }
    return html("<html><body>page</body></html>");
  }};
};

TEST_F(ChromiumFrames, RequestsOfFramesOfOtherSitesPassTheResourceHandlerAsSubFrameRequests) {
  Sites sites;
  std::string frame_origin = localhost(sites.frames), inner_origin = localhost(sites.frames, "a.localhost");
  {
    std::lock_guard lock(rec->mu);
    rec->block_resource = "/ad.png";
  }
  ASSERT_NE(open(sites.page.base_url() + "/"), nullptr);
  // The page's own document is the main frame's; the frames' documents and
  // what they load, at both depths, are a sub-frame's.
  ASSERT_TRUE(wait_for("resource " + sites.page.base_url() + "/ main=1"));
  EXPECT_TRUE(wait_for("resource " + frame_origin + "/frame main=0"));
  EXPECT_TRUE(wait_for("resource " + frame_origin + "/ok.png main=0"));
  EXPECT_TRUE(wait_for("resource " + frame_origin + "/ad.png main=0"));
  EXPECT_TRUE(wait_for("resource " + inner_origin + "/inner main=0"));
  EXPECT_TRUE(wait_for("resource " + inner_origin + "/deep.png main=0"));
  ASSERT_TRUE(pump_until([&] { return requested(sites.frames, "/deep.png"); }));
  // Both frames' loads end as sub-frame loads.
  EXPECT_TRUE(wait_for("frame_load_end " + frame_origin + "/frame 200"));
  EXPECT_TRUE(wait_for("frame_load_end " + inner_origin + "/inner 200"));
  // The frames' requests carry the handler's header; the refused one never
  // reached the server; responses were shown to the handler.
  for (auto& r : sites.frames.requests()) {
    SCOPED_TRACE(r.path);
    EXPECT_NE(r.path, "/ad.png");
    EXPECT_EQ(r.header("x-kelvarin"), "seen");
  }
  EXPECT_TRUE(pump_until([&] {
    std::lock_guard lock(rec->mu);
    return std::count(rec->responses.begin(), rec->responses.end(), frame_origin + "/ok.png image/png") == 1;
  }));
  EXPECT_FALSE(requested(sites.frames, "/ad.png"));
  // Their loads end through the same handler: done, or cancelled when refused.
  EXPECT_TRUE(wait_for("complete " + inner_origin + "/deep.png " + std::to_string(UR_SUCCESS)));
  EXPECT_TRUE(wait_for("complete " + frame_origin + "/ad.png " + std::to_string(UR_CANCELED)));
}

TEST_F(ChromiumFrames, PageScriptsRunInFramesOfOtherSitesAndReportInViewCoordinates) {
  Sites sites;
  std::string frame_origin = localhost(sites.frames);
  ASSERT_NE(open(sites.page.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  // The frame's console reaches the tab.
  EXPECT_TRUE(saw_console("frame says hello"));
  // Wait until the inner frame painted (blue at its place in the view).
  ASSERT_TRUE(wait_colour(60 + 20 + 130, 40 + 30 + 60, {0, 0, 255}));
  // A right click on the frame's link: the view's point, the frame's facts.
  click(70, 50, MBT_RIGHT);
  EXPECT_TRUE(wait_for("menu 70,50 main=0 frame=" + frame_origin + "/frame link=" + frame_origin + "/there"));
  // A field of the frame that has focus makes it the focused frame, and
  // script runs in that frame's own document.
  click(60 + 100, 40 + 10, MBT_LEFT);
  cef_frame_t* focused = nullptr;
  EXPECT_TRUE(pump_until([&] {
    rel(focused);
    focused = browser_->get_focused_frame(browser_);
    return take(focused->get_url(focused)) == frame_origin + "/frame";
  }));
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->is_main(focused), 0);
  auto code = kelvarin::cef::u16("console.log('runs in ' + location.host)");
  cef_string_t cs = kelvarin::cef::borrow(code);
  focused->execute_java_script(focused, &cs, nullptr, 0);
  rel(focused);
  EXPECT_TRUE(saw_console("runs in localhost:" + std::to_string(sites.frames.port())));
  // The drop-down list two frames down is placed where it shows in the view:
  // page offset (60, 40), inner frame (20, 30), list below the field at (10, 34).
  click(60 + 20 + 50, 40 + 30 + 20, MBT_LEFT);
  EXPECT_TRUE(wait_for("popup_size 90,104 100x"));
}

TEST_F(ChromiumFrames, PermissionRequestsOfAFrameOfAnotherSiteNameItsOriginAndGetTheAnswer) {
  Sites sites;
  sites.set_frame_path("/ask");
  std::string frame_origin = localhost(sites.frames);
  ASSERT_NE(open(sites.page.base_url() + "/"), nullptr);
  ASSERT_TRUE(pump_until([&] {
    return answer("prompt " + frame_origin + " " + std::to_string(CEF_PERMISSION_TYPE_GEOLOCATION),
                  CEF_PERMISSION_RESULT_DENY);
  }));
  // The refusal reached the frame's own call.
  EXPECT_TRUE(saw_console("geo refused 1"));
}

TEST_F(ChromiumFrames, WindowsAFrameOfAnotherSiteOpensAreDecidedByTheBrowser) {
  Sites sites;
  sites.set_frame_path("/opener");
  std::string frame_origin = localhost(sites.frames);
  ASSERT_NE(open(sites.page.base_url() + "/"), nullptr);
  EXPECT_TRUE(wait_for("popup " + frame_origin + "/opened gesture=0 main=0"));
  // Refused: nothing of the window reached the network.
  ASSERT_TRUE(wait_for("load_end"));
  run_script("setTimeout(() => document.title = 'later', 300)");
  ASSERT_TRUE(wait_for("title later"));
  EXPECT_FALSE(requested(sites.frames, "/opened"));
}

}  // namespace
