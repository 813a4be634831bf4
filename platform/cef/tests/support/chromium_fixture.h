// The fixture of the Chromium back end's end-to-end tests: one Chromium per
// test, handler tables that record what they see, pages on loopback.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvarin/cef/cef_capi.h"
#include "kelvarin/os/process.h"
#include "kelvarin/testing/chromium.h"
#include "kelvarin/testing/http_server.h"
#include "object.h"
#include "text.h"

namespace chromium_test {

using kelvarin::testing::HttpTestServer;
using kelvarin::testing::TestRequest;
using kelvarin::testing::TestResponse;
using namespace std::chrono_literals;

inline std::string str(const cef_string_t* s) { return kelvarin::cef::u8(s); }
inline std::string take(cef_string_userfree_t s) {
  std::string out = s ? kelvarin::cef::u8(s) : "";
  cef_string_userfree_utf16_free(s);
  return out;
}
template <class T>
void rel(T* o) {
  if (o) o->base.release(&o->base);
}

// What the handlers saw; written from the UI and IO threads.
struct Recorder {
  std::mutex mu;  // guards every field
  std::vector<std::string> events;
  bool context_ready = false;
  int view_w = 320, view_h = 200;
  float scale = 1;
  int frame_w = 0, frame_h = 0, frames = 0;
  std::vector<uint8_t> pixels;
  std::string title;
  std::vector<std::string> downloads;
  std::string cancel_navigation;       // on_before_browse refuses addresses holding this
  std::string block_resource;          // on_before_resource_load cancels addresses holding this
  std::vector<std::string> responses;  // "url mime"
  bool pdf_done = false, pdf_ok = false;
  std::vector<std::string> cookies;
  bool cookies_done = false;
  bool closed = false;
  // Sees every frame as it comes, under `mu` (set before the page opens).
  std::function<void(const uint8_t* bgra, int w, int h)> on_frame;

  void add(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
  bool saw(const std::string& prefix) {
    std::lock_guard lock(mu);
    for (auto& e : events)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  int index_of(const std::string& prefix) {
    std::lock_guard lock(mu);
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }
  // BGRA of the newest frame at (x, y), or {} when there is none.
  std::array<int, 3> rgb_at(int x, int y) {
    std::lock_guard lock(mu);
    if (x >= frame_w || y >= frame_h || pixels.empty()) return {-1, -1, -1};
    const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * frame_w + x) * 4;
    return {p[2], p[1], p[0]};
  }
};

inline Recorder* rec = nullptr;
// Switches a test adds to Chromium's command line (set before SetUp).
inline std::vector<std::string> extra_switches;

// Switches with values (name, value), the same way.
inline std::vector<std::pair<std::string, std::string>> extra_switch_values;

// Handler tables live as long as the test; their counts never free them.
inline void noop_add(cef_base_ref_counted_t*) {}
inline int noop_release(cef_base_ref_counted_t*) { return 0; }
inline int one(cef_base_ref_counted_t*) { return 1; }
template <class T>
void init_base(T& t) {
  t.base.size = sizeof(T);
  t.base.add_ref = noop_add;
  t.base.release = noop_release;
  t.base.has_one_ref = one;
  t.base.has_at_least_one_ref = one;
}

extern cef_browser_process_handler_t process_handler;
extern cef_app_t app;
extern cef_client_t client;
extern cef_render_handler_t render;
extern cef_load_handler_t load;
extern cef_display_handler_t display;
extern cef_life_span_handler_t life;
extern cef_request_handler_t request_handler;
extern cef_resource_request_handler_t resource;
extern cef_download_handler_t download;

// Fills every table afresh; a test may add handlers to `client` after SetUp.
void build_tables();

// A file of /proc as it reads now: empty when its process has gone, which
// a helper of Chromium's may do between a listing and the read.
std::string proc_text(const std::string& path);

// Renderers of this test's own Chromium, or (renderers false) its browser
// process itself.
std::vector<pid_t> our_renderers(bool renderers = true);

inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    cef_do_message_loop_work();
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class ChromiumEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kelvarin::testing::choose_chromium_backend()) GTEST_SKIP() << "chromium is not installed";
    recorder_ = std::make_unique<Recorder>();
    rec = recorder_.get();
    build_tables();
    char tmpl[] = "/tmp/kelvarin-cef-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Chromium's own temporary files (its singleton socket folder, left when
    // a failed test abandons it) go with the test's folder.
    if (const char* t = std::getenv("TMPDIR")) saved_tmpdir_ = t;
    std::filesystem::create_directories(dir_ + "/tmp");
    ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
    // A private window's folders in memory go with the test's folder too.
    if (private_window_) {
      if (const char* r = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = r;
      std::filesystem::create_directories(dir_ + "/run");
      std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
      ::setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    }
    cache_ = kelvarin::cef::u16(private_window_ ? "" : dir_ + "/engine");
    cef_settings_t settings{};
    settings.size = sizeof settings;
    settings.windowless_rendering_enabled = 1;
    settings.cache_path = kelvarin::cef::borrow(cache_);
    settings.remote_debugging_port = remote_debugging_port_;
    cef_main_args_t args{0, nullptr};
    before_initialize();
    ASSERT_EQ(cef_initialize(&args, &settings, &app, nullptr), 1);
    started_ = true;
    // A Chromium starting on a machine busy with a build beside it can take
    // a minute before its context is ready.
    ASSERT_TRUE(pump_until(
        [] {
          std::lock_guard lock(rec->mu);
          return rec->context_ready;
        },
        90s));
  }

