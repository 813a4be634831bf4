/*
 * Supplies the callback tables the tests give to Chromium and finds the processes it starts.
 * build_tables links app and client to their handlers, whose callbacks write events, pixels,
 * responses and downloads into the shared rec, where tests look for them. Direct access to rec's
 * fields holds rec->mu, while rec->add is called without it. Callbacks release the browser, frame,
 * request and similar objects they are handed, after their last use.
 */
#include "support/chromium_fixture.h"

#include <dirent.h>
#include <fcntl.h>

namespace chromium_test {

cef_browser_process_handler_t process_handler;
cef_app_t app;
cef_client_t client;
cef_render_handler_t render;
cef_load_handler_t load;
cef_display_handler_t display;
cef_life_span_handler_t life;
cef_request_handler_t request_handler;
cef_resource_request_handler_t resource;
cef_download_handler_t download;

// Each table is reset before it is filled, so a further call also puts back entries a test
// replaced, as the worker test does with get_resource_request_handler.
void build_tables() {
  process_handler = {};
  init_base(process_handler);
  process_handler.on_context_initialized = [](cef_browser_process_handler_t*) {
    std::lock_guard lock(rec->mu);
    rec->context_ready = true;
  };
  // The requested delay is ignored; nothing here schedules work, so the message pump has to be
  // driven from elsewhere.
  process_handler.on_schedule_message_pump_work = [](cef_browser_process_handler_t*, int64_t) {};
  app = {};
  init_base(app);
  app.on_before_command_line_processing = [](cef_app_t*, const cef_string_t*, cef_command_line_t* line) {
    // A switch the browser adds must reach Chromium unharmed.
    auto name = kelvarin::cef::u16("disable-features");
    auto value = kelvarin::cef::u16("WebGPU");
    cef_string_t n = kelvarin::cef::borrow(name), v = kelvarin::cef::borrow(value);
    line->append_switch_with_value(line, &n, &v);
    // Switches without a value come from this list, those with one from extra_switch_values. Both
    // must be filled before Chromium starts, as the command line is processed only then.
    for (auto& name : extra_switches) {
      auto text = kelvarin::cef::u16(name);
      cef_string_t t = kelvarin::cef::borrow(text);
      line->append_switch(line, &t);
    }
    for (auto& [sw, val] : extra_switch_values) {
      auto sn = kelvarin::cef::u16(sw), sv = kelvarin::cef::u16(val);
      cef_string_t sns = kelvarin::cef::borrow(sn), svs = kelvarin::cef::borrow(sv);
      line->append_switch_with_value(line, &sns, &svs);
    }
    rel(line);
  };
  app.get_browser_process_handler = [](cef_app_t*) { return &process_handler; };

  render = {};
  init_base(render);
  render.get_view_rect = [](cef_render_handler_t*, cef_browser_t* b, cef_rect_t* r) {
    std::lock_guard lock(rec->mu);
    *r = {0, 0, rec->view_w, rec->view_h};
    rel(b);
  };
  // The view rectangle is in logical units and this scale turns it into pixels: a view 800 wide at
  // scale 2 paints a frame 1600 wide. Returning 1 says that info was filled in.
  render.get_screen_info = [](cef_render_handler_t*, cef_browser_t* b, cef_screen_info_t* info) {
    std::lock_guard lock(rec->mu);
    info->device_scale_factor = rec->scale;
    rel(b);
    return 1;
  };
  render.on_paint = [](cef_render_handler_t*, cef_browser_t* b, cef_paint_element_type_t, size_t, const cef_rect_t*,
                       const void* buffer, int w, int h) {
    std::lock_guard lock(rec->mu);
    rec->frame_w = w;
    rec->frame_h = h;
    rec->frames++;
    auto* p = static_cast<const uint8_t*>(buffer);
    // The buffer belongs to Chromium and is valid only during the callback, so it is copied, four
    // bytes a pixel: 800 by 600 gives 1,920,000 bytes. Widening w first keeps the product out of
    // int range limits.
    rec->pixels.assign(p, p + static_cast<size_t>(w) * h * 4);
    // Runs with rec->mu held and on Chromium's buffer, so the hook should be short, must not lock
    // mu again and must not keep the pointer.
    if (rec->on_frame) rec->on_frame(p, w, h);
    rel(b);
  };

  load = {};
  init_base(load);
  load.on_loading_state_change = [](cef_load_handler_t*, cef_browser_t* b, int loading, int, int) {
    rec->add(std::string("loading ") + (loading ? "1" : "0"));
    rel(b);
  };
  load.on_load_start = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_transition_type_t) {
    // Subframes are left out here and in on_load_end, so a page with iframes adds one main-frame
    // entry per load. on_load_error below records every frame.
    if (f->is_main(f)) rec->add("load_start " + take(f->get_url(f)));
    rel(f);
    rel(b);
  };
  load.on_load_end = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, int status) {
    if (f->is_main(f)) rec->add("load_end " + std::to_string(status));
    rel(f);
    rel(b);
  };
  load.on_load_error = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_errorcode_t code,
                          const cef_string_t* text, const cef_string_t* url) {
    rec->add("load_error " + std::to_string(code) + " " + str(text) + " " + str(url));
    rel(f);
    rel(b);
  };

  display = {};
  init_base(display);
  display.on_address_change = [](cef_display_handler_t*, cef_browser_t* b, cef_frame_t* f, const cef_string_t* url) {
    rec->add("address " + str(url));
    rel(f);
    rel(b);
  };
  display.on_title_change = [](cef_display_handler_t*, cef_browser_t* b, const cef_string_t* title) {
    rec->add("title " + str(title));
    {
      std::lock_guard lock(rec->mu);
      rec->title = str(title);
    }
    rel(b);
  };
  display.on_console_message = [](cef_display_handler_t*, cef_browser_t* b, cef_log_severity_t level,
                                  const cef_string_t* message, const cef_string_t* source, int line) {
    rec->add("console " + std::to_string(level) + " " + std::to_string(line) + " " + str(source) + " " + str(message));
    rel(b);
    // 0 leaves the message to Chromium's normal console handling too.
    return 0;
  };

  life = {};
  init_base(life);
  life.on_after_created = [](cef_life_span_handler_t*, cef_browser_t* b) {
    rec->add("created");
    rel(b);
  };
  life.on_before_close = [](cef_life_span_handler_t*, cef_browser_t* b) {
    rec->add("closed");
    std::lock_guard lock(rec->mu);
    // Set after the event is added, so whoever sees closed as true also finds "closed" among the
    // events.
    rec->closed = true;
    rel(b);
  };

  request_handler = {};
  init_base(request_handler);
  request_handler.on_before_browse = [](cef_request_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_request_t* r, int,
                                        int) {
    std::string url = take(r->get_url(r));
    // Recorded before the decision, so a cancelled navigation shows up as well.
    rec->add("before_browse " + url);
    bool cancel;
    {
      std::lock_guard lock(rec->mu);
      // An empty pattern means cancel nothing. It needs its own check because find("") matches at
      // position 0 of every URL. Returning 1 stops the navigation.
      cancel = !rec->cancel_navigation.empty() && url.find(rec->cancel_navigation) != std::string::npos;
    }
    rel(r);
    rel(f);
    rel(b);
    return cancel ? 1 : 0;
  };
  request_handler.get_resource_request_handler = [](cef_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                                    cef_request_t* r, int, int, const cef_string_t*,
                                                    int*) -> cef_resource_request_handler_t* {
    rel(r);
    rel(f);
    rel(b);
    return &resource;
  };
  resource = {};
  init_base(resource);
  resource.on_before_resource_load = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                        cef_request_t* r, cef_callback_t* cb) {
    std::string url = take(r->get_url(r));
    bool block;
    {
      std::lock_guard lock(rec->mu);
      // Same rule as cancel_navigation: a substring of the URL, with empty meaning block nothing.
      block = !rec->block_resource.empty() && url.find(rec->block_resource) != std::string::npos;
    }
    auto name = kelvarin::cef::u16("X-Kelvarin"), value = kelvarin::cef::u16("seen");
    cef_string_t n = kelvarin::cef::borrow(name), v = kelvarin::cef::borrow(value);
    // The final 1 overwrites a header of that name already present. A server can tell by it that a
    // request passed through this handler.
    r->set_header_by_name(r, &n, &v, 1);
    // The answer is given by the return value at once, so the callback is released without being
    // used.
    rel(cb);
    rel(r);
    rel(f);
    rel(b);
    return block ? RV_CANCEL : RV_CONTINUE;
  };
  resource.on_resource_response = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                     cef_request_t* r, cef_response_t* resp) {
    std::string line = take(r->get_url(r)) + " " + take(resp->get_mime_type(resp));
    {
      std::lock_guard lock(rec->mu);
      rec->responses.push_back(line);
    }
    rel(resp);
    rel(r);
    rel(f);
    rel(b);
    // 0 lets the response go on unchanged.
    return 0;
  };

  download = {};
  init_base(download);
  download.can_download = [](cef_download_handler_t*, cef_browser_t* b, const cef_string_t*, const cef_string_t*) {
    rel(b);
    return 1;
  };
  download.on_before_download = [](cef_download_handler_t*, cef_browser_t* b, cef_download_item_t* item,
                                   const cef_string_t* name, cef_before_download_callback_t* cb) {
    std::string line = take(item->get_url(item)) + " " + str(name) + " " + take(item->get_mime_type(item));
    {
      std::lock_guard lock(rec->mu);
      rec->downloads.push_back(line);
    }
    // Released without being run, so no target path is given here; the test keeps only the
    // address, suggested name and MIME type.
    rel(cb);
    rel(item);
    rel(b);
    return 1;
  };
  download.on_download_updated = [](cef_download_handler_t*, cef_browser_t* b, cef_download_item_t* item,
                                    cef_download_item_callback_t* cb) {
    rel(cb);
    rel(item);
    rel(b);
  };

  client = {};
  init_base(client);
  client.get_render_handler = [](cef_client_t*) { return &render; };
  client.get_load_handler = [](cef_client_t*) { return &load; };
  client.get_display_handler = [](cef_client_t*) { return &display; };
  client.get_life_span_handler = [](cef_client_t*) { return &life; };
  client.get_request_handler = [](cef_client_t*) { return &request_handler; };
  client.get_download_handler = [](cef_client_t*) { return &download; };
}

