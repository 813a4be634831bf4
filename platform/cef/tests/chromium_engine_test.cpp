// End-to-end checks of the Chromium back end: the real chromium, real pages
// served on loopback, the layer's C surface driven as the browser drives it.
#include "support/chromium_fixture.h"

#include <algorithm>
#include <cstdlib>

namespace {

using namespace chromium_test;

TEST_F(ChromiumEngine, PaintsPageColoursAcrossHideAndNavigation) {
  HttpTestServer server(split_page);
  ASSERT_NO_FATAL_FAILURE(open_split_page(server));

  cef_browser_host_t* host = browser_->get_host(browser_);
  // Hidden, navigated, shown again: the new page paints.
  host->was_hidden(host, 1);
  {
    std::lock_guard lock(rec->mu);
    rec->events.clear();
  }
  load_url(server.base_url() + "/green");
  EXPECT_TRUE(wait_for("load_end"));
  host->was_hidden(host, 0);
  EXPECT_TRUE(wait_colour(160, 100, {0, 255, 0}));
  rel(host);
}

// The first page's window is sized by the height of Chromium's bars as
// measured on that window itself. Measured wrong, the picture taken below the bars
// would show Chromium's toolbar or lose the page's top rows.
TEST_F(ChromiumEngine, TheFirstPageShowsFromItsTopRowToItsBottomRow) {
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><body style='margin:0;background:#0000ff'>"
        "<div style='position:fixed;left:0;top:0;width:100%;height:3px;background:#00ff00'></div>"
        "<div style='position:fixed;left:0;bottom:0;width:100%;height:3px;background:#ff0000'></div>"
        "</body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  EXPECT_TRUE(wait_colour(160, 100, {0, 0, 255}));
  EXPECT_TRUE(wait_colour(160, 1, {0, 255, 0}));
  EXPECT_TRUE(wait_colour(160, 198, {255, 0, 0}));
  std::lock_guard lock(rec->mu);
  EXPECT_EQ(rec->frame_w, 320);
  EXPECT_EQ(rec->frame_h, 200);
}

// Chromium's own windows are never seen: its browser process loads no
// desktop toolkit (GTK alone is some 11 MB of it, and its dialogs would open
// where nobody sees them), and the page still paints.
TEST_F(ChromiumEngine, ChromiumsOwnWindowsLoadNoDesktopToolkit) {
  HttpTestServer server(split_page);
  ASSERT_NO_FATAL_FAILURE(open_split_page(server));
  std::vector<pid_t> browsers;  // Chromium's processes but its helpers
  for (pid_t p : our_renderers(false))
    if (proc_text("/proc/" + std::to_string(p) + "/cmdline").find("--type=") == std::string::npos)
      browsers.push_back(p);
  ASSERT_EQ(browsers.size(), 1u);
  const std::string maps = proc_text("/proc/" + std::to_string(browsers[0]) + "/maps");
  ASSERT_FALSE(maps.empty());
  for (const char* toolkit : {"libgtk-3", "libgtk-4", "libQt"})
    EXPECT_EQ(maps.find(toolkit), std::string::npos) << toolkit;
}

// A hidden tab is a background tab to Chromium too: its page hears it is
// hidden (and stops drawing frames), and visible again once shown.
TEST_F(ChromiumEngine, HiddenTabsPageIsHiddenToChromiumUntilShown) {
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><body>\n<script>\nfunction say() { console.log('visibility ' + document.visibilityState); }\n"
        "document.onvisibilitychange = say; say();\n</script></body></html>");
  });
  const std::string page = server.base_url() + "/page";
  ASSERT_NE(open(page), nullptr);
  const std::string said = "console " + std::to_string(LOGSEVERITY_INFO) + " 3 " + page + " visibility ";
  ASSERT_TRUE(wait_for(said + "visible"));
  cef_browser_host_t* host = browser_->get_host(browser_);
  host->was_hidden(host, 1);
  EXPECT_TRUE(wait_for(said + "hidden"));
  {
    std::lock_guard lock(rec->mu);
    rec->events.clear();
  }
  host->was_hidden(host, 0);
  EXPECT_TRUE(wait_for(said + "visible"));
  rel(host);
}

