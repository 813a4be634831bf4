// The Chromium back end: Debian's chromium runs headless and is driven over
// its DevTools pipe (commands on the child's fd 3, replies and events on its
// fd 4, each message JSON ended by a NUL byte). Chromium opens no DevTools
// port; DevTools views talk to the layer's own endpoint (chromium_devtools),
// which relays to the pipe. This file holds the process and its pipe: the
// child's start and end, the writer and reader threads, the queues of tasks
// for the UI and reader threads, and the routing of each message to the
// file of its concern (chromium_core.h lists them).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ranges>

#include "backend.h"
#include "chromium_core.h"
#include "chromium_data_folder.h"
#include "command_line.h"
#include "text.h"

namespace kelvarin::cef::chromium {

void Core::send(const std::string& method, Json params, const std::string& session,
                std::function<void(const Json&)> on_reply) {
  Json msg = {{"method", method}, {"params", params.is_null() ? Json::object() : std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  std::unique_lock wl(write_mu);
  int64_t id = next_id++;
  msg["id"] = id;
  bool gone;
  {
    std::lock_guard lock(mu);
    gone = dead;
    if (!gone && on_reply) replies[id] = std::move(on_reply);
  }
  if (gone) {
    // Chromium has gone: the answer is a failure, at once, so that nobody
    // waits and every callback hangs on nothing.
    wl.unlock();
    wipe(msg);
    if (on_reply) on_reply(Json{{"error", {{"message", "Chromium has gone"}}}});
    return;
  }
  std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  wipe(msg);  // a login's or a form's password may be in it
  static const bool debug = std::getenv("KELVARIN_CDP_DEBUG") != nullptr;
  if (debug) fprintf(stderr, ">> %.3000s\n", text.c_str());
  text.push_back('\0');
  // Never written here: Chromium may be blocked writing to us while the
  // reader thread sends, so one thread of its own does the writing.
  {
    std::lock_guard lock(out_mu);
    outgoing.push_back(std::move(text));
  }
  out_cv.notify_one();
}

std::string Core::browser_context() const {
  std::lock_guard lock(context_mu);
  return private_context;
}

Json Core::in_context(Json params) const {
  if (std::string context = browser_context(); !context.empty()) params["browserContextId"] = context;
  return params;
}

void Core::send_to_page(const std::string& method, Json params, const std::string& session, int attempts) {
  std::weak_ptr<Core> weak = weak_from_this();
  Json copy = params;
  send(method, std::move(params), session, [weak, method, copy, session, attempts](const Json& reply) {
    if (!reply.contains("error") || attempts <= 1 ||
        jstr(jget(reply, "error"), "message").find("Not attached") == std::string::npos)
      return;
    auto c = weak.lock();
    if (!c) return;
    c->after(std::chrono::milliseconds(5), [weak, method, copy, session, attempts] {
      if (auto c = weak.lock()) c->send_to_page(method, copy, session, attempts - 1);
    });
  });
}

void Core::write_loop() {
  pthread_setname_np(pthread_self(), "cef-pipe-out");
  // A Chromium that died makes writes fail with EPIPE instead of a signal.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  for (;;) {
    std::string text;
    {
      std::unique_lock lock(out_mu);
      out_cv.wait(lock, [&] { return out_stop || !outgoing.empty(); });
      if (outgoing.empty()) return;
      text = std::move(outgoing.front());
      outgoing.pop_front();
    }
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::write(to_child, text.data() + off, text.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    wipe(text);
  }
}

Json Core::call(const std::string& method, Json params, const std::string& session, int timeout_ms) {
  auto waiter = std::make_shared<ReplyWaiter>();
  send(method, std::move(params), session, [waiter](const Json& reply) {
    std::lock_guard lock(waiter->mu);
    waiter->reply = reply;
    waiter->done = true;
    waiter->cv.notify_all();
  });
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return waiter->done; });
  return waiter->done ? waiter->reply : Json();
}

void Core::pump_soon() {
  std::lock_guard lock(handler_mu);
  if (process_handler && process_handler->on_schedule_message_pump_work)
    process_handler->on_schedule_message_pump_work(process_handler, 0);
}

void Core::post_ui(std::function<void()> task) {
  {
    std::lock_guard lock(mu);
    ui_tasks.push_back(std::move(task));
  }
  pump_soon();
}

void Core::post_io(std::function<void()> task) {
  {
    std::lock_guard lock(mu);
    io_tasks.push_back(std::move(task));
  }
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
}

// Any thread: `task` runs on the timer thread once `delay` has passed (not
// at all once the back end stops). Tasks are short: they send or post.
void Core::after(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(timer_mu);
    if (timer_stop) return;
    timers.emplace(Clock::now() + delay, std::move(task));
  }
  timer_cv.notify_one();
}

