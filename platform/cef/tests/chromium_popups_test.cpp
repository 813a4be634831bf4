// End-to-end checks of new windows, renderer crashes, sub-frames, page
// navigations to addresses interception never sees, and unpacked
// extensions, against the real chromium and pages on loopback.
#include <dirent.h>
#include <signal.h>

#include <sstream>

#include "kelvarin/base/hash.h"
#include "support/chromium_fixture.h"

namespace {

using namespace chromium_test;

// ------------------------------------------------------------ new windows

struct PopupSeen {
  std::string url;
  cef_window_open_disposition_t disposition;
  int gesture;
  int is_popup, width, height;
  int frame_main;
  std::string frame_url;
};
std::mutex popup_mu;  // guards the values below
std::vector<PopupSeen> popups_seen;
bool allow_popups = false;
cef_browser_t* adopted = nullptr;  // the popup browser, one reference
bool adopted_closed = false;

cef_client_t popup_client;
cef_life_span_handler_t popup_life;
cef_render_handler_t popup_render;
cef_request_handler_t popup_requests;
std::vector<std::string> popup_browses;
int popup_frames = 0;
int popup_sharp_frames = 0;  // frames whose stripes came through pixel for pixel

void install_popup_handlers(bool allow = false) {
  {
    std::lock_guard lock(popup_mu);
    popups_seen.clear();
    allow_popups = allow;
    adopted = nullptr;
    adopted_closed = false;
    popup_frames = 0;
    popup_sharp_frames = 0;
    popup_browses.clear();
  }
  life.on_before_popup = [](cef_life_span_handler_t*, cef_browser_t* b, cef_frame_t* f, int, const cef_string_t* url,
                            const cef_string_t*, cef_window_open_disposition_t disposition, int gesture,
                            const cef_popup_features_t* features, cef_window_info_t*, cef_client_t** client,
                            cef_browser_settings_t*, cef_dictionary_value_t**, int*) {
    PopupSeen seen{str(url),
                   disposition,
                   gesture,
                   features ? features->isPopup : -1,
                   features && features->widthSet ? features->width : -1,
                   features && features->heightSet ? features->height : -1,
                   f ? f->is_main(f) : -1,
                   f ? take(f->get_url(f)) : ""};
    rel(f);
    rel(b);
    std::lock_guard lock(popup_mu);
    popups_seen.push_back(seen);
    if (!allow_popups) return 1;
    rel(*client);
    *client = &popup_client;
    return 0;
  };

  popup_life = {};
  init_base(popup_life);
  popup_life.on_after_created = [](cef_life_span_handler_t*, cef_browser_t* b) {
    std::lock_guard lock(popup_mu);
    adopted = b;
  };
  popup_life.on_before_close = [](cef_life_span_handler_t*, cef_browser_t* b) {
    std::lock_guard lock(popup_mu);
    adopted_closed = true;
    rel(b);
  };
  popup_requests = {};
  init_base(popup_requests);
  popup_requests.on_before_browse = [](cef_request_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_request_t* r, int,
                                       int) {
    std::string url = take(r->get_url(r));
    rel(r);
    rel(f);
    rel(b);
    std::lock_guard lock(popup_mu);
    popup_browses.push_back(url);
    return url.rfind("data:", 0) == 0 ? 1 : 0;
  };
  popup_render = {};
  init_base(popup_render);
  popup_render.get_view_rect = [](cef_render_handler_t*, cef_browser_t* b, cef_rect_t* r) {
    *r = {0, 0, 200, 100};
    rel(b);
  };
  popup_render.on_paint = [](cef_render_handler_t*, cef_browser_t* b, cef_paint_element_type_t, size_t,
                             const cef_rect_t*, const void* buffer, int w, int h) {
    auto* p = static_cast<const uint8_t*>(buffer);
    // Green in the middle of a 200x100 frame: the popup's own page painted.
    if (w == 200 && h == 100) {
      const uint8_t* px = p + (50 * 200 + 100) * 4;
      if (px[1] > 200 && px[0] < 60 && px[2] < 60) {
        // One-pixel stripes on the top rows survive only a lossless copy.
        bool sharp = true;
        for (int x = 0; x < 200 && sharp; ++x) {
          const uint8_t* s = p + (5 * 200 + x) * 4;
          uint8_t want = x % 2 ? 255 : 0;
          sharp = s[0] == want && s[1] == want && s[2] == want;
        }
        std::lock_guard lock(popup_mu);
        popup_frames++;
        if (sharp) popup_sharp_frames++;
      }
    }
    rel(b);
  };
  popup_client = {};
  init_base(popup_client);
  popup_client.get_life_span_handler = [](cef_client_t*) { return &popup_life; };
  popup_client.get_render_handler = [](cef_client_t*) { return &popup_render; };
  popup_client.get_request_handler = [](cef_client_t*) { return &popup_requests; };
}

// Closes the adopted pop-up browser `b` and gives back its reference.
void close_adopted(cef_browser_t* b) {
  cef_browser_host_t* host = b->get_host(b);
  host->close_browser(host, 1);
  rel(host);
  EXPECT_TRUE(pump_until([] {
    std::lock_guard lock(popup_mu);
    return adopted_closed;
  }));
  EXPECT_EQ(b->is_valid(b), 0);
  rel(b);
}

bool served(const HttpTestServer& server, const std::string& path) {
  for (auto& r : server.requests())
    if (r.path == path) return true;
  return false;
}

void click_at(cef_browser_t* browser, int x, int y) {
  cef_browser_host_t* host = browser->get_host(browser);
  cef_mouse_event_t at{x, y, 0};
  host->send_mouse_move_event(host, &at, 0);
  host->send_mouse_click_event(host, &at, MBT_LEFT, 0, 1);
  host->send_mouse_click_event(host, &at, MBT_LEFT, 1, 1);
  rel(host);
}

// A click on a page that has just come in may land before it takes input
// on a busy machine; as a person would, it is clicked again until it acts.
bool click_until(cef_browser_t* browser, int x, int y, const std::function<bool()>& acted,
                 std::chrono::milliseconds each = 700ms) {
  return pump_until([&] {
    click_at(browser, x, y);
    return pump_until(acted, each);
  });
}

TEST_F(ChromiumEngine, RefusedWindowsReachTheBrowserAndNeverLoad) {
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/timer")
      return html(
          "<html><head><title>timer</title></head><body><script>"
          "setTimeout(() => window.open('/timer-target', 't', 'width=300,height=200'), 50);"
          "</script></body></html>");
    if (r.path == "/")
      return html(
          "<html><head><title>opener</title></head><body style='margin:0'>"
          "<a target=_blank href='/tab-target' style='position:absolute;left:0;top:0;width:100px;height:50px'>t</a>"
          "<button id=pop style='position:absolute;left:0;top:100px;width:100px;height:50px' onclick=\""
          "const w = window.open('/popup-target', 'w', 'width=300,height=200');"
          "const t = setInterval(() => { if (!w || w.closed) { clearInterval(t); document.title = 'popup gone'; } }, "
          "20);"
          "\">p</button></body></html>");
    return html("<html><body>" + r.path + "</body></html>");
  });
  install_popup_handlers();
  // No user activation: a timer opens it.
  ASSERT_NE(open(server.base_url() + "/timer"), nullptr);
  ASSERT_TRUE(pump_until([] {
    std::lock_guard lock(popup_mu);
    return popups_seen.size() == 1;
  }));
  int frames_before = 0;
  {
    std::lock_guard lock(rec->mu);
    frames_before = rec->frames;
  }
  load_url(server.base_url() + "/");
  ASSERT_TRUE(wait_for("title opener"));
  // A person clicks what the page shows: wait until it has painted.
  ASSERT_TRUE(pump_until([frames_before] {
    std::lock_guard lock(rec->mu);
    return rec->frames > frames_before;
  }));
  // Each window is asked for once: a click is repeated only when it has
  // had time enough and brought nothing.
  ASSERT_TRUE(click_until(
      browser_, 20, 20,
      [] {
        std::lock_guard lock(popup_mu);
        return popups_seen.size() == 2;
      },
      3s));
  ASSERT_TRUE(click_until(
      browser_, 20, 120,
      [] {
        std::lock_guard lock(popup_mu);
        return popups_seen.size() == 3;
      },
      3s));
  // The page's window was closed under it and the page still runs.
  EXPECT_TRUE(wait_for("title popup gone"));

  struct Want {
    std::string path;
    cef_window_open_disposition_t disposition;
    int gesture, is_popup, width, height;
  };
  const Want want[] = {
      {"/timer-target", CEF_WOD_NEW_POPUP, 0, 1, 300, 200},
      {"/tab-target", CEF_WOD_NEW_FOREGROUND_TAB, 1, 0, -1, -1},
      {"/popup-target", CEF_WOD_NEW_POPUP, 1, 1, 300, 200},
  };
  std::lock_guard lock(popup_mu);
  for (size_t i = 0; i < 3; ++i) {
    auto& got = popups_seen[i];
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(got.url, server.base_url() + want[i].path);
    EXPECT_EQ(got.disposition, want[i].disposition);
    EXPECT_EQ(got.gesture, want[i].gesture);
    EXPECT_EQ(got.is_popup, want[i].is_popup);
    EXPECT_EQ(got.width, want[i].width);
    EXPECT_EQ(got.height, want[i].height);
    EXPECT_EQ(got.frame_main, 1);
    EXPECT_EQ(got.frame_url, server.base_url() + (i == 0 ? "/timer" : "/"));
    // A refused window never ran: nothing of it reached the server.
    EXPECT_FALSE(served(server, want[i].path));
  }
}