TEST_F(ChromiumEngine, FramesFollowAResizeToANewScale) {
  // "/bar" is a 200 CSS pixel red bar on blue: where its edge lands shows
  // the layout a frame was painted with.
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/bar")
      return html(
          "<html><body style='margin:0;background:#0000ff'><div style='position:fixed;left:0;top:0;"
          "width:200px;height:100%;background:#ff0000'></div></body></html>");
    return split_page(r);
  });
  ASSERT_NO_FATAL_FAILURE(open_split_page(server));

  // A larger view at twice the scale: frames follow in the new size, though
  // the page never paints again by itself.
  {
    std::lock_guard lock(rec->mu);
    rec->view_w = 400;
    rec->view_h = 240;
    rec->scale = 2;
  }
  cef_browser_host_t* host = browser_->get_host(browser_);
  host->notify_screen_info_changed(host);
  host->was_resized(host);
  EXPECT_TRUE(pump_until([] {
    std::lock_guard lock(rec->mu);
    return rec->frame_w == 800 && rec->frame_h == 480;
  }));
  EXPECT_TRUE(wait_colour(700, 200, {0, 0, 255}));
  EXPECT_TRUE(wait_colour(100, 200, {255, 0, 0}));

  // A new document at the new scale, then zoomed in: the bar widens from
  // 400 to 480 device pixels in frames of the same size.
  load_url(server.base_url() + "/bar");
  EXPECT_TRUE(wait_colour(440, 200, {0, 0, 255}));
  EXPECT_TRUE(wait_colour(380, 200, {255, 0, 0}));
  host->set_zoom_level(host, 1.0);
  EXPECT_TRUE(wait_colour(440, 200, {255, 0, 0}));
  EXPECT_TRUE(wait_colour(500, 200, {0, 0, 255}));
  {
    std::lock_guard lock(rec->mu);
    EXPECT_EQ(rec->frame_w, 800);
    EXPECT_EQ(rec->frame_h, 480);
  }
  rel(host);
}

// Each key as a split press: raw key down, character, key up.
void type_letters(cef_browser_host_t* host, std::string_view letters) {
  for (char ch : letters) {
    cef_key_event_t e{};
    e.size = sizeof e;
    e.windows_key_code = ch >= 'a' && ch <= 'z' ? ch - 32 : ch;
    e.character = e.unmodified_character = static_cast<char16_t>(ch);
    e.type = KEYEVENT_RAWKEYDOWN;
    host->send_key_event(host, &e);
    e.type = KEYEVENT_CHAR;
    host->send_key_event(host, &e);
    e.type = KEYEVENT_KEYUP;
    host->send_key_event(host, &e);
  }
}

TEST_F(ChromiumEngine, ClickAndTypedTextReachThePage) {
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><head><title>start</title></head><body style='margin:0'>"
        "<input id=box style='position:absolute;left:0;top:0;width:300px;height:100px'>"
        "<script>box.addEventListener('mousedown', () => document.title = 'clicked');"
        "box.addEventListener('input', () => document.title = 'typed:' + box.value);</script></body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  cef_browser_host_t* host = browser_->get_host(browser_);
  cef_mouse_event_t at{50, 50, 0};
  host->send_mouse_move_event(host, &at, 0);
  host->send_mouse_click_event(host, &at, MBT_LEFT, 0, 1);
  host->send_mouse_click_event(host, &at, MBT_LEFT, 1, 1);
  EXPECT_TRUE(wait_for("title clicked"));
  // The last character lies outside the BMP and comes as two halves.
  type_letters(host, "hi");
  for (char16_t half : {u'\xD83D', u'\xDE00'}) {
    cef_key_event_t e{};
    e.size = sizeof e;
    e.type = KEYEVENT_CHAR;
    e.character = half;
    host->send_key_event(host, &e);
  }
  EXPECT_TRUE(wait_for("title typed:hi\xF0\x9F\x98\x80"));
  rel(host);
}