void Core::post_work(std::function<void()> task) {
  {
    std::lock_guard lock(work_mu);
    if (work_stop) return;
    work.push_back(std::move(task));
  }
  work_cv.notify_one();
}

void Core::work_loop() {
  pthread_setname_np(pthread_self(), "cef-work");
  std::unique_lock lock(work_mu);
  for (;;) {
    work_cv.wait(lock, [&] { return work_stop || !work.empty(); });
    if (work_stop) break;
    auto task = std::move(work.front());
    work.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  work.clear();
}

void Core::timer_loop() {
  pthread_setname_np(pthread_self(), "cef-timer");
  std::unique_lock lock(timer_mu);
  while (!timer_stop) {
    if (timers.empty()) {
      timer_cv.wait(lock);
      continue;
    }
    auto next = timers.begin();
    if (Clock::now() < next->first) {
      timer_cv.wait_until(lock, next->first);
      continue;
    }
    auto task = std::move(next->second);
    timers.erase(next);
    lock.unlock();
    task();
    lock.lock();
  }
  timers.clear();
}

std::shared_ptr<Tab> Core::tab_of_session(const std::string& session) {
  std::lock_guard lock(mu);
  auto it = by_session.find(session);
  return it == by_session.end() ? nullptr : it->second;
}
std::shared_ptr<Tab> Core::tab_of_target(const std::string& target) {
  std::lock_guard lock(mu);
  for (auto& [id, t] : tabs)
    if (t->target_id == target) return t;
  return nullptr;
}

void Core::read_loop() {
  pthread_setname_np(pthread_self(), "cef-io");
  std::string buffer;
  buffer.reserve(4 << 20);
  // Not zeroed: a pipe hands over a fraction of it at a time, and only the
  // pages a read reaches ever become ours. The 4 MB reserved above stay
  // untouched the same way until messages fill them.
  constexpr size_t kChunk = 1 << 20;
  const auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  size_t chunk_used = 0;  // the most one read wrote
  struct WipeAtEnd {
    std::string& buffer;
    char* chunk;
    const size_t& used;
    ~WipeAtEnd() {
      wipe(buffer);
      OPENSSL_cleanse(chunk, used);
    }
  } wipe_at_end{buffer, chunk.get(), chunk_used};
  for (;;) {
    pollfd fds[2] = {{from_child, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] auto r = ::read(wake_fd, &v, sizeof v);
      for (;;) {
        std::function<void()> task;
        {
          std::lock_guard lock(mu);
          if (io_tasks.empty()) break;
          task = std::move(io_tasks.front());
          io_tasks.pop_front();
        }
        task();
      }
      std::lock_guard lock(mu);
      if (stopping && dead) return;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = ::read(from_child, chunk.get(), kChunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        std::unordered_map<int64_t, std::function<void(const Json&)>> left;
        {
          std::lock_guard lock(mu);
          dead = true;
          left.swap(replies);
        }
        Json failure = {{"error", {{"message", "Chromium has gone"}}}};
        for (auto& [id, f] : left) f(failure);
        std::vector<std::shared_ptr<Tab>> open;
        {
          std::lock_guard lock(mu);
          for (auto& [id, t] : tabs) open.push_back(t);
        }
        for (auto& t : open) {
          post_ui([this, t] {
            with_handler<&cef_client_t::get_request_handler>(t, [&](cef_request_handler_t* h) {
              if (!h->on_render_process_terminated) return;
              auto text = u16("Chromium has gone");
              cef_string_t s = borrow(text);
              h->on_render_process_terminated(h, browser_arg(*t), TS_PROCESS_CRASHED, -1, &s);
            });
          });
        }
        // Keep serving posted IO tasks until shutdown stops the thread.
        for (;;) {
          {
            std::lock_guard lock(mu);
            if (stopping) return;
          }
          pollfd w{wake_fd, POLLIN, 0};
          if (::poll(&w, 1, -1) < 0 && errno != EINTR) return;
          uint64_t v;
          [[maybe_unused]] auto r = ::read(wake_fd, &v, sizeof v);
          for (;;) {
            std::function<void()> task;
            {
              std::lock_guard lock(mu);
              if (stopping && io_tasks.empty()) return;
              if (io_tasks.empty()) break;
              task = std::move(io_tasks.front());
              io_tasks.pop_front();
            }
            task();
          }
        }
      }
      // Messages may carry secrets: no copy is let go unwiped, not even the
      // storage the buffer grows out of.
      size_t n = static_cast<size_t>(got);
      if (buffer.size() + n > buffer.capacity()) {
        std::string bigger;
        bigger.reserve(std::max(buffer.capacity() * 2, buffer.size() + n));
        bigger.append(buffer);
        wipe(buffer);
        buffer.swap(bigger);
      }
      chunk_used = std::max(chunk_used, n);
      buffer.append(chunk.get(), n);
      OPENSSL_cleanse(chunk.get(), n);
      size_t start = 0;
      for (;;) {
        size_t end = buffer.find('\0', start);
        if (end == std::string::npos) break;
        Json msg;
        bool readable = true;
        try {
          msg = Json::parse(std::string_view(buffer).substr(start, end - start));
        } catch (const Json::parse_error&) {
          readable = false;  // dropped; the next message stands alone
        }
        // A fault in handling is no message fault: it reaches the process's
        // crash hook rather than being dropped here.
        if (readable) handle_message(msg);
        wipe(msg);
        start = end + 1;
      }
      OPENSSL_cleanse(buffer.data(), start);
      buffer.erase(0, start);
    }
  }
}

void Core::handle_message(const Json& msg) {
  static const bool debug = std::getenv("KELVARIN_CDP_DEBUG") != nullptr;
  if (debug) fprintf(stderr, "<< %.300s\n", msg.dump().c_str());
  if (to_front_end(msg)) return;
  if (msg.contains("id") && msg["id"].is_number_integer()) {
    std::function<void(const Json&)> f;
    {
      std::lock_guard lock(mu);
      auto it = replies.find(msg["id"].get<int64_t>());
      if (it == replies.end()) return;
      f = std::move(it->second);
      replies.erase(it);
    }
    f(msg);
    return;
  }
  std::string method = jstr(msg, "method");
  if (method.empty()) return;
  static const Json empty = Json::object();
  handle_event(method, msg.contains("params") ? msg["params"] : empty, jstr(msg, "sessionId"));
}

// Reader thread: each event goes to the file of its concern. Targets come
// and go (chromium_targets), downloads begin (chromium_downloads); then the
// event's session names its tab: a page's, a frame's of another site
// (chromium_targets first), or a worker's. Pop-ups (chromium_popups),
// pictures (chromium_screencast), dialogs (chromium_pages), requests and
// logins (chromium_requests), and the page's own life (chromium_pages).
void Core::handle_event(const std::string& method, const Json& params, const std::string& session) {
  if (target_event(method, params, session)) return;
  if (download_event(method, params)) return;
  if (method == "Fetch.requestPaused" && discarded_request(params, session)) return;
  auto tab = tab_of_session(session);
  // A frame's own session: what it shares with pages goes on below.
  if (!tab) tab = frame_event(method, params, session);
  if (!tab) {
    // A worker's session: its requests and auth challenges take the page's
    // paths, as from the frame that started it (or from no frame).
    auto worker = worker_session(session);
    if (!worker || (method != "Fetch.requestPaused" && method != "Fetch.authRequired")) return;
    tab = worker->tab;
    if (method == "Fetch.requestPaused") {
      Json p = params;
      p["frameId"] = worker->frame_id.empty() ? std::string(kNoFrame) : worker->frame_id;
      request_paused(tab, p, session);
      return;
    }
  }
  if (method == "Page.windowOpen") {
    window_open(tab, params);
    return;
  }
  if (method == "Page.screencastFrame") {
    screencast_frame(tab, params, session);
    return;
  }
  if (method == "Page.javascriptDialogOpening") {
    dialog_opening(tab, params, session);
    return;
  }
  if (method == "Page.javascriptDialogClosed") {
    dialog_closed(tab);
    return;
  }
  if (request_event(tab, method, params, session)) return;
  page_event(tab, method, params);
}

std::string chromium_program(bool windowed) {
  const char* p = std::getenv("KELVARIN_CHROMIUM");
  if (p && *p) return p;
  // Headful, the launcher's own switches open an error dialog: the binary
  // itself is run.
  if (windowed && ::access("/usr/lib/chromium/chromium", X_OK) == 0) return "/usr/lib/chromium/chromium";
  return "/usr/bin/chromium";
}

namespace {

// The last lines Chromium wrote to its error output, at most this much.
constexpr std::size_t kTailKept = 4096;

// Reads Chromium's error output until it ends or `wake` is written.
void read_tail(Core& core) {
  char chunk[1024];
  for (;;) {
    pollfd fds[2] = {{core.tail_from_child, POLLIN, 0}, {core.tail_wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const ssize_t got = ::read(core.tail_from_child, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    std::lock_guard lock(core.tail_mu);
    core.tail.append(chunk, static_cast<std::size_t>(got));
    if (core.tail.size() > kTailKept) core.tail.erase(0, core.tail.size() - kTailKept);
  }
}

}  // namespace

class ChromiumBackend final : public Backend {
 public:
  ChromiumBackend() : core_(std::make_shared<Core>()) {}
  ~ChromiumBackend() override { stop_child(); }

  bool initialize(const cef_main_args_t*, const cef_settings_t& settings, cef_app_t* app) override {
    core_->app = app;
    cef_command_line_t* line = new_command_line();
    if (app && app->on_before_command_line_processing) {
      cef_string_t type{};
      app->on_before_command_line_processing(app, &type, add_ref(line));
    }
    auto switches = command_line_switches(line);
    release_ref(line);
    if (app && app->get_browser_process_handler) {
      std::lock_guard lock(core_->handler_mu);
      core_->process_handler = app->get_browser_process_handler(app);
    }
    if (const char* f = std::getenv("KELVARIN_CEF_FRAME_FORMAT"); f && std::string_view(f) == "png")
      core_->frame_format = "png";
    if (const char* q = std::getenv("KELVARIN_CEF_FRAME_QUALITY"))
      core_->frame_quality = std::clamp(std::atoi(q), 1, 100);

    std::string data_dir = u8(&settings.cache_path);
    if (data_dir.empty()) data_dir = u8(&settings.root_cache_path);
    // What an earlier private window left when it was killed goes first.
    sweep_private_folders(private_folder_parent());
    const bool is_private = data_dir.empty();
    if (is_private) {
      auto made = PrivateFolder::make();
      if (!made) return fail();
      core_->private_folder.emplace(std::move(*made));
      data_dir = core_->private_folder->path().string();
    }
    if (!prepare_user_data(data_dir)) return fail();
    std::filesystem::path temp_dir = data_dir;
    if (!is_private) {
      auto made = PrivateFolder::make();
      if (!made) return fail();
      core_->temp_folder.emplace(std::move(*made));
      temp_dir = core_->temp_folder->path();
    }

    // Pictures come from Chromium's windows on a private display where one
    // can be had (KELVARIN_FRAME_SOURCE=screencast asks for the cast).
    std::string why;
    const char* source = std::getenv("KELVARIN_FRAME_SOURCE");
    if (source && std::string_view(source) == "screencast") {
      why = "asked for";
    } else {
      const ScreenSize screen = private_screen_size();
      core_->display = start_private_display(screen.width, screen.height, why);
      if (core_->display) {
        core_->window_frames = WindowFrames::open(core_->display->name, core_->display->cookie, why);
        if (!core_->window_frames) drop_display();
      }
    }
    const bool windowed = core_->windowed();
    core_->frame_source = windowed ? "Chromium windows on the private display " + core_->display->name +
                                         ", copied through XShm on XDamage"
                                   : "the headless screencast (" + why + ")";

    std::vector<std::string> args = {
        chromium_program(windowed), "--remote-debugging-pipe", "--user-data-dir=" + data_dir, "--no-first-run",
        "--no-default-browser-check", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--disable-quic", "--disable-default-apps", "--disable-client-side-phishing-detection",
        "--metrics-recording-only", "--password-store=basic", "--use-mock-keychain", "--hide-scrollbars",
        "--mute-audio",
        // The browser judges every new window itself (on_before_popup).
        "--disable-popup-blocking"};
    if (windowed) {
      // No start-up window: its renderer would start before the first
      // page's and hold up Chromium's first answer; the first page's own
      // window tells the bars' height. Chromium stays up without a window
      // of its own until we close it.
      args.insert(args.end(), {"--ozone-platform=x11", "--test-type", "--keep-alive-for-test", "--no-startup-window"});
      // Nothing of Chromium's own window is ever seen, so it needs no
      // desktop toolkit: without GTK its browser process is about 11 MB
      // lighter, and none of GTK's dialogs can open where nobody sees them.
      args.push_back("--ui-toolkit=fallback");
    } else {
      args.push_back("--headless");
    }
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    if (auto ua = u8(&settings.user_agent); !ua.empty()) args.push_back("--user-agent=" + ua);
    if (auto langs = u8(&settings.accept_language_list); !langs.empty()) args.push_back("--accept-lang=" + langs);
    if (auto locale = u8(&settings.locale); !locale.empty()) args.push_back("--lang=" + locale);
    // Extensions are loaded over the pipe, each folder by itself. CEF's own
    // switch still names folders, joined by commas, for a caller that knows
    // no other way.
    std::vector<std::string> extension_folders = requested_extension_folders();
    if (auto given = std::ranges::find_if(switches, [](auto& s) { return s.first == "load-extension"; });
        given != switches.end()) {
      if (extension_folders.empty())
        for (auto part : std::views::split(given->second, ',')) {
          std::string folder(part.begin(), part.end());
          if (!folder.empty()) extension_folders.push_back(std::move(folder));
        }
      switches.erase(given);
    }
    {
      std::lock_guard lock(core_->extensions_mu);
      core_->extension_outcomes.clear();
      for (const std::string& folder : extension_folders) core_->extension_outcomes.push_back({folder, -1, {}});
    }
    auto disable_feature = [&](const std::string& name) {
      auto features = std::ranges::find_if(switches, [](auto& s) { return s.first == "disable-features"; });
      if (features == switches.end()) {
        switches.emplace_back("disable-features", name);
      } else {
        features->second += (features->second.empty() ? "" : ",") + name;
      }
    };
    // Chromium answers Extensions.loadUnpacked only with this switch, and
    // only over the pipe, which is ours alone.
    if (!extension_folders.empty()) args.push_back("--enable-unsafe-extension-debugging");
    // Chromium's own address bar is never used: its pop-up's web pages
    // (preloaded in a renderer of their own, about 50 MB) are not made.
    if (windowed) disable_feature("WebUIOmniboxPopup,WebUIOmniboxAimPopup,PreloadTopChromeWebUI");
    // Chromium's own requests that nobody asked for, which the switches
    // above leave on: the network time query, the optimization hints and
    // models, and the update checks of the model component that registers
    // itself anyway. The update service and the sign-in origin (its look-up
    // of Google accounts at every start) are given a port no request may
    // use: their asks fail inside Chromium, before any name is resolved.
    disable_feature(
        "NetworkTimeServiceQuerying,OptimizationHints,OptimizationHintsFetching,OptimizationGuideModelDownloading,"
        "OptimizationTargetPrediction");
    args.insert(args.end(),
                {"--component-updater=url-source=http://updates.invalid:0/", "--gaia-url=http://gaia.invalid:0/"});
    // A private window's cache lives in memory.
    if (is_private) args.push_back("--disk-cache-size=" + std::to_string(64 << 20));
    for (auto& [name, value] : switches) {
      // Control goes over the pipe only: no listening DevTools socket.
      if (name == "remote-debugging-port" || name == "remote-debugging-address" || name == "remote-allow-origins" ||
          name == "remote-debugging-pipe" || name == "user-data-dir" || name.empty())
        continue;
      args.push_back("--" + name + (value.empty() ? "" : "=" + value));
    }
    args.push_back("about:blank");
    std::vector<std::string> environment = confined_environment(data_dir, temp_dir);
    if (windowed)
      environment.insert(environment.end(),
                         {"DISPLAY=" + core_->display->name, "XAUTHORITY=" + core_->display->auth_file});
    if (!spawn(args, environment)) return fail();

    core_->reader = std::thread([core = core_] { core->read_loop(); });
    core_->writer = std::thread([core = core_] { core->write_loop(); });
    core_->timer = std::thread([core = core_] { core->timer_loop(); });
    core_->worker = std::thread([core = core_] { core->work_loop(); });
    // The browser's DevTools port is ours, not Chromium's: it lists pages to
    // our own process, only while a view needs it, and views get endpoints
    // of their own while they are open.
    if (settings.remote_debugging_port > 0 && settings.remote_debugging_port <= 65535) {
      std::weak_ptr<Core> weak = core_;
      core_->devtools = devtools::Server::start(static_cast<uint16_t>(settings.remote_debugging_port), [weak] {
        auto c = weak.lock();
        return c ? c->page_targets() : std::vector<devtools::PageTarget>{};
      });
    }
    // Downloads are the browser's to make: Chromium writes none, in any context.
    core_->send("Browser.setDownloadBehavior", {{"behavior", "deny"}, {"eventsEnabled", true}}, {});
    core_->send("Target.setDiscoverTargets", {{"discover", true}}, {});
    // New pages start paused, so a window a page opens loads nothing before
    // the browser has decided on it.
    core_->send("Target.setAutoAttach",
                {{"autoAttach", true},
                 {"waitForDebuggerOnStart", true},
                 {"flatten", true},
                 {"filter", Json::array({{{"type", "page"}}, {{"type", "shared_worker"}}, {{"exclude", true}}})}},
                {});
    std::weak_ptr<Core> weak = core_;
    // The first pages wait for the extensions, so their content scripts run
    // there too, but not for long: one with large rule sets may take a
    // minute, and its outcome is read when it comes.
    if (extension_folders.empty()) {
      core_->extensions_settled = true;
    } else {
      auto settled = [weak] {
        if (auto c = weak.lock()) c->extensions_settled = true;
        announce_when_ready(weak);
      };
      core_->load_extensions(0, settled);
      core_->after(std::chrono::seconds(5), settled);
    }
    if (!is_private) {
      start_pages(weak);
      return true;
    }
    // A private window's pages wait for their context; without one Chromium
    // never counts as started, so no page of it runs in the default context.
    core_->send("Target.createBrowserContext", {{"disposeOnDetach", true}}, {}, [weak](const Json& made) {
      auto c = weak.lock();
      const std::string context = jstr(jget(made, "result"), "browserContextId");
      if (!c || context.empty()) return;
      {
        std::lock_guard lock(c->context_mu);
        c->private_context = context;
      }
      c->send("Browser.setDownloadBehavior", c->in_context({{"behavior", "deny"}, {"eventsEnabled", true}}), {});
      start_pages(weak);
    });
    return true;
  }

  // Any thread, once the pages' context is known: the first window, and the
  // engine is told Chromium runs.
  static void start_pages(std::weak_ptr<Core> weak) {
    auto c = weak.lock();
    if (!c) return;
    c->send("Browser.getVersion", Json::object(), {}, [weak](const Json& reply) {
      auto c = weak.lock();
      if (!c || !reply.contains("result")) return;
      {
        std::lock_guard lock(c->product_mu);
        c->product = jstr(jget(reply, "result"), "product");
      }
      c->version_known = true;
      announce_when_ready(weak);
    });
    if (c->windowed()) c->make_first_window();
  }

  static void announce_when_ready(const std::weak_ptr<Core>& weak) {
    auto c = weak.lock();
    if (!c || !c->version_known || !c->extensions_settled || c->context_announced.exchange(true)) return;
    initialized(weak);
  }

  static void initialized(std::weak_ptr<Core> weak) {
    if (auto c = weak.lock()) {
      c->post_ui([weak] {
        auto c = weak.lock();
        if (!c) return;
        cef_browser_process_handler_t* h;
        {
          std::lock_guard lock(c->handler_mu);
          h = add_ref(c->process_handler);
        }
        if (h && h->on_context_initialized) h->on_context_initialized(h);
        release_ref(h);
      });
    }
  }

  void do_message_loop_work() override {
    for (int guard = 0; guard < 10000; ++guard) {
      std::function<void()> task;
      {
        std::lock_guard lock(core_->mu);
        if (core_->ui_tasks.empty()) return;
        task = std::move(core_->ui_tasks.front());
        core_->ui_tasks.pop_front();
      }
      task();
    }
  }

  void shutdown() override {
    std::vector<std::shared_ptr<Tab>> open;
    {
      std::lock_guard lock(core_->mu);
      for (auto& [id, t] : core_->tabs) open.push_back(t);
    }
    for (auto& t : open) core_->finish_close(t);
    stop_child();
    {
      std::lock_guard lock(core_->mu);
      core_->ui_tasks.clear();
    }
    cef_browser_process_handler_t* h;
    {
      std::lock_guard lock(core_->handler_mu);
      h = core_->process_handler;
      core_->process_handler = nullptr;
    }
    release_ref(h);
    release_ref(core_->app);
    core_->app = nullptr;
    std::vector<std::shared_ptr<Tab>> retired;
    {
      std::lock_guard lock(core_->mu);
      retired.swap(core_->retired);
    }
    for (auto& t : retired) core_->release_retired(t);
  }

  cef_browser_t* create_browser_sync(const cef_window_info_t*, cef_client_t* client, const cef_string_t* url,
                                     const cef_browser_settings_t*, cef_dictionary_value_t* extra_info,
                                     cef_request_context_t* request_context) override {
    release_ref(extra_info);
    release_ref(request_context);
    return core_->create_tab(client, u8(url));
  }

  cef_cookie_manager_t* global_cookie_manager() override { return new_cookie_manager(core_); }

  bool open_devtools_list() override { return core_->open_devtools_list(); }
  const char* frame_source() override { return core_->frame_source.c_str(); }
  const char* gone_reason() override {
    {
      std::lock_guard lock(core_->mu);
      if (!core_->dead) return nullptr;
    }
    core_->gone_text = "Chromium has gone";
    if (std::string why = last_error_line(); !why.empty()) core_->gone_text += ": " + why;
    return core_->gone_text.c_str();
  }
  int extension_outcome(std::size_t index, const char** text) override {
    std::lock_guard lock(core_->extensions_mu);
    if (index >= core_->extension_outcomes.size() || core_->extension_outcomes[index].state < 0) return -1;
    const auto& o = core_->extension_outcomes[index];
    core_->extension_text_ui = o.text;
    if (text) *text = core_->extension_text_ui.c_str();
    return o.state;
  }
  unsigned extension_outcomes_version() override { return core_->extension_outcomes_version.load(); }
  const char* engine_product() override {
    std::lock_guard lock(core_->product_mu);
    core_->product_ui = core_->product;
    return core_->product_ui.c_str();
  }

 private:
  void drop_display() {
    core_->window_frames.reset();
    if (core_->display) stop_private_display(*core_->display);
    core_->display.reset();
  }

  // Chromium's last fatal line ("Socket path too long: ..."), else its last
  // error line, else its last line, without the process, time and source its
  // logging puts first; empty when it wrote nothing.
  std::string last_error_line() {
    // What Chromium wrote as it died may still be on its way to the tail.
    for (int i = 0; i < 50 && core_->tail_from_child >= 0; ++i) {
      pollfd waiting{core_->tail_from_child, POLLIN, 0};
      if (::poll(&waiting, 1, 0) <= 0 || !(waiting.revents & POLLIN)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string tail;
    {
      std::lock_guard lock(core_->tail_mu);
      tail = core_->tail;
    }
    std::string_view last, last_error, last_fatal;
    std::size_t start = 0;
    while (start < tail.size()) {
      std::size_t end = tail.find('\n', start);
      if (end == std::string::npos) end = tail.size();
      std::string_view line = std::string_view(tail).substr(start, end - start);
      start = end + 1;
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      last = line;
      if (line.find(":ERROR:") != std::string_view::npos) last_error = line;
      if (line.find(":FATAL:") != std::string_view::npos) last_fatal = line;
    }
    // What stopped it comes before what its crash handler says on the way out.
    std::string_view line = !last_fatal.empty() ? last_fatal : !last_error.empty() ? last_error : last;
    if (line.starts_with('[')) {
      if (const std::size_t close = line.find("] "); close != std::string_view::npos) line.remove_prefix(close + 2);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    return std::string(line.substr(0, 300));
  }

  bool fail() {
    drop_display();
    core_->private_folder.reset();
    core_->temp_folder.reset();
    std::lock_guard lock(core_->handler_mu);
    release_ref(core_->process_handler);
    core_->process_handler = nullptr;
    release_ref(core_->app);
    core_->app = nullptr;
    return false;
  }

  // `environment`: variables set for Chromium over ours ("NAME=value").
  bool spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0) return false;
    if (::pipe2(up, O_CLOEXEC) != 0) {
      ::close(down[0]);
      ::close(down[1]);
      return false;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view item(*e);
      bool replaced = false;
      for (auto& own : environment)
        if (item.substr(0, item.find('=') + 1) == std::string_view(own).substr(0, own.find('=') + 1)) replaced = true;
      if (!replaced) env_text.emplace_back(item);
    }
    env_text.insert(env_text.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    bool quiet = !std::getenv("KELVARIN_CHROMIUM_LOG");
    int tail[2] = {-1, -1};
    if (quiet && ::pipe2(tail, O_CLOEXEC) != 0) tail[0] = tail[1] = -1;
    pid_t pid = ::fork();
    if (pid < 0) {
      for (int fd : {down[0], down[1], up[0], up[1], tail[0], tail[1]})
        if (fd >= 0) ::close(fd);
      return false;
    }
    if (pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int in = ::fcntl(down[0], F_DUPFD, 10), out = ::fcntl(up[1], F_DUPFD, 10);
      if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        if (quiet) {
          ::dup2(null, 1);
          ::dup2(tail[1] >= 0 ? tail[1] : null, 2);
        }
      }
      // Nothing else of ours leaks into Chromium (sockets, files, other pipes).
      ::close_range(5, ~0U, 0);
      // Chromium's files are its user's alone, whatever our umask.
      ::umask(077);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(down[0]);
    ::close(up[1]);
    if (tail[1] >= 0) ::close(tail[1]);
    if (tail[0] >= 0) {
      core_->tail_from_child = tail[0];
      core_->tail_wake = ::eventfd(0, EFD_CLOEXEC);
      if (core_->tail_wake >= 0) {
        core_->tail_reader = std::thread([core = core_] { read_tail(*core); });
      } else {
        ::close(tail[0]);
        core_->tail_from_child = -1;
      }
    }
    core_->child = pid;
    core_->to_child = down[1];
    core_->from_child = up[0];
    core_->wake_fd = ::eventfd(0, EFD_CLOEXEC);
    return core_->wake_fd >= 0;
  }

  void stop_child() {
    core_->devtools.reset();
    if (core_->child <= 0) return;
    bool alive;
    {
      std::lock_guard lock(core_->mu);
      alive = !core_->dead;
    }
    if (alive) core_->send("Browser.close", Json::object(), {});
    {
      std::lock_guard lock(core_->out_mu);
      core_->out_stop = true;
    }
    core_->out_cv.notify_one();
    int status = 0;
    bool reaped = false;
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < deadline) {
      if (::waitpid(core_->child, &status, WNOHANG) == core_->child) {
        reaped = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Helpers of a wedged Chromium share its process group.
    ::kill(-core_->child, SIGKILL);
    if (!reaped) ::waitpid(core_->child, &status, 0);
    core_->child = -1;
    drop_display();
    {
      std::lock_guard lock(core_->mu);
      core_->stopping = true;
    }
    if (core_->writer.joinable()) core_->writer.join();
    {
      std::lock_guard lock(core_->timer_mu);
      core_->timer_stop = true;
    }
    core_->timer_cv.notify_one();
    if (core_->timer.joinable()) core_->timer.join();
    {
      std::lock_guard lock(core_->work_mu);
      core_->work_stop = true;
    }
    core_->work_cv.notify_one();
    if (core_->worker.joinable()) core_->worker.join();
    ::close(core_->to_child);
    core_->to_child = -1;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(core_->wake_fd, &one, sizeof one);
    if (core_->reader.joinable()) core_->reader.join();
    ::close(core_->from_child);
    ::close(core_->wake_fd);
    {
      std::lock_guard lock(core_->mu);
      for (auto& [id, p] : core_->fetches) p.drop();
      core_->fetches.clear();
      core_->io_tasks.clear();
    }
    if (core_->tail_reader.joinable()) {
      [[maybe_unused]] auto w = ::write(core_->tail_wake, &one, sizeof one);
      core_->tail_reader.join();
    }
    for (int* fd : {&core_->tail_from_child, &core_->tail_wake}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    core_->private_folder.reset();
    core_->temp_folder.reset();
  }

  std::shared_ptr<Core> core_;
};

}  // namespace kelvarin::cef::chromium

namespace kelvarin::cef {

std::unique_ptr<Backend> make_chromium_backend() { return std::make_unique<chromium::ChromiumBackend>(); }

}  // namespace kelvarin::cef