// Resident memory of this test's renderers, in MiB.
long renderers_mib() {
  long kib = 0;
  for (pid_t pid : our_renderers()) {
    std::istringstream status(proc_text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) kib += std::atol(line.c_str() + 6);
  }
  return kib / 1024;
}

// A page that asks for windows without end, none of them allowed: each
// refusal costs nothing that stays (no window, no target, no event kept),
// so the page's renderer stays within its size and the page keeps running.
TEST_F(ChromiumEngine, AFloodOfRefusedWindowsCostsNothingThatStays) {
  HttpTestServer server([](const TestRequest& r) {
    if (r.path != "/") return html("<html><body>opened</body></html>");
    return html(
        "<html><head><title>calm</title></head><body><script>"
        "let ticks = 0, asked = 0;"
        "setInterval(() => { document.title = 'tick ' + (++ticks) + ' asked ' + asked; }, 50);"
        "function flood() {"
        "  if (!window.go) return setTimeout(flood, 20);"
        "  for (let i = 0; i < 50 && asked < 3000; ++i, ++asked) window.open('/window?' + asked);"
        "  if (asked < 3000) setTimeout(flood, 0); else document.title = 'flood done';"
        "}"
        "flood();"
        "</script></body></html>");
  });
  install_popup_handlers();
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("title tick 3 "));
  const long before = renderers_mib();
  ASSERT_GT(before, 0);
  run_script("window.go = true");
  // Every call was made: the page got through its whole flood.
  ASSERT_TRUE(wait_for("title flood done", 60s)) <<
      [] {
        std::lock_guard lock(rec->mu);
        return rec->title;
      }() << ", " << before << " MiB before, " << renderers_mib()
                                                 << " MiB now";
  const long after = renderers_mib();
  // The page's own timer still runs.
  {
    std::lock_guard lock(rec->mu);
    rec->events.clear();
  }
  EXPECT_TRUE(wait_for("title tick ", 5s));
  // A few dozen windows asked for and refused leave a few megabytes at
  // most; three thousand kept would be hundreds.
  EXPECT_LT(after - before, 60) << before << " MiB before, " << after << " MiB after";
  std::lock_guard lock(popup_mu);
  EXPECT_LE(popups_seen.size(), 100u) << "every refused window of the flood was asked about";
  EXPECT_GE(popups_seen.size(), 1u);
}