// A key pressed with its character, as the window sends a typed key, is one
// press to the page: keydown, keypress and the edit in one task, so no frame
// of the page comes between the key and its glyph; Enter breaks the line.
TEST_F(ChromiumEngine, AKeyPressedWithItsTextReachesThePageAsOnePress) {
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><head><title>start</title></head><body style='margin:0'>"
        "<textarea id=box style='position:absolute;left:0;top:0;width:300px;height:100px'></textarea>"
        "<script>let frames = 0; const tick = () => { frames++; requestAnimationFrame(tick); }; tick();"
        "const log = []; let downAt = -1, downFrame = -1;"
        "const shown = () => box.value.replaceAll('\\n', '|');"
        "box.addEventListener('mousedown', () => document.title = 'clicked');"
        "box.addEventListener('keydown', e => { log.push('down ' + e.key);"
        "  downAt = e.timeStamp; downFrame = frames; });"
        "box.addEventListener('keypress', e => log.push('press ' + e.key + (e.timeStamp == downAt ? '' : ' apart')));"
        "box.addEventListener('input', () =>"
        "  log.push('input ' + shown() + (frames == downFrame ? '' : ' a frame on')));"
        "box.addEventListener('keyup', e => { log.push('up ' + e.key);"
        "  if (box.value.endsWith('b')) document.title = log.join(','); });</script></body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  cef_browser_host_t* host = browser_->get_host(browser_);
  cef_mouse_event_t at{50, 50, 0};
  host->send_mouse_click_event(host, &at, MBT_LEFT, 0, 1);
  host->send_mouse_click_event(host, &at, MBT_LEFT, 1, 1);
  ASSERT_TRUE(wait_for("title clicked"));
  for (int vk : {int('A'), 13, int('B')}) {
    cef_key_event_t e{};
    e.size = sizeof e;
    e.windows_key_code = vk;
    e.character = e.unmodified_character = static_cast<char16_t>(vk == 13 ? 13 : vk + 32);
    e.type = KEYEVENT_KEYDOWN;
    host->send_key_event(host, &e);
    e.character = e.unmodified_character = 0;
    e.type = KEYEVENT_KEYUP;
    host->send_key_event(host, &e);
  }
  EXPECT_TRUE(wait_for(
      "title down a,press a,input a,up a,down Enter,press Enter,input a|,up Enter,down b,press b,input a|b,up b"));
  rel(host);
}

// A click on a page still coming in waits for its document; the keys typed
// right after it wait behind it, as they would reach a field it focuses.
TEST_F(ChromiumEngine, KeysTypedRightAfterAClickOnALoadingPageFollowTheClick) {
  // The page's end is held by the server until the click and the keys have
  // been sent, so the page is still loading when they come, however slow
  // the machine. Opened on every way out, before the server goes.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void release() {
      {
        std::lock_guard lock(mu);
        open = true;
      }
      cv.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  // The page tells the server once its field is in: its title is reported
  // only when the document is whole.
  HttpTestServer server([gate](const TestRequest& r) {
    if (r.path == "/parsed") return html("ok");
    std::string head =
        "<html><head><title>parsing</title></head><body style='margin:0'>"
        "<input id=box style='position:absolute;left:0;top:0;width:300px;height:100px'>"
        "<script>box.addEventListener('input', () => document.title = 'typed:' + box.value);"
        "fetch('/parsed');</script>";
    head.resize(512, ' ');
    TestResponse response = html(head + std::string(512 * 6, ' ') + "</body></html>");
    response.chunk_delay_ms = 1;
    response.chunk_bytes = 512;
    response.before_last_piece = [gate] {
      std::unique_lock lock(gate->mu);
      gate->cv.wait(lock, [&] { return gate->open; });
    };
    return response;
  });
  struct Opener {
    std::shared_ptr<Gate> gate;
    ~Opener() { gate->release(); }
  } opener{gate};
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(pump_until([&] {
    for (const auto& r : server.requests())
      if (r.path == "/parsed") return true;
    return false;
  }));
  ASSERT_FALSE(rec->saw("load_end"));
  cef_browser_host_t* host = browser_->get_host(browser_);
  cef_mouse_event_t at{50, 50, 0};
  host->send_mouse_click_event(host, &at, MBT_LEFT, 0, 1);
  host->send_mouse_click_event(host, &at, MBT_LEFT, 1, 1);
  type_letters(host, "ok");
  gate->release();
  EXPECT_TRUE(wait_for("title typed:ok"));
  EXPECT_TRUE(wait_for("load_end"));
  rel(host);
}