// A file of /proc as it reads now: empty when its process has gone, which
// a helper of Chromium's may do between the listing and the read (the
// stream read threw "No such process" then).
std::string proc_text(const std::string& path) {
  std::string text;
  // O_CLOEXEC keeps the descriptor out of any program started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  // Reads until end or error, since /proc files do not report a usable size. Appending by length
  // keeps the NUL bytes that separate arguments in cmdline.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Renderers of this test's own Chromium, or (renderers false) its browser
// process itself.
std::vector<pid_t> our_renderers(bool renderers) {
  std::vector<pid_t> found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (auto* e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    // Names that are not numbers, such as "self", become 0 and are skipped.
    if (pid <= 0) continue;
    const std::string line = proc_text("/proc/" + std::to_string(pid) + "/cmdline");
    // Skips a process whose command line lacks the marker. One that has already gone reads as
    // empty and is dropped here too.
    if (renderers ? line.find("--type=renderer") == std::string::npos
                  : line.find("--remote-debugging-pipe") == std::string::npos)
      continue;
    // Only renderers of this test's own Chromium.
    for (pid_t p = pid; p > 1;) {
      // Climbs from the candidate through its parents: 420, then 410, then 400, and it is ours if
      // one of them is this test process. Reaching 1 or 0 means it belongs to someone else.
      if (p == getpid()) {
        found.push_back(pid);
        break;
      }
      const std::string stat = proc_text("/proc/" + std::to_string(p) + "/stat");
      // The name in parentheses may itself hold spaces or parentheses, so parsing starts after the
      // last one: "420 (a (b) c) S 410" gives state S and parent 410.
      auto close = stat.rfind(')');
      // An ancestor that exited during the climb reads as empty, and the candidate is left out.
      if (close == std::string::npos) break;
      int ppid = 0;
      char state;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) break;
      p = ppid;
    }
  }
  closedir(d);
  return found;
}

}  // namespace chromium_test