TEST_F(ChromiumEngine, AllowedWindowBecomesABrowserThatKeepsItsOpener) {
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/child")
      return html(
          "<html><body style='margin:0;background:#00ff00'>"
          "<canvas id=s width=200 height=10 style='position:absolute;left:0;top:0'></canvas>"
          "<a href='data:text/html,from-child' style='display:block;width:200px;height:100px'></a><script>"
          "const x = s.getContext('2d'), d = x.createImageData(200, 10);"
          "for (let i = 0; i < 2000; i++) { const v = i % 2 ? 255 : 0;"
          "  d.data[i * 4] = d.data[i * 4 + 1] = d.data[i * 4 + 2] = v; d.data[i * 4 + 3] = 255; }"
          "x.putImageData(d, 0, 0);"
          "window.opener.document.title = 'child was here';</script></body></html>");
    return html(
        "<html><head><title>parent</title></head><body><button id=b onclick=\""
        "window.open('/child', 'c', 'width=200,height=100')\">b</button></body></html>");
  });
  install_popup_handlers(true);
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("title parent"));
  run_script("document.getElementById('b').click()");
  ASSERT_TRUE(pump_until([] {
    std::lock_guard lock(popup_mu);
    return adopted != nullptr;
  }));
  // The new browser reached its opener's document, painted its own page
  // (from its own window, pixel for pixel, where windows are the frame
  // source), and its page scripts are in as in any page: a click on its
  // link to a data: address (which only the page script sees) reaches its
  // own on_before_browse.
  EXPECT_TRUE(wait_for("title child was here"));
  EXPECT_TRUE(pump_until([] {
    std::lock_guard lock(popup_mu);
    return popup_frames > 0;
  }));
  if (std::string(kelvarin_cef_frame_source()).starts_with("Chromium windows")) {
    EXPECT_TRUE(pump_until([] {
      std::lock_guard lock(popup_mu);
      return popup_sharp_frames > 0;
    })) << "the pop-up's pictures are not its window's";
  }
  cef_browser_t* b;
  {
    std::lock_guard lock(popup_mu);
    b = adopted;
  }
  // Clicked until it is seen: the scripts go in just after the document.
  EXPECT_TRUE(pump_until([&] {
    click_at(b, 100, 50);
    pump_until([] { return false; }, 300ms);
    std::lock_guard lock(popup_mu);
    return std::find(popup_browses.begin(), popup_browses.end(), "data:text/html,from-child") != popup_browses.end();
  }));
  EXPECT_NE(b->get_identifier(b), browser_->get_identifier(browser_));
  close_adopted(b);
}