TEST_F(ChromiumEngine, AddressTitleAndLoadingComeInOrderAndHistoryWorks) {
  HttpTestServer server([](const TestRequest& r) {
    return html("<html><head><title>page " + r.path.substr(1) + "</title></head><body>x</body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/one"), nullptr);
  ASSERT_TRUE(wait_for("loading 0"));
  int loading = rec->index_of("loading 1"), address = rec->index_of("address " + server.base_url() + "/one");
  int title = rec->index_of("title page one"), end = rec->index_of("load_end 200"), stop = rec->index_of("loading 0");
  EXPECT_EQ(rec->index_of("created"), 0);
  EXPECT_GE(loading, 0);
  EXPECT_LT(loading, address);
  EXPECT_LT(address, end);
  EXPECT_LT(address, title);
  EXPECT_LT(end, stop + 1);
  EXPECT_TRUE(wait_for("title page one"));

  load_url(server.base_url() + "/two");
  ASSERT_TRUE(wait_for("title page two"));
  EXPECT_TRUE(pump_until([&] { return browser_->can_go_back(browser_) == 1; }));
  EXPECT_EQ(browser_->can_go_forward(browser_), 0);
  browser_->go_back(browser_);
  EXPECT_TRUE(pump_until([&] {
    std::lock_guard lock(rec->mu);
    return rec->title == "page one";
  }));
  EXPECT_TRUE(pump_until([&] { return browser_->can_go_forward(browser_) == 1; }));
  cef_frame_t* f = browser_->get_main_frame(browser_);
  EXPECT_EQ(take(f->get_url(f)), server.base_url() + "/one");
  rel(f);
}

TEST_F(ChromiumEngine, BlockedSubresourceNeverReachesTheServer) {
  static const unsigned char png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/")
      return html(
          "<html><body><img src='/ok.png'><img src='/blocked.png'>"
          "<script src='/blocked.js'></script></body></html>");
    return TestResponse{.status = 200,
                        .headers = {{"Content-Type", "image/png"}},
                        .body = std::string(reinterpret_cast<const char*>(png), sizeof png)};
  });
  {
    std::lock_guard lock(rec->mu);
    rec->block_resource = "blocked";
  }
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  EXPECT_TRUE(pump_until([&] {
    for (auto& r : server.requests())
      if (r.path == "/ok.png") return true;
    return false;
  }));
  for (auto& r : server.requests()) {
    EXPECT_EQ(r.path.find("blocked"), std::string::npos) << r.path;
    // The header the handler set went out with the request.
    EXPECT_EQ(r.header("x-kelvarin"), "seen") << r.path;
  }
  std::lock_guard lock(rec->mu);
  EXPECT_NE(std::find(rec->responses.begin(), rec->responses.end(), server.base_url() + "/ok.png image/png"),
            rec->responses.end());
  EXPECT_NE(std::find(rec->responses.begin(), rec->responses.end(), server.base_url() + "/ text/html"),
            rec->responses.end());
}

