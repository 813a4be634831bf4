// Frame delivery of the Chromium back end, in one run at 1440x860 and
// 3840x2160, on an animated loopback page (a full-size canvas repainted
// every frame, and a centre box that changes colour on each mousedown):
// `on_paint` frames per second and click-to-paint latency (median, 90th
// percentile and clicks that never painted) through the layer on both of
// its frame sources (Chromium's windows on a private display, copied
// through XShm on XDamage; the headless screencast), beside the same
// figures of the bare paths driven over the pipe without the layer
// (headful Chromium on a private Xvfb with the same copy; the headless
// screencast, every frame decoded to BGRA); then click-to-paint on a static
// page at 1440x860 on the same four paths. Plain program:
// ./bench-engine [seconds] (bench/engine/run.sh adds the engine's own frame
// work).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chromium_display.h"
#include "chromium_image.h"
#include "chromium_window_frames.h"
#include "kelvarin/cef/cef_capi.h"
#include "kelvarin/testing/http_server.h"
#include "raw_chromium.h"

namespace {

using Clock = std::chrono::steady_clock;
using engine_bench::Json;
using engine_bench::RawChromium;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// What the centre of a frame shows: the box's two colours, or neither.
enum Colour { kOther = 0, kRed = 1, kBlue = 2 };
// Pixels are BGRA, so byte 2 is red and byte 0 is blue; green is not read. The box's #f00 gives
// red 255 and blue 0, hence kRed, and the limits of 200 and 60 leave room for JPEG loss. The
// canvas behind it, at 40% saturation and 50% lightness, keeps its channels between about 76 and
// 179, and white text has blue at 255, so both come out as kOther.
Colour classify(const uint8_t* bgra) {
  if (bgra[2] > 200 && bgra[0] < 60) return kRed;
  if (bgra[0] > 200 && bgra[2] < 60) return kBlue;
  return kOther;
}

// Frames seen by one path, from whatever thread delivers them.
struct Seen {
  std::mutex mu;  // guards every field
  int frames = 0;
  int width = 0, height = 0;
  Colour centre = kOther;
  Clock::time_point first{};
  // Rows must be packed, w * 4 bytes each, because the centre is found by plain index: at 1440x860
  // it is row 430, column 720, byte (430 * 1440 + 720) * 4 = 2479680. The buffer is read during
  // the call and no pointer to it is kept.
  void frame(const uint8_t* bgra, int w, int h) {
    std::lock_guard lock(mu);
    // Stamped by the first frame of whatever size or colour, so it can be earlier than the frame
    // that ends the first wait in measure().
    if (frames++ == 0) first = Clock::now();
    width = w;
    height = h;
    centre = classify(bgra + (static_cast<size_t>(h / 2) * w + w / 2) * 4);
  }
  int count() {
    std::lock_guard lock(mu);
    return frames;
  }
  Colour colour() {
    std::lock_guard lock(mu);
    return centre;
  }
  // Looks at the latest frame alone; false until one has come.
  bool sized(int w, int h) {
    std::lock_guard lock(mu);
    return frames > 0 && width == w && height == h;
  }
};

// `why` is for a path that has ran == false. A median or p90 of -1 means that its rank fell on a
// lost click, which print() shows as "lost".
struct Result {
  bool ran = false;
  std::string why;
  double first_ms = -1, fps = 0, median = -1, p90 = -1;
  int clicks = 0, lost = 0;
};

// One path's measurement: `pump` runs its work for a moment, `click` sends
// a press and release at the centre.
Result measure(Seen& seen, int w, int h, double seconds, const std::function<void()>& pump,
               const std::function<void()>& click, Clock::time_point started) {
  Result r;
  // Pumps before each test, so a latency is only as fine as one pump, about half a millisecond to
  // a few. With a test that is always false it becomes a timed wait during which the path keeps
  // working; a plain sleep would stall the paths whose frames come from the pump.
  auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      pump();
      if (done()) return true;
    }
    return false;
  };
  // Size and colour must both fit: a blank page or a frame of another size may come first, and the
  // click loop below relies on the box starting out red.
  if (!until([&] { return seen.sized(w, h) && seen.colour() == kRed; }, std::chrono::seconds(30))) {
    r.why = "no frame of the page";
    return r;
  }
  r.ran = true;
  {
    // The block ends the lock before seen.count() below, which takes the same non-recursive mutex.
    std::lock_guard lock(seen.mu);
    r.first_ms = std::chrono::duration<double, std::milli>(seen.first - started).count();
  }
  // Keeps the first second after the page appears out of the frame rate.
  until([] { return false; }, std::chrono::milliseconds(1000));
  int before = seen.count();
  auto s0 = Clock::now();
  until([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  // Divides by the time that really passed, since the last pump can run beyond the limit: 300
  // frames in 5.0 s give 60.
  r.fps = (seen.count() - before) / (ms_since(s0) / 1000);

  // 20 clicks 150-300 ms apart, each timed until a frame shows the box's
  // new colour; one that never does within 3 s is lost.
  std::mt19937 random(7);
  std::vector<double> latencies;
  Colour want = kRed;
  for (int i = 0; i < 20; ++i) {
    want = want == kRed ? kBlue : kRed;
    // Taken before click(), so the cost of sending the press and release is part of the latency.
    auto c0 = Clock::now();
    click();
    if (until([&] { return seen.colour() == want; }, std::chrono::seconds(3)))
      latencies.push_back(ms_since(c0));
    else
      ++r.lost;
    // Still pumps, so a late frame can arrive and be seen by the check below.
    until([] { return false; }, std::chrono::milliseconds(150 + random() % 150));
    // A lost click leaves the box in either colour: start again from what shows.
    if (seen.colour() != want && seen.colour() != kOther) want = seen.colour();
  }
  r.clicks = 20;
  std::sort(latencies.begin(), latencies.end());
  // Lost clicks count as the slowest of all in both figures.
  auto at = [&](double q) {
    // Nearest rank among 20 clicks: the median is index 0.5 * 19 + 0.5 = 10, and p90 is 17.6 cut
    // to 17. The list holds just the clicks that painted, so with three lost it has 17 entries,
    // index 17 is past its end and p90 is -1.
    size_t i = static_cast<size_t>(q * (r.clicks - 1) + 0.5);
    return i < latencies.size() ? latencies[i] : -1.0;
  };
  r.median = at(0.5);
  r.p90 = at(0.9);
  return r;
}

// ------------------------------------------------- through the layer

Seen* layer_seen = nullptr;
// Read by get_view_rect. The callbacks are lambdas without captures, as C function pointers
// require, so a run hands them its state through these globals and must set them before it starts
// the layer.
int view_w = 0, view_h = 0;
std::atomic<bool> ready{false};

// The handler tables are globals that outlive each run, so counting references to them does
// nothing, and release reports that the object was not destroyed.
void noop_add(cef_base_ref_counted_t*) {}
int noop_release(cef_base_ref_counted_t*) { return 0; }
int one(cef_base_ref_counted_t*) { return 1; }
// Must come before the callbacks are assigned, as T{} wipes the table; those not set afterwards
// stay null. The C API expects `size` to hold the size of the struct.
template <class T>
void init(T& t) {
  t = T{};
  t.base.size = sizeof(T);
  t.base.add_ref = noop_add;
  t.base.release = noop_release;
  t.base.has_one_ref = one;
  t.base.has_at_least_one_ref = one;
}
// Under the C API's rules a callback owns a reference to each object argument other than its own
// `self`, so the callbacks below release what they are given even when they do not use it. Null is
// accepted.
template <class T>
void rel(T* o) {
  if (o) o->base.release(&o->base);
}

cef_browser_process_handler_t process;
cef_app_t app;
cef_client_t client;
cef_render_handler_t render;

// Runs once, before the first path; the tables then serve every run of the layer.
void build_tables() {
  init(process);
  process.on_context_initialized = [](cef_browser_process_handler_t*) { ready = true; };
  init(app);
  app.on_before_command_line_processing = [](cef_app_t*, const cef_string_t*, cef_command_line_t* l) { rel(l); };
  app.get_browser_process_handler = [](cef_app_t*) { return &process; };
  init(render);
  render.get_view_rect = [](cef_render_handler_t*, cef_browser_t* b, cef_rect_t* r) {
    *r = {0, 0, view_w, view_h};
    rel(b);
  };
  // Pop-up paints are left out, because their smaller picture would replace the size and centre
  // colour that measure() waits for.
  render.on_paint = [](cef_render_handler_t*, cef_browser_t* b, cef_paint_element_type_t type, size_t,
                       const cef_rect_t*, const void* buffer, int w, int h) {
    if (type == PET_VIEW && layer_seen) layer_seen->frame(static_cast<const uint8_t*>(buffer), w, h);
    rel(b);
  };
  init(client);
  client.get_render_handler = [](cef_client_t*) { return &render; };
}

// Widens byte by byte, which is right for ASCII only; it is used for the mkdtemp path and the
// loopback URL.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// One whole life of the layer per call: start, browser, measurement, shutdown. `source` receives
// the name of the frame source that the layer reports once it has started.
Result run_layer(bool windows, const std::string& url, int w, int h, double seconds, std::string& source) {
  // The variable has to be removed, not just left alone: the screencast run for one page size sets
  // it, and the windows run for the next size follows in the same process.
  if (windows)
    unsetenv("KELVARIN_FRAME_SOURCE");
  else
    setenv("KELVARIN_FRAME_SOURCE", "screencast", 1);
  Seen seen;
  layer_seen = &seen;
  view_w = w;
  view_h = h;
  // Still true from an earlier run, which would end the wait for the context at once.
  ready = false;
  char tmpl[] = "/tmp/kelvarin-engine-bench-XXXXXX";
  Result r;
  if (!mkdtemp(tmpl)) return r;
  std::u16string cache = u16(tmpl);
  cef_settings_t settings{};
  settings.size = sizeof settings;
  // The string is borrowed: it points into `cache` and has no destructor, so `cache` must outlive
  // the use of `settings`. The URL below is passed in the same way.
  settings.cache_path = {cache.data(), cache.size(), nullptr};
  cef_main_args_t args{0, nullptr};
  auto t0 = Clock::now();
  if (cef_initialize(&args, &settings, &app, nullptr) != 1) {
    r.why = "the layer did not start";
    return r;
  }
  source = kelvarin_cef_frame_source();
  // The context callback may need the message loop, so this pumps while it waits. After 15 s it
  // goes on, and the result of creating the browser decides.
  auto end = Clock::now() + std::chrono::seconds(15);
  while (!ready && Clock::now() < end) {
    cef_do_message_loop_work();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::u16string u = u16(url);
  cef_string_t us{u.data(), u.size(), nullptr};
  cef_window_info_t wi{};
  wi.size = sizeof wi;
  wi.windowless_rendering_enabled = 1;
  cef_browser_settings_t bs{};
  bs.size = sizeof bs;
  cef_browser_t* browser = cef_browser_host_create_browser_sync(&wi, &client, &us, &bs, nullptr, nullptr);
  if (browser) {
    cef_browser_host_t* host = browser->get_host(browser);
    r = measure(
        seen, w, h, seconds,
        [] {
          cef_do_message_loop_work();
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        },
        [&] {
          // The same centre pixel that Seen::frame samples, so the click lands on the box. In the
          // two calls the 0 and 1 after the button mean press and release.
          cef_mouse_event_t e{w / 2, h / 2, 0};
          host->send_mouse_click_event(host, &e, MBT_LEFT, 0, 1);
          host->send_mouse_click_event(host, &e, MBT_LEFT, 1, 1);
        },
        t0);
    // The close is forced, then the loop is pumped for 300 ms so that it can be worked through
    // before cef_shutdown. Both references are given back before that too.
    host->close_browser(host, 1);
    rel(host);
    auto close_end = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < close_end) cef_do_message_loop_work();
    rel(browser);
  } else {
    r.why = "no browser";
  }
  cef_shutdown();
  // Cleared after the shutdown because on_paint writes through it while the layer runs, and `seen`
  // lives on this stack.
  layer_seen = nullptr;
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return r;
}

// ------------------------------------------------- the bare paths

bool open_page(RawChromium& chrome, Json target, std::string& session) {
  // A failed call and a timed-out one look alike here: neither reply has a "result". The flat
  // attach lets later messages carry the session id themselves instead of being wrapped in another
  // command.
  Json created = chrome.call("Target.createTarget", std::move(target));
  if (!created.contains("result")) return false;
  Json attached =
      chrome.call("Target.attachToTarget", {{"targetId", created["result"]["targetId"]}, {"flatten", true}});
  if (!attached.contains("result")) return false;
  session = attached["result"]["sessionId"];
  chrome.call("Page.enable", Json::object(), session);
  return true;
}

// Uses send, not call, so no round trip for a reply is added to the latency that measure() is
// timing.
void raw_click(RawChromium& chrome, const std::string& session, int w, int h) {
  for (const char* type : {"mousePressed", "mouseReleased"})
    chrome.send("Input.dispatchMouseEvent",
                {{"type", type}, {"x", w / 2}, {"y", h / 2}, {"button", "left"}, {"clickCount", 1}}, session);
}

Result bare_screencast(const std::string& url, int w, int h, double seconds) {
  Result r;
  RawChromium chrome;
  auto t0 = Clock::now();
  std::string session;
  // Opens a blank page first so that the viewport is fixed before the real page loads.
  if (!chrome.start("/usr/bin/chromium", {}) || !open_page(chrome, {{"url", "about:blank"}}, session)) {
    r.why = "chromium did not start";
    return r;
  }
  // At scale 1 a frame is w by h pixels, the exact size that Seen::sized asks for.
  chrome.call("Emulation.setDeviceMetricsOverride",
              {{"width", w}, {"height", h}, {"deviceScaleFactor", 1}, {"mobile", false}}, session);
  chrome.call("Page.navigate", {{"url", url}}, session);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A refused start has no "result" and is tried again after 20 ms, up to 100 times.
  for (int i = 0; i < 100; ++i) {
    Json started = chrome.call("Page.startScreencast",
                               {{"format", "jpeg"}, {"quality", 90}, {"maxWidth", w}, {"maxHeight", h}}, session);
    if (started.contains("result")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Seen seen;
  return measure(
      seen, w, h, seconds,
      [&] {
        // The wait of up to 2 ms also paces the loop, so this pump needs no sleep. Other events
        // are dropped.
        auto e = chrome.next_event(std::chrono::milliseconds(2));
        if (!e || (*e)["method"] != "Page.screencastFrame") return;
        auto& p = (*e)["params"];
        // Chromium limits how many frames may be unacknowledged, so the answer goes out before the
        // slow decoding, and also for a frame that then fails to decode. The "sessionId" in the
        // event belongs to the screencast; the DevTools session is the last argument.
        chrome.send("Page.screencastFrameAck", {{"sessionId", p["sessionId"]}}, session);
        auto bytes = kelvarin::cef::decode_base64(p["data"].get<std::string>());
        if (!bytes) return;
        auto image = kelvarin::cef::decode_image(bytes->data(), bytes->size());
        if (image) seen.frame(image->pixels.data(), image->width, image->height);
      },
      [&] { raw_click(chrome, session, w, h); }, t0);
}

Result bare_windows(const std::string& url, int w, int h, double seconds) {
  using namespace kelvarin::cef::chromium;
  Result r;
  auto t0 = Clock::now();
  std::string why;
  // Big enough for the largest case: 3840 wide plus an offset of 1, and 2160 high plus 87 for the
  // bars, 2247 in all.
  auto display = start_private_display(4096, 2400, why);
  if (!display) {
    r.why = why;
    return r;
  }
  // `out` stands outside the block so that it survives it. At the block's end `chrome` is
  // destroyed first and `frames` next, both before the display they use is stopped.
  Result out;
  {
    auto frames = WindowFrames::open(display->name, display->cookie, why);
    RawChromium chrome;
    std::string session;
    const int bars = 87;  // Chromium's tab strip and toolbar at scale 1
    // The window is asked for with h + 87 rows, 947 for a page of 860, so that w by h pixels are
    // left for the page below the bars.
    if (!frames) {
      out.why = why;
    } else if (!chrome.start(
                   "/usr/lib/chromium/chromium",
                   {"--ozone-platform=x11", "--test-type", "--window-position=0,600", "--window-size=400,300"},
                   {"DISPLAY=" + display->name, "XAUTHORITY=" + display->auth_file}) ||
               !open_page(
                   chrome,
                   {{"url", url}, {"newWindow", true}, {"left", 1}, {"top", 0}, {"width", w}, {"height", h + bars}},
                   session)) {
      out.why = "chromium did not start";
    } else {
      Seen seen;
      frames->watch(1, bars, w, h, [&seen](WindowPicture&& p) { seen.frame(p.pixels.get(), p.width, p.height); });
      out = measure(
          seen, w, h, seconds,
          [&] {
            while (chrome.next_event(std::chrono::milliseconds(0))) {}
            std::this_thread::sleep_for(std::chrono::microseconds(500));
          },
          [&] { raw_click(chrome, session, w, h); }, t0);
      // The watch callback holds a reference to `seen`, so it is dropped before `seen` goes out of
      // scope.
      frames->forget(1);
    }
  }
  stop_private_display(*display);
  return out;
}

void print(const char* path, int w, int h, const Result& r) {
  if (!r.ran) {
    std::printf("%-34s %4dx%-4d  did not run: %s\n", path, w, h, r.why.c_str());
    return;
  }
  // Rounds to whole milliseconds by adding a half and cutting: 16.7 becomes 17.
  auto ms = [](double v) { return v < 0 ? std::string("lost") : std::to_string(static_cast<int>(v + 0.5)); };
  std::printf(
      "%-34s %4dx%-4d  first frame %6.0f ms  %5.1f frames/s  click to paint median %4s ms  p90 %4s ms  "
      "(%d of %d lost)\n",
      path, w, h, r.first_ms, r.fps, ms(r.median).c_str(), ms(r.p90).c_str(), r.lost, r.clicks);
  // Shows each path's line as soon as it is done, even when the output goes to a file or pipe.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (access("/usr/bin/chromium", X_OK) != 0) {
    std::fprintf(stderr, "chromium is not installed\n");
    return 1;
  }
  double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  kelvarin::testing::HttpTestServer server([](const kelvarin::testing::TestRequest& r) {
    // Any path other than /anim/3840 and /static gets the animated page at 1440x860. In both pages
    // the box is 200 px square and pulled back by 100 px, so it covers the centre pixel that is
    // clicked and sampled.
    int w = 1440, h = 860;
    if (r.path == "/anim/3840") w = 3840, h = 2160;
    std::string W = std::to_string(w), H = std::to_string(h);
    if (r.path == "/static")
      // Text and the box, nothing that moves: a click is the only change.
      return kelvarin::testing::TestResponse{
          .status = 200,
          .headers = {{"Content-Type", "text/html"}},
          .body =
              "<html><body style='margin:0;overflow:hidden;font:16px sans-serif;background:#eee'>"
              "<div style='width:600px;padding:24px'>" +
              std::string(40, ' ') +
              "A static column of text. Nothing here moves until the box is clicked.</div>"
              "<div id=b style='position:fixed;left:50%;top:50%;width:200px;height:200px;margin:-100px;"
              "background:#f00'></div><script>let red=true;document.onmousedown=()=>{red=!red;"
              "b.style.background=red?'#f00':'#0000ff'};</script></body></html>"};
    return kelvarin::testing::TestResponse{
        .status = 200,
        .headers = {{"Content-Type", "text/html"}},
        .body =
            "<html><body style='margin:0;overflow:hidden'>"
            "<canvas id=c width=" +
            W + " height=" + H +
            " style='position:fixed;left:0;top:0'></canvas>"
            "<div id=b style='position:fixed;left:50%;top:50%;width:200px;height:200px;margin:-100px;"
            "background:#f00'></div><script>let red=true;document.onmousedown=()=>{red=!red;"
            "b.style.background=red?'#f00':'#0000ff'};const x=c.getContext('2d');let t=0;function f(){t++;"
            "x.fillStyle='hsl('+(t%360)+',40%,50%)';x.fillRect(0,0," +
            W + "," + H +
            ");"
            "x.fillStyle='#fff';x.font='64px sans-serif';x.fillText('frame '+t,100,200);"
            "requestAnimationFrame(f)}f();</script></body></html>"};
  });
  build_tables();
  std::printf("Frame paths on an animated page (a full-size canvas each frame), %.0f s of frames, 20 clicks each\n",
              seconds);
  struct Size {
    int w, h;
    const char* path;
  };
  for (Size s : {Size{1440, 860, "/anim"}, Size{3840, 2160, "/anim/3840"}, Size{1440, 860, "/static"}}) {
    if (s.path == std::string("/static"))
      std::printf("A static page (text and the box): only click to paint tells; it paints nothing else\n");
    const std::string url = server.base_url() + s.path;
    std::string source;
    // Kept in a variable so that `source` can be printed under its line; the screencast run below
    // overwrites it.
    Result windows = run_layer(true, url, s.w, s.h, seconds, source);
    print("layer, Chromium's windows (XShm)", s.w, s.h, windows);
    std::printf("    frame source: %s\n", source.c_str());
    print("layer, headless screencast", s.w, s.h, run_layer(false, url, s.w, s.h, seconds, source));
    print("bare headful on Xvfb, XShm", s.w, s.h, bare_windows(url, s.w, s.h, seconds));
    print("bare headless screencast", s.w, s.h, bare_screencast(url, s.w, s.h, seconds));
  }
  return 0;
}