// A new tab Chromium opens in the opener's own window (window.open with no
// features) is brought there to the front by Chromium; the opener, put
// back in front, never shows the new page's picture as its own.
TEST_F(ChromiumEngine, ANewTabOpenedInTheOpenersWindowNeverPaintsAsTheOpener) {
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/child") return html("<html><body style='margin:0;background:#00ff00'></body></html>");
    return html(
        "<html><head><title>parent</title></head><body style='margin:0;background:#ff0000'>"
        "<button id=b onclick=\"window.open('/child')\">b</button></body></html>");
  });
  install_popup_handlers(true);
  // The opener is red all along: any other middle is another page's.
  int foreign_frames = 0, frames = 0;  // under rec->mu
  rec->on_frame = [&](const uint8_t* bgra, int w, int h) {
    const uint8_t* p = bgra + (static_cast<size_t>(h / 2) * w + w / 2) * 4;
    frames++;
    if (!(p[2] > 200 && p[1] < 60 && p[0] < 60)) foreign_frames++;
  };
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("title parent"));
  ASSERT_TRUE(wait_colour(160, 150, {255, 0, 0}));
  run_script("document.getElementById('b').click()");
  ASSERT_TRUE(pump_until([] {
    std::lock_guard lock(popup_mu);
    return adopted != nullptr && popup_frames > 0;
  }));
  // The opener's next pictures are its own again.
  const int before = [&] {
    std::lock_guard lock(rec->mu);
    return frames;
  }();
  run_script("document.body.style.background = '#ff0001'");
  EXPECT_TRUE(pump_until([&] {
    std::lock_guard lock(rec->mu);
    return frames > before;
  }));
  EXPECT_TRUE(wait_colour(160, 150, {255, 0, 1}));
  {
    std::lock_guard lock(rec->mu);
    EXPECT_EQ(foreign_frames, 0) << "the opener showed another page in " << foreign_frames << " of " << frames
                                 << " frames";
    rec->on_frame = nullptr;
  }
  cef_browser_t* b;
  {
    std::lock_guard lock(popup_mu);
    b = adopted;
  }
  close_adopted(b);
}