  // A test's own changes to the tables that must be in place at start-up.
  virtual void before_initialize() {}

  void TearDown() override {
    if (browser_) {
      cef_browser_host_t* host = browser_->get_host(browser_);
      host->close_browser(host, 1);
      rel(host);
      pump_until(
          [] {
            std::lock_guard lock(rec->mu);
            return rec->closed;
          },
          5s);
      rel(browser_);
      browser_ = nullptr;
    }
    if (started_) {
      cef_shutdown();
      // Every object the layer handed out has been given back.
      EXPECT_EQ(kelvarin::cef::live_layer_objects().load(), 0);
    }
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else if (!dir_.empty()) {
      ::unsetenv("TMPDIR");
    }
    if (saved_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
    } else if (private_window_ && !dir_.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    rec = nullptr;
  }

  // Opens the split page and checks its first frame.
  void open_split_page(const HttpTestServer& server) {
    ASSERT_NE(open(server.base_url() + "/"), nullptr);
    EXPECT_TRUE(wait_colour(40, 100, {255, 0, 0}));
    EXPECT_TRUE(wait_colour(280, 100, {0, 0, 255}));
    std::lock_guard lock(rec->mu);
    EXPECT_EQ(rec->frame_w, 320);
    EXPECT_EQ(rec->frame_h, 200);
  }

  cef_browser_t* open(const std::string& url) {
    cef_window_info_t wi{};
    wi.size = sizeof wi;
    wi.windowless_rendering_enabled = 1;
    cef_browser_settings_t bs{};
    bs.size = sizeof bs;
    auto u = kelvarin::cef::u16(url);
    cef_string_t us = kelvarin::cef::borrow(u);
    browser_ = cef_browser_host_create_browser_sync(&wi, &client, &us, &bs, nullptr, nullptr);
    return browser_;
  }

  void load_url(const std::string& url) {
    cef_frame_t* f = browser_->get_main_frame(browser_);
    auto u = kelvarin::cef::u16(url);
    cef_string_t us = kelvarin::cef::borrow(u);
    f->load_url(f, &us);
    rel(f);
  }

  void run_script(const std::string& code) {
    cef_frame_t* f = browser_->get_main_frame(browser_);
    auto c = kelvarin::cef::u16(code);
    cef_string_t cs = kelvarin::cef::borrow(c);
    f->execute_java_script(f, &cs, nullptr, 0);
    rel(f);
  }

  bool wait_for(const std::string& prefix, std::chrono::milliseconds limit = 20s) {
    return pump_until([&] { return rec->saw(prefix); }, limit);
  }

  // Waits until the newest frame has this colour at (x, y), give or take
  // what JPEG does to flat colour.
  bool wait_colour(int x, int y, std::array<int, 3> want, std::chrono::milliseconds limit = 20s) {
    return pump_until(
        [&] {
          auto got = rec->rgb_at(x, y);
          for (int i = 0; i < 3; ++i)
            if (std::abs(got[static_cast<size_t>(i)] - want[static_cast<size_t>(i)]) > 12) return false;
          return true;
        },
        limit);
  }

  std::unique_ptr<Recorder> recorder_;
  std::string dir_;
  std::optional<std::string> saved_tmpdir_, saved_runtime_;
  std::u16string cache_;
  bool private_window_ = false;  // set before SetUp: started as a private window is, with no folder
  bool started_ = false;
  cef_browser_t* browser_ = nullptr;
  int remote_debugging_port_ = 0;  // set before SetUp by fixtures that want a DevTools port
};

inline TestResponse html(std::string body) {
  return TestResponse{
      .status = 200, .headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = std::move(body)};
}

// "/" is red on the left half and blue on the right; "/green" is all green.
inline TestResponse split_page(const TestRequest& r) {
  if (r.path == "/green") return html("<html><body style='margin:0;background:#00ff00'></body></html>");
  return html(
      "<html><body style='margin:0'><div style='position:fixed;left:0;top:0;width:50%;height:100%;"
      "background:#ff0000'></div><div style='position:fixed;right:0;top:0;width:50%;height:100%;"
      "background:#0000ff'></div></body></html>");
}

}  // namespace chromium_test
