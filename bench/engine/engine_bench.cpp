// Frame delivery of the Chromium back end at 1440x860: start-up to the first
// painted frame, frames per second of an animated page (screencast path),
// click-to-paint latency, and beside them the screenshot path's rate
// (invalidate, one Page.captureScreenshot per frame). Then the same three
// numbers for the bare frame paths, driven over the pipe without the layer:
// the full chromium's screencast and back-to-back screenshots, and
// chromium-headless-shell with begin-frame control (one
// HeadlessExperimental.beginFrame with a screenshot per frame). Every path
// decodes its frames to BGRA with the layer's decoder. Plain program:
// ./bench-engine [seconds]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chromium_image.h"
#include "kelvarin/cef/cef_capi.h"
#include "kelvarin/testing/http_server.h"
#include "raw_chromium.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1440, kHeight = 860;

std::mutex mu;  // guards the fields below
bool ready = false, loaded = false;
int frames = 0;
Clock::time_point first_frame{};
uint8_t last_red = 0;

void noop_add(cef_base_ref_counted_t*) {}
int noop_release(cef_base_ref_counted_t*) { return 0; }
int one(cef_base_ref_counted_t*) { return 1; }
template <class T>
void init(T& t) {
  t.base.size = sizeof(T);
  t.base.add_ref = noop_add;
  t.base.release = noop_release;
  t.base.has_one_ref = one;
  t.base.has_at_least_one_ref = one;
}
template <class T>
void rel(T* o) {
  if (o) o->base.release(&o->base);
}

cef_browser_process_handler_t process;
cef_app_t app;
cef_client_t client;
cef_render_handler_t render;
cef_load_handler_t load;