TEST_F(ChromiumEngine, CancelledNavigationNeverCommits) {
  HttpTestServer server([](const TestRequest& r) {
    return html("<html><head><title>" + r.path.substr(1) +
                "</title></head><body>"
                "<a id=go href='/forbidden-link'>go</a></body></html>");
  });
  {
    std::lock_guard lock(rec->mu);
    rec->cancel_navigation = "forbidden";
  }
  ASSERT_NE(open(server.base_url() + "/start"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  // One typed by the user, one a page link asks for.
  load_url(server.base_url() + "/forbidden-typed");
  EXPECT_TRUE(wait_for("before_browse " + server.base_url() + "/forbidden-typed"));
  run_script("document.getElementById('go').click()");
  EXPECT_TRUE(wait_for("before_browse " + server.base_url() + "/forbidden-link"));
  load_url(server.base_url() + "/allowed");
  EXPECT_TRUE(wait_for("title allowed"));
  for (auto& r : server.requests()) EXPECT_EQ(r.path.find("forbidden"), std::string::npos) << r.path;
  EXPECT_FALSE(rec->saw("address " + server.base_url() + "/forbidden"));
  EXPECT_FALSE(rec->saw("title forbidden"));
}

TEST_F(ChromiumEngine, ConsoleMessageWithBridgePrefixIsDelivered) {
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><body>\n<script>\nconsole.log('__kelvarin_pw__{\"kind\":\"probe\",\"n\":1}');\n"
        "console.error('bad', 42);\n</script></body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/page"), nullptr);
  std::string source = server.base_url() + "/page";
  EXPECT_TRUE(wait_for("console " + std::to_string(LOGSEVERITY_INFO) + " 3 " + source +
                       " __kelvarin_pw__{\"kind\":\"probe\",\"n\":1}"));
  EXPECT_TRUE(wait_for("console " + std::to_string(LOGSEVERITY_ERROR) + " 4 " + source + " bad 42"));
}

// No page waits on a dialog nobody sees: alert, confirm and prompt are
// dismissed at once and the page goes on; a leave-page question lets the
// page go, so such a tab still navigates and closes. Each is logged.
TEST_F(ChromiumEngine, JavaScriptDialogsAreAnsweredAtOnceAndLogged) {
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/leave")
      return html(
          "<html><body style='margin:0'><div style='width:320px;height:200px'></div><script>"
          "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'stay'; });"
          "addEventListener('mousedown', () => document.title = 'touched');"
          "document.title = 'asks ' + Date.now();</script></body></html>");
    return html("<html><body>dialogs</body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  struct Case {
    const char* call;     // the page's own script, reporting through its title
    const char* title;    // what the page saw
    const char* console;  // the log line's text
  };
  const Case cases[] = {
      {"alert('one'); document.title = 'after alert'", "title after alert", "JavaScript alert dismissed: one"},
      {"document.title = 'confirm:' + confirm('two')", "title confirm:false", "JavaScript confirm dismissed: two"},
      {"document.title = 'prompt:' + prompt('three', 'x')", "title prompt:null", "JavaScript prompt dismissed: three"},
  };
  const std::string source = server.base_url() + "/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    run_script(c.call);
    EXPECT_TRUE(wait_for(c.title));
    EXPECT_TRUE(wait_for("console " + std::to_string(LOGSEVERITY_WARNING) + " 0 " + source + " " + c.console));
  }

  // The user's own click touches the page: only then does Chromium put its
  // leave-page question.
  auto touch = [&] {
    return pump_until([&] {
      cef_browser_host_t* h = browser_->get_host(browser_);
      cef_mouse_event_t at{20, 20, 0};
      h->send_mouse_click_event(h, &at, MBT_LEFT, 0, 1);
      h->send_mouse_click_event(h, &at, MBT_LEFT, 1, 1);
      rel(h);
      return pump_until([] { return rec->saw("title touched"); }, 700ms);
    });
  };
  // A page that asks before it is left (the page was touched, so the
  // question is put): it is left all the same.
  load_url(server.base_url() + "/leave");
  ASSERT_TRUE(wait_for("title asks "));
  ASSERT_TRUE(touch());
  run_script("document.title = 'leaving'; location.href = '/next'");
  EXPECT_TRUE(wait_for("address " + server.base_url() + "/next", 10s));
  EXPECT_TRUE(wait_for("console " + std::to_string(LOGSEVERITY_WARNING) + " 0 " + server.base_url() + "/leave " +
                       "Leave-page question answered: leave"));

  // The same question on close: the tab still closes.
  {
    std::lock_guard lock(rec->mu);
    rec->events.clear();
  }
  run_script("location.href = '/leave'");
  ASSERT_TRUE(wait_for("title asks "));
  ASSERT_TRUE(touch());
  cef_browser_host_t* host = browser_->get_host(browser_);
  host->close_browser(host, 0);
  rel(host);
  EXPECT_TRUE(pump_until(
      [] {
        std::lock_guard lock(rec->mu);
        return rec->closed;
      },
      5s));
}

