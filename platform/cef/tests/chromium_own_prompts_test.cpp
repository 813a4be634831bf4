// Chromium's own prompts never reach the page's picture, and addresses of
// schemes the browser does not load are refused before Chromium hands them
// to the system: the real chromium, a loopback page of known colours, and
// stand-ins for the system's openers that note any call.
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <sstream>

#include "kelvarin/base/url.h"
#include "support/chromium_fixture.h"

namespace {

using namespace chromium_test;

// The page's own colours: its ground and a corner square that blinks
// between the ground and gold, so that Chromium keeps drawing frames even
// while the page waits on a dialog.
constexpr std::array<int, 3> kGround = {0x20, 0x60, 0xa0};
constexpr std::array<int, 3> kGold = {0xe0, 0xc0, 0x20};

bool page_colour(const uint8_t* bgra) {
  for (const auto& c : {kGround, kGold}) {
    if (std::abs(bgra[2] - c[0]) <= 8 && std::abs(bgra[1] - c[1]) <= 8 && std::abs(bgra[0] - c[2]) <= 8) return true;
  }
  return false;
}

// Chromium's link text at the bottom left, while the pointer is on a link,
// is the only preview of a link's address the browser has: it is no prompt
// and is left where it is.
bool link_text(int y, int h) { return y >= h - 24; }

// Blocks of the ground colour, each doing one thing when clicked.
TestResponse prompts_page(const TestRequest& r) {
  if (r.path == "/to-mail")
    return TestResponse{.status = 302, .headers = {{"Location", "mailto:redirected@example.com"}}, .body = ""};
  return html(
      "<html><head><style>body{margin:0;background:#2060a0}"
      "a,div{position:absolute;display:block;width:60px;height:60px;background:#2060a0}"
      "#blink{left:300px;top:180px;width:20px;height:20px;animation:blink .2s steps(1) infinite}"
      "@keyframes blink{50%{background:#e0c020}}</style></head><body>"
      "<a href='zzunknown:thing' style='left:10px;top:10px'></a>"
      "<a href='mailto:someone@example.com' style='left:80px;top:10px'></a>"
      "<div style='left:150px;top:10px' onclick=\"location.href='web+nope:x'\"></div>"
      "<div style='left:220px;top:10px' onclick=\"Notification.requestPermission().then(p => document.title = "
      "'notifications ' + p)\"></div>"
      "<div style='left:10px;top:100px' onclick=\"alert('hello'); document.title = 'after alert'\"></div>"
      "<div style='left:80px;top:100px' onclick=\"const f = document.createElement('iframe'); f.style.display = "
      "'none'; document.body.appendChild(f); f.contentWindow.Notification.requestPermission().then(p => "
      "document.title = 'frame notifications ' + p)\"></div>"
      "<div style='left:220px;top:100px' onclick=\"window.open('zzunknown:window')\"></div>"
      "<div style='left:10px;top:170px;height:20px' onclick=\"location.href = '/to-mail'\"></div>"
      "<div style='left:150px;top:100px' onclick=\"document.forms[0].submit()\"></div>"
      "<form action='/signed-in' method=post style='position:absolute;left:-500px'><input name=user value=me>"
      "<input type=password name=pass value=s3cret-word></form>"
      "<div id=blink></div></body></html>");
}

cef_jsdialog_handler_t dialogs;
cef_jsdialog_callback_t* open_dialog = nullptr;

class ChromiumOwnPrompts : public ChromiumEngine {
 protected:
  void before_initialize() override {
    // Stand-ins for what Chromium would run to hand an address to the
    // system: each notes its call.
    const std::string bin = dir_ + "/bin";
    std::filesystem::create_directories(bin);
    asked_ = dir_ + "/asked";
    for (const char* name : {"xdg-open", "xdg-mime", "xdg-email", "gio", "gvfs-open", "kde-open", "gnome-open"}) {
      const std::string path = bin + "/" + name;
      std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << asked_ << "'\n";
      ::chmod(path.c_str(), 0755);
    }
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
    ::setenv("PATH", (bin + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    ChromiumEngine::TearDown();
    if (!saved_path_.empty()) ::setenv("PATH", saved_path_.c_str(), 1);
  }
  std::string asked() {
    std::ifstream in(asked_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void click(int x, int y) {
    cef_browser_host_t* h = browser_->get_host(browser_);
    cef_mouse_event_t at{x, y, 0};
    h->send_mouse_move_event(h, &at, 0);
    h->send_mouse_click_event(h, &at, MBT_LEFT, 0, 1);
    h->send_mouse_click_event(h, &at, MBT_LEFT, 1, 1);
    cef_mouse_event_t away{300, 100, 0};
    h->send_mouse_move_event(h, &away, 0);
    rel(h);
  }
  int frames() {
    std::lock_guard lock(rec->mu);
    return rec->frames;
  }
  std::string asked_, saved_path_;
};

TEST_F(ChromiumOwnPrompts, NeverReachThePicturesAndUnknownSchemesNeverReachTheSystem) {
  HttpTestServer server(prompts_page);
  std::atomic<int> frames = 0, foreign = 0;
  dialogs = {};
  init_base(dialogs);
  // The browser's own question stands open a while, as it would for a user.
  dialogs.on_jsdialog = [](cef_jsdialog_handler_t*, cef_browser_t* b, const cef_string_t*, cef_jsdialog_type_t,
                           const cef_string_t* text, const cef_string_t*, cef_jsdialog_callback_t* cb, int*) {
    rec->add("dialog " + str(text));
    open_dialog = cb;
    rel(b);
    return 1;
  };
  client.get_jsdialog_handler = [](cef_client_t*) { return &dialogs; };
  display.on_address_change = [](cef_display_handler_t*, cef_browser_t* b, cef_frame_t* f, const cef_string_t* url) {
    if (f && f->is_main(f)) rec->add("address " + str(url));
    rel(f);
    rel(b);
  };
  life.on_before_popup = [](cef_life_span_handler_t*, cef_browser_t* b, cef_frame_t* f, int, const cef_string_t* url,
                            const cef_string_t*, cef_window_open_disposition_t, int, const cef_popup_features_t*,
                            cef_window_info_t*, cef_client_t**, cef_browser_settings_t*, cef_dictionary_value_t**,
                            int*) {
    rec->add("popup " + str(url));
    rel(f);
    rel(b);
    return 1;
  };
  resource.on_protocol_execution = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                      cef_request_t* r, int* allow) {
    rec->add("protocol " + take(r->get_url(r)) + " allow=" + std::to_string(*allow));
    rel(r);
    rel(f);
    rel(b);
  };

  const std::string page = server.base_url() + "/";
  ASSERT_NE(open(page), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  ASSERT_TRUE(wait_colour(160, 150, kGround));
  // From the page's first picture on, every picture holds only its colours.
  {
    std::lock_guard lock(rec->mu);
    rec->on_frame = [&](const uint8_t* p, int w, int h) {
      ++frames;
      for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
        if (!page_colour(p + i * 4) && !link_text(static_cast<int>(i) / w, h)) {
          ++foreign;
          return;
        }
    };
  }

  struct Case {
    const char* name;
    std::function<void()> act;
    const char* heard;  // what the browser's handler hears, if anything
  };
  const Case cases[] = {
      {"a kelvarin: frame without a gesture",
       [&] {
         run_script(
             "const f = document.createElement('iframe'); f.style.display = 'none'; "
             "f.src = 'kelvarin://settings'; document.body.appendChild(f)");
       },
       "protocol kelvarin://settings"},
      {"a link to an unknown scheme", [&] { click(40, 40); }, "protocol zzunknown:thing"},
      {"a mailto: link", [&] { click(110, 40); }, "protocol mailto:someone@example.com"},
      {"location set to an unknown scheme", [&] { click(180, 40); }, "protocol web+nope:x"},
      {"Notification.requestPermission()", [&] { click(250, 40); }, "title notifications "},
      {"Notification.requestPermission() of a fresh frame", [&] { click(110, 130); }, "title frame notifications "},
      {"a redirect to mailto:", [&] { click(40, 178); }, "protocol mailto:redirected@example.com"},
      {"window.open() of an unknown scheme", [&] { click(250, 130); }, "popup zzunknown:window"},
      {"alert()", [&] { click(40, 130); }, "dialog hello"},
      // Last: it leaves for a page like this one.
      {"a login form sent", [&] { click(180, 130); }, "load_end"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(rec->mu);
      rec->events.clear();
    }
    c.act();
    EXPECT_TRUE(wait_for(c.heard, 15s));
    if (std::string_view(c.name) == "alert()") {
      // Open while the page's picture goes on changing, then answered.
      const int before = frames.load();
      pump_until([&] { return frames > before + 20; }, 1500ms);
      ASSERT_NE(open_dialog, nullptr);
      open_dialog->cont(open_dialog, 1, nullptr);
      rel(open_dialog);
      open_dialog = nullptr;
      EXPECT_TRUE(wait_for("title after alert"));
    }
    // The page goes on: its scripts run and it still draws.
    const std::string alive = "alive " + std::to_string(++n);
    run_script("document.title = '" + alive + "'");
    EXPECT_TRUE(wait_for("title " + alive));
    const int seen = frames.load();
    EXPECT_TRUE(pump_until([&] { return frames > seen + 2; }));
    // Still the page it was: no navigation to any of those addresses.
    for (const char* gone :
         {"address zzunknown", "address mailto", "address web+nope", "address kelvarin", "address chrome-error"})
      EXPECT_FALSE(rec->saw(gone)) << gone;
  }
  EXPECT_EQ(asked(), "");
  std::lock_guard lock(rec->mu);
  EXPECT_GT(frames.load(), 0);
  EXPECT_EQ(foreign.load(), 0) << "of " << frames.load() << " frames";
  rec->on_frame = nullptr;
}

std::string encoded(std::string_view text) {
  return kelvarin::base::percent_encode(text, kelvarin::base::PercentEncodeSet::Component);
}

// One page per case: the upper half does what the case asks (or the page
// does it on its own at load), the lower half notes a click in the title.
TestResponse case_page(const TestRequest& r) {
  auto param = [&](const std::string& key) {
    for (size_t start = 0; start <= r.query.size();) {
      size_t end = std::min(r.query.find('&', start), r.query.size());
      std::string pair = r.query.substr(start, end - start);
      if (pair.rfind(key + "=", 0) == 0) return kelvarin::base::percent_decode(pair.substr(key.size() + 1));
      start = end + 1;
    }
    return std::string();
  };
  if (r.path == "/redirect") return TestResponse{.status = 302, .headers = {{"Location", param("to")}}, .body = ""};
  if (r.path != "/case") return html("<html><body>elsewhere</body></html>");
  const std::string way = param("way"), to = param("to");
  // The address as a JavaScript string and as an HTML attribute (none of
  // the table's addresses holds a quote).
  const std::string js = "'" + to + "'";
  std::string act;
  const std::string top = "position:absolute;left:0;top:0;width:320px;height:100px;display:block;";
  if (way == "link") act = "<a href=\"" + to + "\" style='" + top + "'></a>";
  if (way == "script") act = "<script>setTimeout(() => { location.href = " + js + "; }, 0)</script>";
  if (way == "frame") act = "<iframe src=\"" + to + "\" style='" + top + "border:0'></iframe>";
  if (way == "frame redirect")
    act = "<iframe src=\"/redirect?to=" + encoded(to) + "\" style='" + top + "border:0'></iframe>";
  if (way == "pop-up") act = "<div style='" + top + "' onclick=\"window.open(" + js + ")\"></div>";
  if (way == "form")
    act = "<form method=post action=\"" + to +
          "\"><input name=q value=1>"
          "<button style='" +
          top + "'></button></form>";
  return html("<html><head><title>ready</title></head><body style='margin:0;background:#2060a0'>" + act +
              "<div style='position:absolute;left:0;top:100px;width:320px;height:100px' "
              "onclick=\"document.title = 'usable ' + Date.now()\"></div></body></html>");
}

// Every way a page reaches an address of a scheme the browser does not
// load, or one a page may not open: Chromium keeps running, the page stays
// where it was and takes input, nothing is handed to the system, and the
// handler hears of the address as of any such address.
TEST_F(ChromiumOwnPrompts, AddressesTheBrowserDoesNotLoadAreRefusedWhereverAPageAsksForThem) {
  HttpTestServer server(case_page);
  life.on_before_popup = [](cef_life_span_handler_t*, cef_browser_t* b, cef_frame_t* f, int, const cef_string_t* url,
                            const cef_string_t*, cef_window_open_disposition_t, int, const cef_popup_features_t*,
                            cef_window_info_t*, cef_client_t**, cef_browser_settings_t*, cef_dictionary_value_t**,
                            int*) {
    rec->add("popup " + str(url));
    rel(f);
    rel(b);
    return 1;
  };
  resource.on_protocol_execution = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                      cef_request_t* r, int*) {
    rec->add("protocol " + take(r->get_url(r)));
    rel(r);
    rel(f);
    rel(b);
  };
  display.on_address_change = [](cef_display_handler_t*, cef_browser_t* b, cef_frame_t* f, const cef_string_t* url) {
    if (f && f->is_main(f)) rec->add("address " + str(url));
    rel(f);
    rel(b);
  };
  ASSERT_NE(open(server.base_url() + "/case?way=none"), nullptr);
  ASSERT_TRUE(wait_for("title ready"));

  struct Scheme {
    const char* address;
    bool handed_to_system;  // a scheme Chromium would give to the system's handlers
  };
  const Scheme schemes[] = {
      {"mailto:someone@example.com", true},
      {"ms-settings:display", true},
      {"zzcustom:thing", true},
      {"kelvarin://settings", true},
      {"file:///etc/hostname", false},
      {"chrome://settings/", false},
      {"devtools://devtools/bundled/devtools_app.html", false},
  };
  const char* ways[] = {"link", "script", "frame", "frame redirect", "pop-up", "form"};
  for (const auto& scheme : schemes) {
    for (const char* way : ways) {
      SCOPED_TRACE(std::string(way) + " to " + scheme.address);
      const std::string page = server.base_url() + "/case?way=" + encoded(way) + "&to=" + encoded(scheme.address);
      {
        std::lock_guard lock(rec->mu);
        rec->events.clear();
      }
      load_url(page);
      ASSERT_TRUE(wait_for("title ready")) << "Chromium no longer loads pages";
      ASSERT_TRUE(wait_for("load_end"));
      // A person clicks what the page shows: once it has painted.
      const int painted = frames();
      ASSERT_TRUE(pump_until([&] { return frames() > painted; }));
      const std::string way_name = way;
      const bool clicked = way_name == "link" || way_name == "pop-up" || way_name == "form";
      // What the handler hears: a window asked for, or the address itself.
      // A click is repeated only when it has had time enough and brought
      // nothing.
      if (scheme.handed_to_system) {
        const std::string heard = (way_name == "pop-up" ? "popup " : "protocol ") + std::string(scheme.address);
        bool seen = false;
        for (int attempt = 0; attempt < 3 && !seen; ++attempt) {
          if (clicked) click(160, 50);
          seen = wait_for(heard, clicked ? 3s : 10s);
        }
        EXPECT_TRUE(seen) << heard;
      } else if (clicked) {
        click(160, 50);
      }
      // The page takes input still, and its scripts run.
      bool usable = false;
      for (int attempt = 0; attempt < 3 && !usable; ++attempt) {
        {
          std::lock_guard lock(rec->mu);
          std::erase_if(rec->events, [](auto& e) { return e.rfind("title usable", 0) == 0; });
        }
        click(160, 150);
        usable = wait_for("title usable", 3s);
      }
      EXPECT_TRUE(usable) << "the page no longer takes input";
      std::lock_guard lock(rec->mu);
      // Still the page that asked: no address but its own.
      for (auto& e : rec->events) { EXPECT_TRUE(e.rfind("address ", 0) != 0 || e == "address " + page) << e; }
    }
  }
  EXPECT_EQ(asked(), "") << "something was handed to the system";
}

}  // namespace
