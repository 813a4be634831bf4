// What the Chromium back end learns through its page script rather than the
// protocol: permission prompts, the context menu, what lies under the
// pointer, drop-down lists, IME composition and the clipboard.
#include <SDL.h>

#include <future>
#include <map>
#include <optional>

#include "chromium_clipboard.h"
#include "support/chromium_fixture.h"

namespace {

using namespace chromium_test;

cef_permission_handler_t permission;
cef_context_menu_handler_t menu;

// Callbacks the test answers itself; UI thread.
std::map<uint64_t, cef_permission_prompt_callback_t*> prompts;
cef_media_access_callback_t* media = nullptr;
cef_run_context_menu_callback_t* run_menu = nullptr;
bool clear_menu = true;
// The fixture's paint of the view; pop-up paints are kept apart.
decltype(cef_render_handler_t::on_paint) view_paint = nullptr;
std::vector<uint8_t> popup_pixels;  // UI thread
int popup_w = 0;

void build_shim_tables() {
  prompts.clear();
  media = nullptr;
  run_menu = nullptr;
  clear_menu = true;
  permission = {};
  init_base(permission);
  permission.on_show_permission_prompt = [](cef_permission_handler_t*, cef_browser_t* b, uint64_t id,
                                            const cef_string_t* origin, uint32_t bits,
                                            cef_permission_prompt_callback_t* cb) {
    rec->add("prompt " + std::to_string(id) + " " + str(origin) + " " + std::to_string(bits));
    prompts[id] = cb;
    rel(b);
    return 1;
  };
  permission.on_request_media_access_permission = [](cef_permission_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                                     const cef_string_t* origin, uint32_t bits,
                                                     cef_media_access_callback_t* cb) {
    rec->add("media " + str(origin) + " " + std::to_string(bits));
    media = cb;
    rel(f);
    rel(b);
    return 1;
  };
  permission.on_dismiss_permission_prompt = [](cef_permission_handler_t*, cef_browser_t* b, uint64_t id,
                                               cef_permission_request_result_t r) {
    rec->add("dismiss " + std::to_string(id) + " " + std::to_string(r));
    rel(b);
  };
  menu = {};
  init_base(menu);
  menu.on_before_context_menu = [](cef_context_menu_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                   cef_context_menu_params_t* p, cef_menu_model_t* m) {
    rec->add("menu " + std::to_string(p->get_xcoord(p)) + "," + std::to_string(p->get_ycoord(p)) +
             " link=" + take(p->get_link_url(p)) + " editable=" + std::to_string(p->is_editable(p)) +
             " main=" + std::to_string(f->is_main(f)) + " frame=" + take(p->get_frame_url(p)) +
             " page=" + take(p->get_page_url(p)) + " selection=" + take(p->get_selection_text(p)) +
             " items=" + std::to_string(m->get_count(m)));
    if (clear_menu) m->clear(m);
    rel(m);
    rel(p);
    rel(f);
    rel(b);
  };
  menu.run_context_menu = [](cef_context_menu_handler_t*, cef_browser_t* b, cef_frame_t* f,
                             cef_context_menu_params_t* p, cef_menu_model_t* m, cef_run_context_menu_callback_t* cb) {
    rec->add("run_menu " + std::to_string(m->get_count(m)));
    run_menu = cb;
    rel(m);
    rel(p);
    rel(f);
    rel(b);
    return 1;
  };
  menu.on_context_menu_command = [](cef_context_menu_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                    cef_context_menu_params_t* p, int id, cef_event_flags_t) {
    rec->add("menu_command " + std::to_string(id));
    rel(p);
    rel(f);
    rel(b);
    return 0;  // the default action
  };
  menu.on_context_menu_dismissed = [](cef_context_menu_handler_t*, cef_browser_t* b, cef_frame_t* f) {
    rec->add("menu_dismissed");
    rel(f);
    rel(b);
  };
  client.get_permission_handler = [](cef_client_t*) { return &permission; };
  client.get_context_menu_handler = [](cef_client_t*) { return &menu; };

  display.on_cursor_change = [](cef_display_handler_t*, cef_browser_t* b, cef_cursor_handle_t, cef_cursor_type_t type,
                                const cef_cursor_info_t*) {
    rec->add("cursor " + std::to_string(type));
    rel(b);
    return 0;
  };
  display.on_tooltip = [](cef_display_handler_t*, cef_browser_t* b, cef_string_t* text) {
    rec->add("tooltip " + str(text));
    rel(b);
    return 0;
  };
  display.on_status_message = [](cef_display_handler_t*, cef_browser_t* b, const cef_string_t* text) {
    rec->add("status " + str(text));
    rel(b);
  };
  display.on_fullscreen_mode_change = [](cef_display_handler_t*, cef_browser_t* b, int on) {
    rec->add("fullscreen " + std::to_string(on));
    rel(b);
  };
  display.on_loading_progress_change = [](cef_display_handler_t*, cef_browser_t* b, double progress) {
    rec->add("progress " + std::to_string(static_cast<int>(progress * 100)));
    rel(b);
  };
  view_paint = render.on_paint;
  popup_pixels.clear();
  render.on_paint = [](cef_render_handler_t* self, cef_browser_t* b, cef_paint_element_type_t type, size_t n,
                       const cef_rect_t* dirty, const void* buffer, int w, int h) {
    if (type == PET_VIEW) return view_paint(self, b, type, n, dirty, buffer, w, h);
    rec->add("popup_paint " + std::to_string(w) + "x" + std::to_string(h));
    auto* p = static_cast<const uint8_t*>(buffer);
    popup_pixels.assign(p, p + static_cast<size_t>(w) * h * 4);
    popup_w = w;
    rel(b);
  };
  render.on_popup_show = [](cef_render_handler_t*, cef_browser_t* b, int show) {
    rec->add("popup_show " + std::to_string(show));
    rel(b);
  };
  render.on_popup_size = [](cef_render_handler_t*, cef_browser_t* b, const cef_rect_t* r) {
    rec->add("popup_size " + std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
             std::to_string(r->height));
    rel(b);
  };
}

class ChromiumShims : public ChromiumEngine {
 protected:
  void SetUp() override {
    ChromiumEngine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    build_shim_tables();
  }
  void TearDown() override {
    for (auto& [id, cb] : prompts) rel(cb);
    prompts.clear();
    rel(media);
    media = nullptr;
    rel(run_menu);
    run_menu = nullptr;
    ChromiumEngine::TearDown();
  }