TEST_F(ChromiumEngine, DownloadIsHandedOverWithItsCookiesAndNotWritten) {
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/file")
      return TestResponse{.status = 200,
                          .headers = {{"Content-Type", "application/pdf"},
                                      {"Content-Disposition", "attachment; filename=\"report.bin\""}},
                          .body = "payload"};
    TestResponse page = html("<html><body><a id=dl href='/file'>file</a></body></html>");
    page.headers.push_back({"Set-Cookie", "sid=abc123; Path=/; HttpOnly"});
    return page;
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  run_script("document.getElementById('dl').click()");
  ASSERT_TRUE(pump_until([] {
    std::lock_guard lock(rec->mu);
    return !rec->downloads.empty();
  }));
  {
    std::lock_guard lock(rec->mu);
    EXPECT_EQ(rec->downloads[0], server.base_url() + "/file report.bin application/pdf");
  }
  // The cookies the hand-off would carry.
  cef_cookie_manager_t* manager = cef_cookie_manager_get_global_manager(nullptr);
  ASSERT_NE(manager, nullptr);
  static cef_cookie_visitor_t visitor;
  visitor = {};
  init_base(visitor);
  visitor.visit = [](cef_cookie_visitor_t*, const cef_cookie_t* c, int count, int total, int*) {
    std::lock_guard lock(rec->mu);
    rec->cookies.push_back(str(&c->name) + "=" + str(&c->value) + (c->httponly ? " httponly" : ""));
    if (count + 1 == total) rec->cookies_done = true;
    return 1;
  };
  auto url = kelvarin::cef::u16(server.base_url() + "/file");
  cef_string_t us = kelvarin::cef::borrow(url);
  EXPECT_EQ(manager->visit_url_cookies(manager, &us, 1, &visitor), 1);
  EXPECT_TRUE(pump_until([] {
    std::lock_guard lock(rec->mu);
    return rec->cookies_done;
  }));
  {
    std::lock_guard lock(rec->mu);
    EXPECT_EQ(rec->cookies, std::vector<std::string>{"sid=abc123 httponly"});
  }
  // Deleting by name leaves nothing to visit.
  auto name = kelvarin::cef::u16("sid");
  cef_string_t ns = kelvarin::cef::borrow(name);
  static cef_delete_cookies_callback_t deleted;
  static int deleted_count;
  deleted = {};
  deleted_count = -1;
  init_base(deleted);
  deleted.on_complete = [](cef_delete_cookies_callback_t*, int n) { deleted_count = n; };
  EXPECT_EQ(manager->delete_cookies(manager, &us, &ns, &deleted), 1);
  EXPECT_TRUE(pump_until([] { return deleted_count >= 0; }));
  EXPECT_EQ(deleted_count, 1);
  {
    std::lock_guard lock(rec->mu);
    rec->cookies.clear();
  }
  EXPECT_EQ(manager->visit_url_cookies(manager, &us, 1, &visitor), 1);
  pump_until([] { return false; }, 500ms);
  {
    std::lock_guard lock(rec->mu);
    EXPECT_TRUE(rec->cookies.empty());
  }
  rel(manager);
  // Chromium wrote the file nowhere.
  for (auto& e : std::filesystem::recursive_directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find("report"), std::string::npos) << e.path();
}