// ---------------------------------------------------------------- crashes

std::vector<std::pair<int, int>> terminations;  // status, code; UI thread

TEST_F(ChromiumEngine, CrashedOrKilledPageIsReportedAndReloadsAndPaints) {
  HttpTestServer server(split_page);
  ASSERT_NO_FATAL_FAILURE(open_split_page(server));
  terminations.clear();
  request_handler.on_render_process_terminated = [](cef_request_handler_t*, cef_browser_t* b,
                                                    cef_termination_status_t status, int code, const cef_string_t*) {
    terminations.emplace_back(status, code);
    rel(b);
  };
  struct Case {
    const char* how;
    cef_termination_status_t status;
    int code;  // -1: any
  };
  for (Case c : {Case{"crash", TS_PROCESS_CRASHED, -1}, Case{"kill", TS_PROCESS_WAS_KILLED, SIGKILL}}) {
    SCOPED_TRACE(c.how);
    terminations.clear();
    if (std::string(c.how) == "crash") {
      cef_browser_host_t* host = browser_->get_host(browser_);
      auto m = kelvarin::cef::u16("Page.crash");
      cef_string_t ms = kelvarin::cef::borrow(m);
      host->execute_dev_tools_method(host, 0, &ms, nullptr);
      rel(host);
    } else {
      auto pids = our_renderers();
      ASSERT_FALSE(pids.empty());
      for (pid_t p : pids) kill(p, SIGKILL);
    }
    ASSERT_TRUE(pump_until([] { return !terminations.empty(); }));
    EXPECT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].first, c.status);
    if (c.code >= 0) { EXPECT_EQ(terminations[0].second, c.code); }
    // The dead page comes back on a reload and paints again.
    {
      std::lock_guard lock(rec->mu);
      rec->pixels.clear();
    }
    browser_->reload(browser_);
    EXPECT_TRUE(wait_colour(40, 100, {255, 0, 0}));
    EXPECT_TRUE(wait_colour(280, 100, {0, 0, 255}));
  }
}

// ------------------------------------------------------------- sub-frames

std::vector<std::string> frame_events;              // UI thread
std::map<std::string, cef_frame_t*> frames_by_url;  // one reference each; UI thread

void record_frame(const std::string& what, cef_frame_t* f, const std::string& extra = {}) {
  std::string url = take(f->get_url(f));
  if (f->is_main(f)) {
    rel(f);
    return;
  }
  frame_events.push_back(what + " " + url + extra);
  if (!frames_by_url.count(url))
    frames_by_url[url] = f;
  else
    rel(f);
}