void pump_for(std::chrono::milliseconds d) {
  auto end = Clock::now() + d;
  while (Clock::now() < end) {
    cef_do_message_loop_work();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
template <class F>
bool pump_until(F done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    cef_do_message_loop_work();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

// ------------------------------------------------- bare comparison paths

using engine_bench::Json;
using engine_bench::RawChromium;

enum class RawPath { Screencast, Screenshot, BeginFrame };

struct RawResult {
  double first_ms = -1, fps = 0, click_ms = -1;
  int clicks = 0;
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Red channel at the centre of a frame, or -1 for a frame that does not decode.
int decoded_red(const Json& data) {
  if (!data.is_string()) return -1;
  auto bytes = kelvarin::cef::decode_base64(data.get<std::string>());
  if (!bytes) return -1;
  auto image = kelvarin::cef::decode_image(bytes->data(), bytes->size());
  if (!image || image->width != kWidth || image->height != kHeight) return -1;
  return image->pixels[(static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2) * 4 + 2];
}

struct RawDriver {
  RawChromium chrome;
  RawPath path;
  std::string session;
  bool navigated = false;

  // The next frame's centre red, or -1 when none came within the limit.
  int frame(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (path == RawPath::Screencast) {
        auto e = chrome.next_event(std::chrono::milliseconds(100));
        if (!e) continue;
        note(*e);
        if ((*e)["method"] == "Page.screencastFrame") {
          auto& p = (*e)["params"];
          chrome.send("Page.screencastFrameAck", {{"sessionId", p["sessionId"]}}, session);
          int red = decoded_red(p["data"]);
          if (red >= 0) return red;
        }
        continue;
      }
      Json reply = path == RawPath::Screenshot
                       ? chrome.call("Page.captureScreenshot", {{"format", "jpeg"}, {"quality", 90}, {"optimizeForSpeed", true}}, session)
                       : chrome.call("HeadlessExperimental.beginFrame", {{"screenshot", {{"format", "jpeg"}, {"quality", 90}}}}, session);
      drain();
      if (!reply.contains("result")) continue;
      auto& r = reply["result"];
      int red = decoded_red(r.contains("data") ? r["data"] : r.contains("screenshotData") ? r["screenshotData"] : Json());
      if (red >= 0) return red;
    }
    return -1;
  }
  void note(const Json& e) {
    if (e["method"] == "Page.frameNavigated" && !e["params"]["frame"].contains("parentId")) navigated = true;
  }
  void drain() {
    while (auto e = chrome.next_event(std::chrono::milliseconds(0))) note(*e);
  }
  // Loads a page and waits for its commit (frames keep being asked meanwhile
  // on the begin-frame path, which paints nothing unless told to).
  bool load(const std::string& url) {
    navigated = false;
    chrome.send("Page.navigate", {{"url", url}}, session);
    auto end = Clock::now() + std::chrono::seconds(15);
    while (!navigated && Clock::now() < end) {
      if (path == RawPath::BeginFrame) {
        chrome.call("HeadlessExperimental.beginFrame", {{"noDisplayUpdates", true}}, session);
        drain();
      } else if (auto e = chrome.next_event(std::chrono::milliseconds(100))) {
        note(*e);
      }
    }
    if (navigated && path == RawPath::Screencast) {
      // Refused while the new document is not in yet: asked again.
      chrome.call("Page.stopScreencast", Json::object(), session);
      for (int i = 0; i < 100; ++i) {
        Json r = chrome.call("Page.startScreencast", {{"format", "jpeg"}, {"quality", 90}, {"maxWidth", kWidth},
                                                      {"maxHeight", kHeight}}, session);
        if (r.contains("result")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return navigated;
  }
};

RawResult run_raw(const std::string& exe, RawPath path, const std::string& base, double seconds) {
  RawResult out;
  RawDriver d;
  d.path = path;
  auto t0 = Clock::now();
  std::vector<std::string> extra;
  if (path == RawPath::BeginFrame) extra = {"--enable-begin-frame-control", "--run-all-compositor-stages-before-draw"};
  if (!d.chrome.start(exe, extra)) return out;
  Json target = {{"url", "about:blank"}};
  if (path == RawPath::BeginFrame) target["enableBeginFrameControl"] = true;
  Json created = d.chrome.call("Target.createTarget", target);
  if (!created.contains("result")) return out;
  Json attached = d.chrome.call("Target.attachToTarget", {{"targetId", created["result"]["targetId"]}, {"flatten", true}});
  if (!attached.contains("result")) return out;
  d.session = attached["result"]["sessionId"];
  d.chrome.call("Page.enable", Json::object(), d.session);
  d.chrome.call("Emulation.setDeviceMetricsOverride",
                {{"width", kWidth}, {"height", kHeight}, {"deviceScaleFactor", 1}, {"mobile", false}}, d.session);
  if (!d.load(base + "/static")) return out;
  if (d.frame(std::chrono::seconds(15)) < 0) return out;
  out.first_ms = ms_since(t0);

  // Click to paint, as the layer's run below measures it.
  std::vector<double> latencies;
  for (int i = 0; i < 10; ++i) {
    d.chrome.call("Runtime.evaluate", {{"expression", "document.body.style.background='#000'"}}, d.session);
    for (int k = 0; k < 40 && d.frame() > 40;) ++k;
    auto c0 = Clock::now();
    for (const char* type : {"mousePressed", "mouseReleased"})
      d.chrome.send("Input.dispatchMouseEvent", {{"type", type}, {"x", kWidth / 2}, {"y", kHeight / 2},
                                                 {"button", "left"}, {"clickCount", 1}}, d.session);
    for (int k = 0; k < 60; ++k) {
      int red = d.frame(std::chrono::seconds(3));
      if (red < 0) break;
      if (red > 200) {
        latencies.push_back(ms_since(c0));
        break;
      }
    }
  }
  std::sort(latencies.begin(), latencies.end());
  out.clicks = static_cast<int>(latencies.size());
  // Lost clicks count as the slowest: the median of all ten.
  if (latencies.size() > 5) out.click_ms = latencies[5];

  // Frames of the animated page.
  if (!d.load(base + "/anim")) return out;
  for (int i = 0; i < 10; ++i) d.frame();
  int count = 0;
  auto s0 = Clock::now();
  while (ms_since(s0) < seconds * 1000)
    if (d.frame(std::chrono::seconds(2)) >= 0) ++count;
  out.fps = count / (ms_since(s0) / 1000);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (access("/usr/bin/chromium", X_OK) != 0) {
    std::fprintf(stderr, "chromium is not installed\n");
    return 1;
  }
  double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  kelvarin::testing::HttpTestServer server([](const kelvarin::testing::TestRequest& r) {
    if (r.path == "/static")
      return kelvarin::testing::TestResponse{
          .status = 200,
          .headers = {{"Content-Type", "text/html"}},
          .body = "<html><body style='margin:0;background:#000'"
                  " onmousedown=\"document.body.style.background='#f00'\"></body></html>"};
    return kelvarin::testing::TestResponse{
        .status = 200,
        .headers = {{"Content-Type", "text/html"}},
        .body = "<html><body style='margin:0;background:#123'><canvas id=c width=1440 height=860></canvas><script>"
                "const x=c.getContext('2d');let t=0;function f(){t++;x.fillStyle='hsl('+(t%360)+',80%,50%)';"
                "x.fillRect(0,0,1440,860);x.fillStyle='#fff';x.font='64px sans-serif';x.fillText('frame '+t,100,400);"
                "requestAnimationFrame(f)}f();</script></body></html>"};
  });

  init(process);
  process.on_context_initialized = [](cef_browser_process_handler_t*) {
    std::lock_guard lock(mu);
    ready = true;
  };
  init(app);
  app.on_before_command_line_processing = [](cef_app_t*, const cef_string_t*, cef_command_line_t* l) { rel(l); };
  app.get_browser_process_handler = [](cef_app_t*) { return &process; };
  init(render);
  render.get_view_rect = [](cef_render_handler_t*, cef_browser_t* b, cef_rect_t* r) {
    *r = {0, 0, kWidth, kHeight};
    rel(b);
  };
  render.on_paint = [](cef_render_handler_t*, cef_browser_t* b, cef_paint_element_type_t, size_t, const cef_rect_t*,
                       const void* buffer, int w, int h) {
    std::lock_guard lock(mu);
    if (frames++ == 0) first_frame = Clock::now();
    const uint8_t* p = static_cast<const uint8_t*>(buffer) + (static_cast<size_t>(h / 2) * w + w / 2) * 4;
    last_red = p[2];
    rel(b);
  };
  init(load);
  load.on_load_end = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, int) {
    std::lock_guard lock(mu);
    loaded = true;
    rel(f);
    rel(b);
  };
  init(client);
  client.get_render_handler = [](cef_client_t*) { return &render; };
  client.get_load_handler = [](cef_client_t*) { return &load; };

  char tmpl[] = "/tmp/kelvarin-engine-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::u16string cache;
  for (char c : std::string(tmpl)) cache.push_back(static_cast<char16_t>(c));
  cef_settings_t settings{};
  settings.size = sizeof settings;
  settings.cache_path = {cache.data(), cache.size(), nullptr};
  cef_main_args_t args{0, nullptr};

  auto t0 = Clock::now();
  if (cef_initialize(&args, &settings, &app, nullptr) != 1) return 1;
  pump_until([] { std::lock_guard l(mu); return ready; }, std::chrono::seconds(15));
  auto t_ready = Clock::now();
  std::string url = server.base_url() + "/anim";
  std::u16string u(url.begin(), url.end());
  cef_string_t us{u.data(), u.size(), nullptr};
  cef_window_info_t wi{};
  wi.size = sizeof wi;
  wi.windowless_rendering_enabled = 1;
  cef_browser_settings_t bs{};
  bs.size = sizeof bs;
  cef_browser_t* browser = cef_browser_host_create_browser_sync(&wi, &client, &us, &bs, nullptr, nullptr);
  if (!browser) return 1;
  pump_until([] { std::lock_guard l(mu); return frames > 0; }, std::chrono::seconds(15));
  Clock::time_point painted;
  {
    std::lock_guard l(mu);
    painted = first_frame;
  }
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("start to context ready      %8.1f ms\n", ms(t_ready - t0));
  std::printf("start to first painted frame %7.1f ms\n", ms(painted - t0));

  pump_for(std::chrono::milliseconds(1000));
  int before;
  {
    std::lock_guard l(mu);
    before = frames;
  }
  auto s0 = Clock::now();
  pump_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  int cast_frames;
  {
    std::lock_guard l(mu);
    cast_frames = frames - before;
  }
  double cast_fps = cast_frames / std::chrono::duration<double>(Clock::now() - s0).count();
  std::printf("screencast, animated page   %8.1f frames/s at %dx%d\n", cast_fps, kWidth, kHeight);

  // The screenshot path: hidden (no cast), one invalidate per delivered frame.
  cef_browser_host_t* host = browser->get_host(browser);
  host->was_hidden(host, 1);
  host->was_hidden(host, 0);
  host->was_hidden(host, 1);
  pump_for(std::chrono::milliseconds(300));
  // was_hidden(1) stops painting entirely; shown again and the cast stopped by
  // hand through the DevTools method to measure screenshots alone.
  host->was_hidden(host, 0);
  auto stop = std::u16string(u"Page.stopScreencast");
  cef_string_t ss{stop.data(), stop.size(), nullptr};
  host->execute_dev_tools_method(host, 0, &ss, nullptr);
  pump_for(std::chrono::milliseconds(300));
  {
    std::lock_guard l(mu);
    before = frames;
  }
  s0 = Clock::now();
  int shots = 0;
  while (Clock::now() - s0 < std::chrono::milliseconds(static_cast<int>(seconds * 1000))) {
    int seen;
    {
      std::lock_guard l(mu);
      seen = frames;
    }
    host->invalidate(host, PET_VIEW);
    pump_until([&] { std::lock_guard l(mu); return frames > seen; }, std::chrono::seconds(2));
    shots++;
  }
  int shot_frames;
  {
    std::lock_guard l(mu);
    shot_frames = frames - before;
  }
  double shot_fps = shot_frames / std::chrono::duration<double>(Clock::now() - s0).count();
  std::printf("screenshot per invalidate   %8.1f frames/s at %dx%d\n", shot_fps, kWidth, kHeight);

  // Click-to-paint: a static black page turns red on mousedown.
  {
    std::lock_guard l(mu);
    loaded = false;
  }
  std::string surl = server.base_url() + "/static";
  std::u16string su(surl.begin(), surl.end());
  cef_string_t sus{su.data(), su.size(), nullptr};
  cef_frame_t* frame = browser->get_main_frame(browser);
  frame->load_url(frame, &sus);
  rel(frame);
  host->was_hidden(host, 1);
  host->was_hidden(host, 0);
  pump_until([] { std::lock_guard l(mu); return loaded; }, std::chrono::seconds(10));
  pump_for(std::chrono::milliseconds(500));
  std::vector<double> latencies;
  for (int i = 0; i < 10; ++i) {
    auto js = std::u16string(u"document.body.style.background='#000'");
    cef_frame_t* f = browser->get_main_frame(browser);
    cef_string_t jss{js.data(), js.size(), nullptr};
    f->execute_java_script(f, &jss, nullptr, 0);
    rel(f);
    pump_until([] { std::lock_guard l(mu); return last_red < 40; }, std::chrono::seconds(3));
    cef_mouse_event_t e{720, 430, 0};
    auto c0 = Clock::now();
    host->send_mouse_click_event(host, &e, MBT_LEFT, 0, 1);
    host->send_mouse_click_event(host, &e, MBT_LEFT, 1, 1);
    if (pump_until([] { std::lock_guard l(mu); return last_red > 200; }, std::chrono::seconds(3)))
      latencies.push_back(ms(Clock::now() - c0));
  }
  std::sort(latencies.begin(), latencies.end());
  // A click that never painted is the slowest of all, not one left out:
  // the median counts it, and the lost ones are printed.
  size_t lost = 10 - latencies.size();
  if (latencies.size() > 5)
    std::printf("click to painted change     %8.1f ms median (%zu lost of 10, min %.1f, max %.1f)\n",
                latencies[5], lost, latencies.front(), latencies.back());
  else
    std::printf("click to painted change     lost (%zu lost of 10)\n", lost);
  rel(host);
  host = browser->get_host(browser);
  host->close_browser(host, 1);
  rel(host);
  pump_for(std::chrono::milliseconds(300));
  rel(browser);
  cef_shutdown();

  // The bare paths, one Chromium each, after the layer's has gone.
  struct Mode {
    const char* name;
    const char* exe;
    RawPath path;
  };
  for (Mode m : {Mode{"bare chromium, screencast", "/usr/bin/chromium", RawPath::Screencast},
                 Mode{"bare chromium, screenshots", "/usr/bin/chromium", RawPath::Screenshot},
                 Mode{"headless shell, begin frames", "/usr/bin/chromium-headless-shell", RawPath::BeginFrame}}) {
    if (access(m.exe, X_OK) != 0) {
      std::printf("%-29s  %s is not installed\n", m.name, m.exe);
      continue;
    }
    RawResult r = run_raw(m.exe, m.path, server.base_url(), seconds);
    if (r.click_ms >= 0)
      std::printf("%-29s  start to first frame %7.1f ms, %5.1f frames/s, click to paint %6.1f ms median (%d lost of 10)\n",
                  m.name, r.first_ms, r.fps, r.click_ms, 10 - r.clicks);
    else
      std::printf("%-29s  start to first frame %7.1f ms, %5.1f frames/s, click to paint lost (%d lost of 10)\n",
                  m.name, r.first_ms, r.fps, 10 - r.clicks);
  }
  return 0;
}