// A download a same-site frame starts belongs to that frame's tab, however
// many tabs are open.
TEST_F(ChromiumEngine, DownloadFromAFrameReachesItsOwnTabAmongSeveral) {
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/file")
      return TestResponse{.status = 200,
                          .headers = {{"Content-Type", "application/pdf"},
                                      {"Content-Disposition", "attachment; filename=\"framed.bin\""}},
                          .body = "payload"};
    if (r.path == "/inner") return html("<html><body><a id=dl href='/file'>file</a></body></html>");
    if (r.path == "/framed") return html("<html><body><iframe src='/inner'></iframe></body></html>");
    return html("<html><body>another tab</body></html>");
  });
  download.on_before_download = [](cef_download_handler_t*, cef_browser_t* b, cef_download_item_t* item,
                                   const cef_string_t*, cef_before_download_callback_t* cb) {
    std::string line = std::to_string(b->get_identifier(b)) + " " + take(item->get_url(item));
    {
      std::lock_guard lock(rec->mu);
      rec->downloads.push_back(line);
    }
    rel(cb);
    rel(item);
    rel(b);
    return 1;
  };
  ASSERT_NE(open(server.base_url() + "/other"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  cef_browser_t* first = browser_;
  ASSERT_NE(open(server.base_url() + "/framed"), nullptr);
  cef_browser_t* framed = browser_;
  int framed_id = framed->get_identifier(framed);
  ASSERT_NE(framed_id, first->get_identifier(first));
  bool clicked = false;
  for (int i = 0; i < 40 && !clicked; ++i) {
    run_script(
        "(() => { const d = document.querySelector('iframe').contentDocument;"
        " const a = d && d.getElementById('dl'); if (a) a.click(); })()");
    clicked = pump_until(
        [] {
          std::lock_guard lock(rec->mu);
          return !rec->downloads.empty();
        },
        250ms);
  }
  ASSERT_TRUE(clicked);
  {
    std::lock_guard lock(rec->mu);
    EXPECT_EQ(rec->downloads[0], std::to_string(framed_id) + " " + server.base_url() + "/file");
  }
  // The framed tab closes here; the fixture closes the first.
  cef_browser_host_t* host = framed->get_host(framed);
  host->close_browser(host, 1);
  rel(host);
  EXPECT_TRUE(pump_until(
      [] {
        std::lock_guard lock(rec->mu);
        return rec->closed;
      },
      5s));
  rel(framed);
  {
    std::lock_guard lock(rec->mu);
    rec->closed = false;
  }
  browser_ = first;
}

TEST_F(ChromiumEngine, PrintToPdfWritesAReadableFile) {
  HttpTestServer server(
      [](const TestRequest&) { return html("<html><body><h1>Kelvarin prints this page</h1></body></html>"); });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  static cef_pdf_print_callback_t done;
  done = {};
  init_base(done);
  done.on_pdf_print_finished = [](cef_pdf_print_callback_t*, const cef_string_t*, int ok) {
    std::lock_guard lock(rec->mu);
    rec->pdf_done = true;
    rec->pdf_ok = ok != 0;
  };
  std::string file = dir_ + "/page.pdf";
  auto path = kelvarin::cef::u16(file);
  cef_string_t ps = kelvarin::cef::borrow(path);
  cef_pdf_print_settings_t settings{};
  settings.size = sizeof settings;
  settings.print_background = 1;
  cef_browser_host_t* host = browser_->get_host(browser_);
  host->print_to_pdf(host, &ps, &settings, &done);
  rel(host);
  ASSERT_TRUE(pump_until([] {
    std::lock_guard lock(rec->mu);
    return rec->pdf_done;
  }));
  EXPECT_TRUE(rec->pdf_ok);
  auto read = kelvarin::os::run_process("/usr/bin/pdftotext", {file, "-"}, {.capture_output = true}, 10s);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->exit_code, 0);
  std::string text = read->output;
  EXPECT_NE(text.find("Kelvarin prints this page"), std::string::npos) << text;

  // A folder that does not exist: a clear failure, no file.
  {
    std::lock_guard lock(rec->mu);
    rec->pdf_done = false;
  }
  auto bad = kelvarin::cef::u16(dir_ + "/missing/page.pdf");
  cef_string_t bs = kelvarin::cef::borrow(bad);
  host = browser_->get_host(browser_);
  host->print_to_pdf(host, &bs, &settings, &done);
  rel(host);
  ASSERT_TRUE(pump_until([] {
    std::lock_guard lock(rec->mu);
    return rec->pdf_done;
  }));
  EXPECT_FALSE(rec->pdf_ok);
}

}  // namespace