bool saw_frame_event(const std::string& e) {
  return std::find(frame_events.begin(), frame_events.end(), e) != frame_events.end();
}

// Chromium itself dies: every open tab hears of it, and nothing after waits
// on it: a new browser fails at once, a close ends with on_before_close, a
// PDF and a cookie visit are answered.
TEST_F(ChromiumEngine, DeadChromiumFailsCallsAtOnceAndAnswersEveryCallback) {
  HttpTestServer server(split_page);
  ASSERT_NO_FATAL_FAILURE(open_split_page(server));
  terminations.clear();
  request_handler.on_render_process_terminated = [](cef_request_handler_t*, cef_browser_t* b,
                                                    cef_termination_status_t status, int code, const cef_string_t*) {
    terminations.emplace_back(status, code);
    rel(b);
  };
  // The browser process: the descendant of ours that runs the pipe.
  auto found = our_renderers(false);
  ASSERT_FALSE(found.empty());
  for (pid_t p : found) kill(p, SIGKILL);
  ASSERT_TRUE(pump_until([] { return !terminations.empty(); }));
  EXPECT_EQ(terminations[0], std::make_pair(static_cast<int>(TS_PROCESS_CRASHED), -1));

  auto started = std::chrono::steady_clock::now();
  cef_window_info_t wi{};
  wi.size = sizeof wi;
  wi.windowless_rendering_enabled = 1;
  cef_browser_settings_t bs{};
  bs.size = sizeof bs;
  auto u = kelvarin::cef::u16(server.base_url() + "/");
  cef_string_t us = kelvarin::cef::borrow(u);
  EXPECT_EQ(cef_browser_host_create_browser_sync(&wi, &client, &us, &bs, nullptr, nullptr), nullptr);

  static cef_pdf_print_callback_t pdf;
  pdf = {};
  init_base(pdf);
  pdf.on_pdf_print_finished = [](cef_pdf_print_callback_t*, const cef_string_t*, int ok) {
    std::lock_guard lock(rec->mu);
    rec->pdf_done = true;
    rec->pdf_ok = ok != 0;
  };
  cef_browser_host_t* host = browser_->get_host(browser_);
  auto path = kelvarin::cef::u16(dir_ + "/dead.pdf");
  cef_string_t ps = kelvarin::cef::borrow(path);
  cef_pdf_print_settings_t settings{};
  settings.size = sizeof settings;
  host->print_to_pdf(host, &ps, &settings, &pdf);

  static cef_cookie_visitor_t visitor;
  static std::atomic<int> visitor_refs;
  visitor = {};
  init_base(visitor);
  visitor_refs = 1;
  visitor.base.release = [](cef_base_ref_counted_t*) { return --visitor_refs == 0 ? 1 : 0; };
  visitor.base.add_ref = [](cef_base_ref_counted_t*) { ++visitor_refs; };
  cef_cookie_manager_t* manager = cef_cookie_manager_get_global_manager(nullptr);
  ASSERT_NE(manager, nullptr);
  manager->visit_url_cookies(manager, &us, 1, &visitor);
  rel(manager);

  host->close_browser(host, 1);
  rel(host);
  EXPECT_TRUE(pump_until(
      [] {
        std::lock_guard lock(rec->mu);
        return rec->closed && rec->pdf_done;
      },
      5s));
  EXPECT_TRUE(pump_until([] { return visitor_refs == 0; }, 2s));
  EXPECT_FALSE(rec->pdf_ok);
  // None of it waited on the dead process.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(ChromiumEngine, SubFramesAreTheirOwnFramesForCallbacksScriptsAndFocus) {
  HttpTestServer other([](const TestRequest& r) {
    if (r.path == "/inner")
      return html(
          "<html><body style='margin:0'><input id=x style='width:100px;height:40px'>"
          "<script>window.secret = 'other-world';</script></body></html>");
    return html("ok");
  });
  static std::string other_base;
  other_base = other.base_url();
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/inner") return html("<html><body><script>window.secret = 'same-world';</script></body></html>");
    if (r.path == "/")
      return html(
          "<html><head><title>frames</title></head><body style='margin:0'>"
          "<input id=top style='position:absolute;left:0;top:0;width:100px;height:30px'>"
          "<iframe name=same src='/inner' style='position:absolute;left:0;top:40px;width:150px;height:60px;"
          "border:0'></iframe>"
          "<iframe name=cross src='" +
          other_base +
          "/inner' style='position:absolute;left:160px;top:40px;width:150px;height:60px;border:0'>"
          "</iframe></body></html>");
    return html("ok");
  });
  frame_events.clear();
  frames_by_url.clear();
  load.on_load_start = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_transition_type_t) {
    record_frame("start", f);
    rel(b);
  };
  load.on_load_end = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, int status) {
    if (f->is_main(f)) rec->add("load_end " + std::to_string(status));
    record_frame("end", f, " " + std::to_string(status));
    rel(b);
  };
  display.on_address_change = [](cef_display_handler_t*, cef_browser_t* b, cef_frame_t* f, const cef_string_t* url) {
    if (f->is_main(f)) rec->add("address " + str(url));
    record_frame("address", f);
    rel(b);
  };
  std::string same = server.base_url() + "/inner", cross = other.base_url() + "/inner";
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  for (auto& url : {same, cross})
    for (auto e : {"start " + url, "address " + url, "end " + url + " 200"})
      EXPECT_TRUE(pump_until([&] { return saw_frame_event(e); })) << e;
  // The page's own address never took a sub-frame's.
  EXPECT_FALSE(rec->saw("address " + same));
  EXPECT_FALSE(rec->saw("address " + cross));

  // A script runs in the frame it was given, among that frame's own globals.
  for (auto [url, server_of, secret] :
       {std::tuple{same, &server, "same-world"}, std::tuple{cross, &other, "other-world"}}) {
    ASSERT_TRUE(frames_by_url.count(url));
    cef_frame_t* f = frames_by_url[url];
    auto code = kelvarin::cef::u16("new Image().src = '/mark-' + window.secret;");
    cef_string_t cs = kelvarin::cef::borrow(code);
    f->execute_java_script(f, &cs, nullptr, 0);
    std::string path = std::string("/mark-") + secret;
    EXPECT_TRUE(pump_until([&] { return served(*server_of, path); })) << path;
  }

  // Focus follows the user into the cross-origin frame and back.
  ASSERT_TRUE(wait_for("load_end"));
  click_at(browser_, 200, 60);
  EXPECT_TRUE(pump_until([&] {
    cef_frame_t* f = browser_->get_focused_frame(browser_);
    bool ok = f->is_main(f) == 0 && take(f->get_url(f)) == cross;
    rel(f);
    return ok;
  }));
  click_at(browser_, 20, 10);
  EXPECT_TRUE(pump_until([&] {
    cef_frame_t* f = browser_->get_focused_frame(browser_);
    bool ok = f->is_main(f) == 1;
    rel(f);
    return ok;
  }));
  for (auto& [url, f] : frames_by_url) rel(f);
  frames_by_url.clear();
}