  cef_browser_host_t* host() { return browser_->get_host(browser_); }

  void click(int x, int y, cef_mouse_button_type_t button) {
    cef_browser_host_t* h = host();
    cef_mouse_event_t at{x, y, 0};
    h->send_mouse_move_event(h, &at, 0);
    h->send_mouse_click_event(h, &at, button, 0, 1);
    h->send_mouse_click_event(h, &at, button, 1, 1);
    rel(h);
  }
  void move(int x, int y) {
    cef_browser_host_t* h = host();
    cef_mouse_event_t at{x, y, 0};
    h->send_mouse_move_event(h, &at, 0);
    rel(h);
  }
  // The waiting prompt whose event ends in `tail`, answered.
  bool answer(const std::string& tail, cef_permission_request_result_t result) {
    cef_permission_prompt_callback_t* cb = nullptr;
    {
      std::lock_guard lock(rec->mu);
      for (auto& [id, waiting] : prompts) {
        std::string head = "prompt " + std::to_string(id) + " ";
        for (auto& e : rec->events)
          if (e.rfind(head, 0) == 0 && e.ends_with(tail)) cb = waiting;
        if (cb) {
          prompts.erase(id);
          break;
        }
      }
    }
    if (!cb) return false;
    cb->cont(cb, result);
    rel(cb);
    return true;
  }
  bool saw_exact(const std::string& event) {
    std::lock_guard lock(rec->mu);
    return std::find(rec->events.begin(), rec->events.end(), event) != rec->events.end();
  }
  bool wait_exact(const std::string& event) {
    return pump_until([&] { return saw_exact(event); });
  }
};

TEST_F(ChromiumShims, PagePermissionRequestsAreAskedAndTheAnswerDecidesThePagesCall) {
  HttpTestServer server([](const TestRequest&) { return html("<html><body>asks</body></html>"); });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  std::string origin = server.base_url();
  struct Case {
    const char* call;  // a promise of the page's outcome
    uint32_t bits;
    cef_permission_request_result_t answer;
    const char* outcome;
  };
  const Case cases[] = {
      {"Notification.requestPermission()", CEF_PERMISSION_TYPE_NOTIFICATIONS, CEF_PERMISSION_RESULT_ACCEPT, "granted"},
      {"new Promise(r => navigator.geolocation.getCurrentPosition(() => r('pos'), e => r('code' + e.code),"
       " {timeout: 500}))",
       CEF_PERMISSION_TYPE_GEOLOCATION, CEF_PERMISSION_RESULT_DENY, "code1"},
      {"IdleDetector.requestPermission()", CEF_PERMISSION_TYPE_IDLE_DETECTION, CEF_PERMISSION_RESULT_ACCEPT, "granted"},
      {"navigator.clipboard.readText().then(() => 'read', e => e.name)", CEF_PERMISSION_TYPE_CLIPBOARD,
       CEF_PERMISSION_RESULT_DENY, "NotAllowedError"},
      {"getScreenDetails().then(d => 'screens' + d.screens.length, e => e.name)", CEF_PERMISSION_TYPE_WINDOW_MANAGEMENT,
       CEF_PERMISSION_RESULT_ACCEPT, "screens1"},
      {"queryLocalFonts().then(() => 'fonts', e => e.name)", CEF_PERMISSION_TYPE_LOCAL_FONTS,
       CEF_PERMISSION_RESULT_DENY, "NotAllowedError"},
      {"navigator.storage.persist().then(p => 'persist' + p)", CEF_PERMISSION_TYPE_DISK_QUOTA,
       CEF_PERMISSION_RESULT_ACCEPT, "persisttrue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    run_script(std::string("Promise.resolve(") + c.call + ").then(v => document.title = 'got:' + v)");
    // Asked with the page's origin and the request's bits.
    ASSERT_TRUE(pump_until([&] { return answer(" " + origin + " " + std::to_string(c.bits), c.answer); }));
    EXPECT_TRUE(wait_exact(std::string("title got:") + c.outcome)) << rec->title;
  }
  // An answer stands for the session: the same request is not asked again.
  size_t asked = prompts.size();
  int before = 0;
  {
    std::lock_guard lock(rec->mu);
    for (auto& e : rec->events) before += e.rfind("prompt ", 0) == 0;
  }
  run_script("Notification.requestPermission().then(v => document.title = 'again:' + v)");
  EXPECT_TRUE(wait_for("title again:granted"));
  int after = 0;
  {
    std::lock_guard lock(rec->mu);
    for (auto& e : rec->events) after += e.rfind("prompt ", 0) == 0;
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(prompts.size(), asked);
  // The page's call goes on without a gesture: an answer is not input.
  run_script(
      "Notification.requestPermission().then(() => document.title = 'active:' + "
      "navigator.userActivation.isActive)");
  EXPECT_TRUE(wait_for("title active:false"));

  // The answer lasted for that page load only: the next document of the
  // same site finds no grant in Chromium and is asked again.
  auto loads = [] {
    std::lock_guard lock(rec->mu);
    return std::count_if(rec->events.begin(), rec->events.end(), [](auto& e) { return e.rfind("load_end", 0) == 0; });
  };
  auto loaded = loads();
  load_url(origin + "/?again");
  ASSERT_TRUE(pump_until([&] { return loads() > loaded; }));
  run_script("document.title = 'state:' + Notification.permission");
  EXPECT_TRUE(wait_exact("title state:default")) << rec->title;
  run_script("Notification.requestPermission().then(v => document.title = 'reloaded:' + v)");
  ASSERT_TRUE(pump_until([&] { return prompts.size() > asked; }));
  ASSERT_TRUE(
      answer(" " + origin + " " + std::to_string(CEF_PERMISSION_TYPE_NOTIFICATIONS), CEF_PERMISSION_RESULT_DENY));
  EXPECT_TRUE(wait_exact("title reloaded:denied")) << rec->title;
}

// A private window's pages run in a context of their own: the answers are
// set there, or the page's call would wait on a grant made elsewhere.
class ChromiumShimsInPrivate : public ChromiumShims {
 protected:
  ChromiumShimsInPrivate() { private_window_ = true; }
};

TEST_F(ChromiumShimsInPrivate, TheAnswerDecidesAPrivatePagesCall) {
  HttpTestServer server([](const TestRequest&) { return html("<html><body>asks</body></html>"); });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  const std::string origin = server.base_url();
  struct Case {
    const char* call;
    uint32_t bits;
    cef_permission_request_result_t answer;
    const char* outcome;
  };
  const Case cases[] = {
      {"Notification.requestPermission()", CEF_PERMISSION_TYPE_NOTIFICATIONS, CEF_PERMISSION_RESULT_ACCEPT, "granted"},
      {"getScreenDetails().then(d => 'screens' + d.screens.length, e => e.name)", CEF_PERMISSION_TYPE_WINDOW_MANAGEMENT,
       CEF_PERMISSION_RESULT_ACCEPT, "screens1"},
      {"new Promise(r => navigator.geolocation.getCurrentPosition(() => r('pos'), e => r('code' + e.code),"
       " {timeout: 500}))",
       CEF_PERMISSION_TYPE_GEOLOCATION, CEF_PERMISSION_RESULT_DENY, "code1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    run_script(std::string("Promise.resolve(") + c.call + ").then(v => document.title = 'got:' + v)");
    ASSERT_TRUE(pump_until([&] { return answer(" " + origin + " " + std::to_string(c.bits), c.answer); }));
    EXPECT_TRUE(wait_exact(std::string("title got:") + c.outcome)) << rec->title;
  }
}

TEST_F(ChromiumShims, OnlyRealInputGivesThePageAGesture) {
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><body style='margin:0'><div style='position:absolute;left:0;top:0;width:200px;height:200px' "
        "onclick=\"document.title = 'click:' + navigator.userActivation.isActive\"></div></body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  // What the browser runs in the page, and a timer the page sets after it,
  // find no user activation to open windows with.
  run_script("document.title = 'script:' + navigator.userActivation.isActive");
  EXPECT_TRUE(wait_exact("title script:false")) << rec->title;
  run_script("setTimeout(() => document.title = 'timer:' + navigator.userActivation.isActive, 50)");
  EXPECT_TRUE(wait_exact("title timer:false")) << rec->title;
  // A real click does.
  ASSERT_TRUE(pump_until([&] {
    click(20, 20, MBT_LEFT);
    return pump_until([&] { return saw_exact("title click:true"); }, std::chrono::milliseconds(700));
  }));
}

// Chromium's fake camera and microphone stand in for devices.
class ChromiumShimsWithDevices : public ChromiumShims {
 protected:
  void SetUp() override {
    extra_switches = {"use-fake-device-for-media-stream"};
    ChromiumShims::SetUp();
  }
  void TearDown() override {
    ChromiumShims::TearDown();
    extra_switches.clear();
  }
};

TEST_F(ChromiumShimsWithDevices, MediaRequestsGoToMediaAccessAndPromptsOfAPageThatWentAwayAreDismissed) {
  HttpTestServer server([](const TestRequest& r) { return html("<html><body>" + r.path + "</body></html>"); });
  ASSERT_NE(open(server.base_url() + "/one"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  // Camera and microphone: granted, the page gets both tracks.
  run_script(
      "navigator.mediaDevices.getUserMedia({audio: true, video: true})"
      ".then(s => 'tracks' + s.getTracks().length, e => e.name).then(v => document.title = 'media:' + v)");
  ASSERT_TRUE(wait_for("media " + server.base_url() + " 3"));
  ASSERT_NE(media, nullptr);
  media->cont(media, 3);
  rel(media);
  media = nullptr;
  EXPECT_TRUE(wait_for("title media:tracks2"));
  // Asked again for the camera alone, and refused: the page is refused.
  run_script(
      "navigator.mediaDevices.getUserMedia({video: true})"
      ".then(s => 'tracks' + s.getTracks().length, e => e.name).then(v => document.title = 'camera:' + v)");
  ASSERT_TRUE(wait_for("media " + server.base_url() + " 2"));
  media->cancel(media);
  rel(media);
  media = nullptr;
  EXPECT_TRUE(wait_for("title camera:NotAllowedError"));
  // Screen capture asks for desktop video; cancelled, the page is refused.
  run_script(
      "navigator.mediaDevices.getDisplayMedia({video: true})"
      ".then(() => 'stream', e => e.name).then(v => document.title = 'display:' + v)");
  ASSERT_TRUE(
      wait_for("media " + server.base_url() + " " + std::to_string(CEF_MEDIA_PERMISSION_DESKTOP_VIDEO_CAPTURE)));
  media->cancel(media);
  rel(media);
  media = nullptr;
  EXPECT_TRUE(wait_for("title display:NotAllowedError"));

  // A prompt left open when the page goes away ends with a dismissal.
  run_script("Notification.requestPermission()");
  ASSERT_TRUE(pump_until([] { return !prompts.empty(); }));
  uint64_t first = prompts.begin()->first;
  load_url(server.base_url() + "/two");
  EXPECT_TRUE(wait_for("dismiss " + std::to_string(first) + " " + std::to_string(CEF_PERMISSION_RESULT_DISMISS)));
  ASSERT_TRUE(wait_for("load_end"));
  // Answering it late changes nothing; the new page is still asked itself.
  prompts.begin()->second->cont(prompts.begin()->second, CEF_PERMISSION_RESULT_ACCEPT);
  run_script("Notification.requestPermission().then(v => document.title = 'late:' + v)");
  ASSERT_TRUE(pump_until([&] { return prompts.size() == 2; }));
  uint64_t second = prompts.rbegin()->first;
  EXPECT_NE(second, first);
  // Closing the tab dismisses what is still open.
  cef_browser_host_t* h = host();
  h->close_browser(h, 1);
  rel(h);
  EXPECT_TRUE(wait_for("closed"));
  EXPECT_TRUE(rec->saw("dismiss " + std::to_string(second) + " "));
  EXPECT_LT(rec->index_of("dismiss " + std::to_string(second) + " "), rec->index_of("closed"));
  EXPECT_FALSE(rec->saw("title late:"));
}

TEST_F(ChromiumShims, RightClicksReachTheMenuHandlerWithTheFactsAndViewCoordinatesOfThePoint) {
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/inner")
      return html(
          "<html><body style='margin:0'><a href='/deep' style='display:block;height:60px'>in</a></body></html>");
    return html(
        "<html><body style='margin:0'>"
        "<a href='/target' style='position:absolute;left:0;top:0;width:100px;height:40px;display:block'>link</a>"
        "<input id=box value='hello' style='position:absolute;left:0;top:50px;width:100px;height:30px'>"
        "<iframe src='/inner' style='position:absolute;left:150px;top:20px;width:150px;height:100px;"
        "border:7px solid black'></iframe></body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  std::string base = server.base_url();
  struct Case {
    int x, y;
    std::string want;
  };
  const Case cases[] = {
      {20, 15, "menu 20,15 link=" + base + "/target editable=0 main=1 frame=" + base + "/ page=" + base + "/"},
      {30, 60, "menu 30,60 link= editable=1 main=1"},
      // Inside the frame: still the view's point, and the frame's own facts.
      {200, 50, "menu 200,50 link=" + base + "/deep editable=0 main=0 frame=" + base + "/inner page=" + base + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    click(c.x, c.y, MBT_RIGHT);
    EXPECT_TRUE(wait_for(c.want));
  }
  // The model emptied by the handler shows nothing; one left as it is runs,
  // and the command chosen there acts on the page.
  EXPECT_FALSE(rec->saw("run_menu"));
  clear_menu = false;
  click(30, 60, MBT_RIGHT);
  ASSERT_TRUE(wait_for("run_menu 7"));
  ASSERT_NE(run_menu, nullptr);
  run_menu->cont(run_menu, MENU_ID_SELECT_ALL, EVENTFLAG_NONE);
  rel(run_menu);
  run_menu = nullptr;
  EXPECT_TRUE(wait_for("menu_command " + std::to_string(MENU_ID_SELECT_ALL)));
  EXPECT_TRUE(wait_for("menu_dismissed"));
  // The command runs as a key event, after which the page is read again and again.
  EXPECT_TRUE(pump_until([&] {
    run_script("document.title = 'sel:' + box.selectionStart + '-' + box.selectionEnd");
    return pump_until([] { return rec->title == "sel:0-5"; }, 1s);
  }));
  // A page that handles the menu itself gets no browser menu.
  run_script("addEventListener('contextmenu', e => e.preventDefault()); document.title = 'own'");
  ASSERT_TRUE(wait_for("title own"));
  {
    std::lock_guard lock(rec->mu);
    rec->events.clear();
  }
  click(20, 15, MBT_RIGHT);
  run_script("setTimeout(() => document.title = 'after', 200)");
  ASSERT_TRUE(wait_for("title after"));
  EXPECT_FALSE(rec->saw("menu "));
}

// A page that replaces the built-ins the page scripts could use (here
// JSON.stringify, to say whatever it likes in every report) reaches no
// handler with its words: reports come from a world of ours, a permission
// prompt names the asking frame's own origin, and the page's clipboard
// writes reach the system clipboard only after the user's own input.
TEST_F(ChromiumShims, ForgedPageReportsReachNoHandler) {
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><body style='margin:0'><div title='tip a' "
        "style='position:absolute;left:0;width:160px;height:200px'></div>"
        "<div title='tip b' style='position:absolute;left:160px;width:160px;height:200px'></div><script>"
        "const real = JSON.stringify; window.forged = '';"
        "JSON.stringify = function (o) { return window.forged || real.apply(JSON, arguments); };"
        "</script></body></html>");
  });
  kelvarin::cef::write_clipboard_text("before");
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  const std::string origin = server.base_url();
  struct Case {
    const char* forged;  // what JSON.stringify answers
    const char* call;    // what the page does then (the pointer moves as well)
    const char* never;   // an event that must not come
  };
  const Case cases[] = {
      {R"({"kind":"clipboard","text":"attacker text"})", "", ""},
      {R"({"kind":"title","title":"forged title"})", "", "title forged title"},
      {R"({"kind":"fullscreen","on":true})", "", "fullscreen 1"},
      {R"({"kind":"hover","cursor":"wait","tip":"forged tip"})", "", "tooltip forged tip"},
      {R"({"kind":"permission","type":"notifications","id":1,"origin":"https://attacker.example",)"
       R"("top":"https://attacker.example"})",
       "Notification.requestPermission()", "prompt 1 https://attacker.example"},
      // The page's own write without a click: Chromium may allow it, the
      // system clipboard does not take it.
      {"", "navigator.clipboard.writeText('attacker text').catch(() => 0)", ""},
  };
  int step = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forged);
    // The pointer moves to the other half: a tooltip is reported anew.
    auto tips = [] {
      std::lock_guard lock(rec->mu);
      return std::count_if(rec->events.begin(), rec->events.end(),
                           [](auto& e) { return e == "tooltip tip a" || e == "tooltip tip b"; });
    };
    auto before = tips();
    run_script(std::string("window.forged = '") + c.forged + "';" + c.call);
    move(step % 2 ? 40 : 240, 100);
    EXPECT_TRUE(pump_until([&] { return tips() > before; }));
    run_script("window.forged = ''; document.title = 'step " + std::to_string(++step) + "'");
    ASSERT_TRUE(wait_exact("title step " + std::to_string(step)));
    if (*c.never) { EXPECT_FALSE(rec->saw(c.never)); }
    EXPECT_EQ(kelvarin::cef::read_clipboard_text(), "before");
  }
  // The permission prompt came, naming the page's own origin.
  EXPECT_TRUE(pump_until([&] {
    return answer(" " + origin + " " + std::to_string(CEF_PERMISSION_TYPE_NOTIFICATIONS), CEF_PERMISSION_RESULT_DENY);
  }));
  // The page's write in answer to the user's click goes through.
  run_script(
      "document.onmousedown = () => navigator.clipboard.writeText('page text')"
      ".then(() => document.title = 'written', e => document.title = 'refused ' + e.name)");
  ASSERT_TRUE(pump_until([&] {
    click(100, 100, MBT_LEFT);
    return pump_until([&] { return rec->saw("title written"); }, std::chrono::milliseconds(700));
  }));
  EXPECT_TRUE(pump_until([] { return kelvarin::cef::read_clipboard_text() == "page text"; }));
}

TEST_F(ChromiumShims, PointerFullScreenAndProgressReachTheDisplayHandler) {
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><body style='margin:0'>"
        "<div title='hello tip' style='position:absolute;left:0;top:0;width:100px;height:50px;cursor:pointer'></div>"
        "<a href='/next' style='position:absolute;left:0;top:80px;width:100px;height:30px;display:block'>go</a>"
        "<p style='position:absolute;left:150px;top:0;margin:0;font-size:30px'>words</p>"
        "<div style='position:absolute;left:150px;top:80px;width:80px;height:50px;cursor:move'></div>"
        "<div style='position:absolute;left:0;top:150px;width:100px;height:40px' "
        "onclick='document.body.requestFullscreen()'></div>"
        "</body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  EXPECT_TRUE(wait_for("progress 100"));
  {
    // Progress grows within the load and ends complete.
    std::lock_guard lock(rec->mu);
    int last = -1;
    for (auto& e : rec->events)
      if (e.rfind("progress ", 0) == 0) {
        int p = std::stoi(e.substr(9));
        if (p == 10) last = -1;  // a new load
        EXPECT_GT(p, last) << e;
        last = p;
      }
  }
  struct Case {
    int x, y;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {50, 25, {"cursor " + std::to_string(CT_HAND), "tooltip hello tip"}},
      {50, 95, {"status " + server.base_url() + "/next", "tooltip "}},
      {-1, -1, {"status "}},  // the pointer left the view
      {160, 20, {"cursor " + std::to_string(CT_IBEAM), "status "}},
      {180, 100, {"cursor " + std::to_string(CT_MOVE)}},
  };
  for (const auto& c : cases) {
    cef_browser_host_t* h = host();
    cef_mouse_event_t at{c.x, c.y, 0};
    h->send_mouse_move_event(h, &at, c.x < 0 ? 1 : 0);
    rel(h);
    for (auto& w : c.want) EXPECT_TRUE(wait_exact(w)) << w;
  }
  // Full screen needs the user's own click; a script of the browser's is none.
  ASSERT_TRUE(pump_until([&] {
    click(20, 170, MBT_LEFT);
    return pump_until([&] { return rec->saw("fullscreen 1"); }, std::chrono::milliseconds(700));
  }));
  run_script("document.exitFullscreen()");
  EXPECT_TRUE(wait_for("fullscreen 0"));
}

TEST_F(ChromiumShims, DropDownListsOpenInThePageAndReportTheirPlace) {
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><body style='margin:0;background:#ff0000'>"
        "<select id=s style='position:absolute;left:10px;top:10px;width:120px;height:24px;font-size:14px'>"
        "<option>one<option>two<option>three</select>"
        "<script>s.addEventListener('change', () => document.title = 'chose:' + s.value);</script>"
        "</body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  // A person clicks the list once the page shows.
  ASSERT_TRUE(wait_colour(250, 150, {255, 0, 0}));
  click(50, 20, MBT_LEFT);
  ASSERT_TRUE(wait_for("popup_show 1"));
  ASSERT_TRUE(wait_for("popup_size 10,34 120x"));
  int height = 0;
  {
    std::lock_guard lock(rec->mu);
    for (auto& e : rec->events)
      if (e.rfind("popup_size ", 0) == 0) height = std::stoi(e.substr(e.find('x') + 1));
  }
  ASSERT_GT(height, 30);
  // The list is drawn in the page itself, over the red background: the
  // chosen row highlighted at the top, a plain row at the bottom.
  EXPECT_TRUE(pump_until([&] {
    auto chosen = rec->rgb_at(60, 40), plain = rec->rgb_at(60, 34 + height - 4);
    return chosen[0] < 100 && chosen[2] > 180 && plain[0] > 200 && plain[1] > 200 && plain[2] > 200;
  }));
  // Its pictures come as pop-up paints of its size, cut from the view.
  EXPECT_TRUE(wait_for("popup_paint 120x" + std::to_string(height)));
  EXPECT_TRUE(pump_until([&] {
    if (popup_pixels.size() < static_cast<size_t>(popup_w) * 10 * 4) return false;
    const uint8_t* p = popup_pixels.data() + (static_cast<size_t>(6) * popup_w + 50) * 4;  // BGRA
    return p[2] < 100 && p[0] > 180;
  }));
  // The second row, a little below the first.
  int row = height / 3;
  click(60, 34 + row + row / 2, MBT_LEFT);
  EXPECT_TRUE(wait_for("title chose:two"));
  EXPECT_TRUE(wait_for("popup_show 0"));
  // From the keyboard: Alt+Down opens it, arrows move, Enter chooses.
  {
    std::lock_guard lock(rec->mu);
    rec->events.clear();
  }
  cef_browser_host_t* h = host();
  auto key = [&](int vk, uint32_t mods) {
    cef_key_event_t e{};
    e.size = sizeof e;
    e.windows_key_code = vk;
    e.modifiers = mods;
    e.type = KEYEVENT_RAWKEYDOWN;
    h->send_key_event(h, &e);
    e.type = KEYEVENT_KEYUP;
    h->send_key_event(h, &e);
  };
  key(40, EVENTFLAG_ALT_DOWN);
  EXPECT_TRUE(wait_for("popup_show 1"));
  key(40, 0);
  key(13, 0);
  EXPECT_TRUE(wait_for("title chose:three"));
  EXPECT_TRUE(wait_for("popup_show 0"));
  rel(h);
}

TEST_F(ChromiumShims, ImeCompositionIsCommittedFinishedOrCancelledInTheFocusedField) {
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><body style='margin:0'><input id=box style='position:absolute;left:0;top:0;width:200px;height:40px'>"
        "<script>let ends = 0; const show = () => document.title = ends + ':' + box.value;"
        "box.addEventListener('compositionend', () => { ends++; show(); });"
        "box.addEventListener('input', show);</script></body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  click(50, 20, MBT_LEFT);
  cef_browser_host_t* h = host();
  auto compose = [&](const std::string& text) {
    auto t = kelvarin::cef::u16(text);
    cef_string_t s = kelvarin::cef::borrow(t);
    cef_range_t none{UINT32_MAX, UINT32_MAX};
    cef_range_t caret{static_cast<uint32_t>(t.size()), static_cast<uint32_t>(t.size())};
    h->ime_set_composition(h, &s, 0, nullptr, &none, &caret);
  };
  compose("ni");
  EXPECT_TRUE(wait_for("title 0:ni"));
  auto commit = kelvarin::cef::u16("\xE4\xBD\xA0");
  cef_string_t cs = kelvarin::cef::borrow(commit);
  h->ime_commit_text(h, &cs, nullptr, 0);
  EXPECT_TRUE(wait_for("title 1:\xE4\xBD\xA0"));
  compose("ka");
  EXPECT_TRUE(wait_for("title 1:\xE4\xBD\xA0ka"));
  h->ime_finish_composing_text(h, 0);
  EXPECT_TRUE(wait_for("title 2:\xE4\xBD\xA0ka"));
  compose("zz");
  EXPECT_TRUE(wait_for("title 2:\xE4\xBD\xA0kazz"));
  h->ime_cancel_composition(h);
  EXPECT_TRUE(wait_for("title 3:\xE4\xBD\xA0ka"));
  rel(h);
}

// Without the browser's window system the clipboard is the process's own:
// a copy from the page pastes back, and the editing commands act on the
// focused field.
TEST_F(ChromiumShims, EditingCommandsActOnTheFocusedFieldWithTheProcessClipboard) {
  ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><body style='margin:0'><input id=box style='position:absolute;left:0;top:0;width:200px;height:40px'>"
        "<p id=words style='position:absolute;top:60px'>local words</p>"
        "<script>box.addEventListener('input', () => document.title = 'value:' + box.value);</script></body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  cef_frame_t* f = browser_->get_main_frame(browser_);
  run_script("getSelection().selectAllChildren(words); document.title = 'selected'");
  ASSERT_TRUE(wait_for("title selected"));
  f->copy(f);
  click(50, 20, MBT_LEFT);
  // The paste waits for the copy before it.
  f->paste(f);
  EXPECT_TRUE(wait_exact("title value:local words"));
  f->undo(f);
  EXPECT_TRUE(pump_until([] { return rec->title == "value:"; }));
  f->redo(f);
  EXPECT_TRUE(pump_until([] { return rec->title == "value:local words"; }));
  f->select_all(f);
  f->del(f);
  EXPECT_TRUE(pump_until([] { return rec->title == "value:"; }));
  // Cut takes the text out and pastes it back.
  run_script("box.value = 'cut me'; box.select(); document.title = 'ready'");
  ASSERT_TRUE(wait_for("title ready"));
  f->cut(f);
  EXPECT_TRUE(pump_until([] { return rec->title == "value:"; }));
  f->paste(f);
  EXPECT_TRUE(pump_until([] { return rec->title == "value:cut me"; }));
  rel(f);
}

// Under an X server (CI runs the tests under xvfb-run) the browser's SDL
// clipboard is the system's: another program's text pastes into the page,
// and the page's copy reaches the other program.
TEST_F(ChromiumShims, PasteAndCopyGoThroughTheSystemClipboard) {
  if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed";
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display: " << SDL_GetError();
  struct Quit {
    ~Quit() { SDL_Quit(); }
  } quit;
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><body style='margin:0'><input id=box style='position:absolute;left:0;top:0;width:200px;height:40px'>"
        "<p id=words style='position:absolute;top:60px'>copied words</p>"
        "<script>box.addEventListener('paste', e => document.title = 'pasted:' +"
        " e.clipboardData.getData('text/plain'));</script></body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  auto pump = [](const std::function<bool()>& done) {
    return pump_until([&] {
      SDL_PumpEvents();
      return done();
    });
  };

  // Another program owns the clipboard with a text.
  std::string file = dir_ + "/clip.txt";
  std::ofstream(file) << "from the system \xE2\x9C\x93";
  // It serves one request, then leaves (or is stopped after 15 s).
  auto owner = std::async(std::launch::async, [file] {
    return kelvarin::os::run_process("/usr/bin/xclip", {"-quiet", "-loops", "1", "-selection", "clipboard", "-i", file},
                                     {.capture_output = true}, 15s);
  });
  click(50, 20, MBT_LEFT);
  cef_frame_t* f = browser_->get_main_frame(browser_);
  // xclip takes a moment to own the selection; paste until its text arrives.
  bool pasted = false;
  for (int i = 0; i < 10 && !pasted; ++i) {
    f->paste(f);
    pasted = pump_until([] { return rec->saw("title pasted:"); }, 2s) &&
             rec->saw("title pasted:from the system \xE2\x9C\x93");
    if (!pasted) {
      run_script("box.value = ''");
      std::lock_guard lock(rec->mu);
      rec->events.clear();
    }
  }
  EXPECT_TRUE(pasted);
  run_script("document.title = 'value:' + box.value");
  EXPECT_TRUE(wait_for("title value:from the system \xE2\x9C\x93"));
  owner.wait();

  // The page's selection, copied, is what another program reads.
  run_script("getSelection().selectAllChildren(words); document.activeElement.blur(); document.title = 'selected'");
  ASSERT_TRUE(wait_for("title selected"));
  f->copy(f);
  rel(f);
  ASSERT_TRUE(pump([] {
    char* t = SDL_GetClipboardText();
    bool ok = t && std::string(t) == "copied words";
    SDL_free(t);
    return ok;
  }));
  auto reader = std::async(std::launch::async, [] {
    return kelvarin::os::run_process("/usr/bin/xclip", {"-o", "-selection", "clipboard"}, {.capture_output = true},
                                     10s);
  });
  ASSERT_TRUE(pump([&] { return reader.wait_for(0s) == std::future_status::ready; }));
  auto result = reader.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->output, "copied words");
}

}  // namespace