// ------------------------------------- page links to about: and data:

std::vector<std::pair<std::string, int>> browses;  // url, gesture; UI thread

TEST_F(ChromiumEngine, PageLinksToLocalAddressesAskBeforeTheyGo) {
  HttpTestServer server([](const TestRequest&) {
    return html(
        "<html><head><title>stays</title></head><body style='margin:0'>"
        "<a href='data:text/html,<title>data page</title>' style='position:absolute;left:0;top:0;"
        "width:100px;height:40px'>d</a>"
        "<a href='about:blank#refused' style='position:absolute;left:0;top:50px;width:100px;height:40px'>r</a>"
        "<a href='about:blank#allowed' style='position:absolute;left:0;top:100px;width:100px;height:40px'>"
        "a</a></body></html>");
  });
  browses.clear();
  request_handler.on_before_browse = [](cef_request_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_request_t* r,
                                        int gesture, int) {
    std::string url = take(r->get_url(r));
    browses.emplace_back(url, gesture);
    rel(r);
    rel(f);
    rel(b);
    return url.rfind("data:", 0) == 0 || url.find("refused") != std::string::npos ? 1 : 0;
  };
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("title stays"));
  struct Case {
    int y;
    std::string url;
  };
  for (auto& c : {Case{20, "data:text/html,<title>data page</title>"}, Case{70, "about:blank#refused"}}) {
    SCOPED_TRACE(c.url);
    browses.clear();
    ASSERT_TRUE(click_until(browser_, 20, c.y, [] { return !browses.empty(); }));
    EXPECT_EQ(browses[0].first, c.url);
    EXPECT_EQ(browses[0].second, 1);  // a real click
  }
  // Refused: the page is where it was and still runs.
  run_script("document.title = 'still ' + location.protocol");
  EXPECT_TRUE(wait_for("title still http:"));
  EXPECT_FALSE(rec->saw("address about:blank"));
  EXPECT_FALSE(rec->saw("title data page"));

  // A script's own move cannot be held back; a refusal brings the page back.
  browses.clear();
  {
    std::lock_guard lock(rec->mu);
    rec->events.clear();
  }
  run_script("location.href = 'about:blank#by-script-refused'");
  ASSERT_TRUE(pump_until([] { return !browses.empty(); }));
  EXPECT_EQ(browses[0].first, "about:blank#by-script-refused");
  EXPECT_TRUE(wait_for("address about:blank#by-script-refused"));
  EXPECT_TRUE(pump_until([&] {
    cef_frame_t* f = browser_->get_main_frame(browser_);
    bool back = take(f->get_url(f)) == server.base_url() + "/";
    rel(f);
    return back;
  }));
  ASSERT_TRUE(wait_for("title stays"));

  // Allowed: the navigation goes ahead.
  EXPECT_TRUE(click_until(browser_, 20, 120, [this] { return rec->saw("address about:blank#allowed"); }));
}

// ------------------------------------------------------------- extensions

std::string extension_dir;

class ChromiumExtension : public ChromiumEngine {
 protected:
  void before_initialize() override {
    extension_dir = dir_ + "/extension";
    std::filesystem::create_directories(extension_dir);
    std::ofstream(extension_dir + "/manifest.json")
        << R"({"manifest_version": 3, "name": "probe", "version": "1.0", "action": {"default_popup": "popup.html"}})";
    std::ofstream(extension_dir + "/popup.html") << "<html><body style='margin:0;background:#00ff00'></body></html>";
    app.on_before_command_line_processing = [](cef_app_t*, const cef_string_t*, cef_command_line_t* line) {
      auto name = kelvarin::cef::u16("load-extension");
      auto value = kelvarin::cef::u16(extension_dir);
      cef_string_t n = kelvarin::cef::borrow(name), v = kelvarin::cef::borrow(value);
      line->append_switch_with_value(line, &n, &v);
      rel(line);
    };
  }
};

// Chromium names an unpacked extension after the SHA-256 of its folder.
std::string extension_id(const std::string& folder) {
  auto digest = kelvarin::base::sha256(std::string_view(folder));
  std::string id;
  for (size_t i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 15));
  }
  return id;
}

TEST_F(ChromiumExtension, UnpackedExtensionLoadsAndItsPopupPaints) {
  std::string popup = "chrome-extension://" + extension_id(extension_dir) + "/popup.html";
  ASSERT_NE(open(popup), nullptr);
  EXPECT_TRUE(wait_for("address " + popup));
  EXPECT_TRUE(wait_colour(160, 100, {0, 255, 0}));
}

}  // namespace
