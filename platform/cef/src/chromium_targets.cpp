// Targets and sessions: the page targets of our tabs (made, set up, closed),
// the frames Chromium runs in renderers of their own (frames of other
// sites) and the workers of a page, each a session attached paused below
// the session that embeds or starts it, set up like its page, then let run.
#include <algorithm>
#include <cmath>

#include "chromium_browser.h"
#include "chromium_navigation.h"
#include "chromium_scripts.h"
#include "kelvarin/base/url.h"
#include "text.h"

namespace kelvarin::cef::chromium {
namespace {

// Interception of every request at both stages, with the auth challenges;
// frames in renderers of their own get the same.
Json interception_params() {
  Json patterns = Json::array(
      {{{"urlPattern", "*"}, {"requestStage", "Request"}}, {{"urlPattern", "*"}, {"requestStage", "Response"}}});
  return {{"patterns", patterns}, {"handleAuthRequests", true}};
}

// Frames of other sites and workers are attached paused, below the session
// of the frame (or worker) that embeds or starts them, so that they run
// nothing before they are set up.
Json frame_attach_params() {
  return {{"autoAttach", true},
          {"waitForDebuggerOnStart", true},
          {"flatten", true},
          {"filter", Json::array({{{"type", "iframe"}},
                                  {{"type", "worker"}},
                                  {{"type", "shared_worker"}},
                                  {{"type", "service_worker"}},
                                  {{"exclude", true}}})}};
}

}  // namespace

// Reader thread: targets coming and going. A page target Chromium made is
// a pop-up to decide, a frame of another site or a worker to set up below
// its parent's session, or someone else's to let run; a crash or an end of
// one of ours reaches its tab.
bool Core::target_event(const std::string& method, const Json& params, const std::string& session) {
  if (method.rfind("Target.", 0) != 0) return false;
  if (method == "Target.targetCreated") {
    front_end_link(jget(params, "targetInfo"));
    return true;
  }
  if (method == "Target.attachedToTarget") {
    // Every new page is attached paused. A window one of our pages opened
    // waits for the engine's word; any other page (our own targets, which
    // we attach to ourselves) runs at once.
    if (!session.empty()) {
      std::string type = jstr(jget(params, "targetInfo"), "type");
      if (type == "iframe") attach_frame(session, params);
      if (is_worker_type(type)) attach_worker(session, params);
      return true;
    }
    if (!jbool(params, "waitingForDebugger")) return true;
    auto& info = jget(params, "targetInfo");
    std::string sid = jstr(params, "sessionId");
    // Chromium attaches shared workers at the browser, not below a page.
    if (jstr(info, "type") == "shared_worker") {
      if (auto owner = tab_of_origin(jstr(info, "url"))) {
        attach_worker({}, params, owner);
        return true;
      }
    }
    if (paused_popup(params, sid)) return true;
    send("Runtime.runIfWaitingForDebugger", Json::object(), sid);
    send("Target.detachFromTarget", {{"sessionId", sid}}, {});
    return true;
  }
  if (method == "Target.targetCrashed") {
    auto tab = tab_of_target(jstr(params, "targetId"));
    if (!tab) return true;
    std::string status = lower(jstr(params, "status"));
    int code = static_cast<int>(jnum(params, "errorCode", -1));
    cef_termination_status_t ts = status.find("kill") != std::string::npos        ? TS_PROCESS_WAS_KILLED
                                  : status.find("oom") != std::string::npos       ? TS_PROCESS_OOM
                                  : status.find("launch") != std::string::npos    ? TS_LAUNCH_FAILED
                                  : status.find("integrity") != std::string::npos ? TS_INTEGRITY_FAILURE
                                  : status.find("abnormal") != std::string::npos  ? TS_ABNORMAL_TERMINATION
                                                                                  : TS_PROCESS_CRASHED;
    {
      std::lock_guard lock(tab->mu);
      tab->crashed = true;
      tab->loading = false;
    }
    std::weak_ptr<Core> weak = weak_from_this();
    std::string text = "Renderer process " + (status.empty() ? std::string("crashed") : status);
    post_ui([weak, tab, ts, code, text] {
      auto c = weak.lock();
      if (!c) return;
      {
        std::lock_guard lock(tab->mu);
        if (tab->crash_reported) return;
        tab->crash_reported = true;
      }
      c->with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
        if (!h->on_render_process_terminated) return;
        auto t = u16(text);
        cef_string_t ss = borrow(t);
        h->on_render_process_terminated(h, c->browser_arg(*tab), ts, code, &ss);
      });
    });
    return true;
  }
  if (method == "Target.targetInfoChanged") {
    auto& info = jget(params, "targetInfo");
    if (auto tab = tab_of_target(jstr(info, "targetId"))) {
      std::weak_ptr<Core> weak = weak_from_this();
      std::string title = jstr(info, "title");
      post_ui([weak, tab, title] {
        if (auto c = weak.lock()) c->title_change(tab, title, false);
      });
    }
    return true;
  }
  if (method == "Target.targetDestroyed" || method == "Target.detachedFromTarget") {
    std::shared_ptr<Tab> tab;
    if (method == "Target.targetDestroyed") {
      tab = tab_of_target(jstr(params, "targetId"));
    } else {
      // Only the tab's own session ends the tab; a DevTools view's session
      // on the same page ends that view's relay.
      std::string detached = jstr(params, "sessionId");
      std::shared_ptr<Relay> relay;
      {
        std::lock_guard lock(relay_mu);
        if (auto it = relays.find(detached); it != relays.end() && it->second->session_id() == detached)
          relay = it->second;
      }
      if (relay) {
        end_relay(relay, false);
        return true;
      }
      if (detach_frame(detached)) return true;
      if (detach_worker(detached)) return true;
      tab = tab_of_session(detached);
    }
    if (tab) {
      std::weak_ptr<Core> weak = weak_from_this();
      post_ui([weak, tab] {
        if (auto c = weak.lock()) c->finish_close(tab);
      });
    }
    return true;
  }
  return true;
}

// UI thread: a new page target for the engine's client (whose reference it
// takes over), attached, set up and told of with on_after_created before
// it loads `url`.
cef_browser_t* Core::create_tab(cef_client_t* client, const std::string& url) {
  auto tab = std::make_shared<Tab>();
  tab->client = client;
  query_view(tab);
  // A private window's pages, DevTools views among them, run in its context.
  Json target = in_context({{"url", "about:blank"}});
  // Page tabs are tabs of one window; other browsers (or a tab that could
  // not be put there) get a window of their own.
  const bool sharing = share_window(client, url) && join_shared_window(tab, target);
  if (windowed() && !sharing) {
    // A window of its own, at its own column, already of the view's size.
    tab->column = take_column();
    int w = std::max(1, static_cast<int>(std::lround(tab->view_w * tab->scale)));
    int h = std::max(1, static_cast<int>(std::lround(tab->view_h * tab->scale)));
    target.update({{"newWindow", true},
                   {"left", tab->column.load()},
                   {"top", 0},
                   {"width", w},
                   {"height", h + window_chrome.load()}});
  }
  if (!sharing) {
    Json created = call("Target.createTarget", target, {});
    tab->target_id = created.contains("result") ? jstr(jget(created, "result"), "targetId") : "";
  }
  // The column goes back with the window: a shared one with its last tab.
  auto give_back = [&] {
    if (tab->shared) {
      std::lock_guard lock(tab->mu);
      leave_shared_window(tab);
    } else {
      give_column(tab->column);
    }
  };
  if (tab->target_id.empty()) {
    give_back();
    release_ref(client);
    return nullptr;
  }
  if (tab->column && !tab->shared) {
    Json window = call("Browser.getWindowForTarget", {{"targetId", tab->target_id}}, {});
    tab->window_id = static_cast<int>(jnum(jget(window, "result"), "windowId"));
    if (!tab->window_id) {
      give_column(tab->column);  // no window to copy: its pictures come from the cast
      tab->column = 0;
    }
  }
  Json attached = call("Target.attachToTarget", {{"targetId", tab->target_id}, {"flatten", true}}, {});
  tab->session_id = attached.contains("result") ? jstr(jget(attached, "result"), "sessionId") : "";
  if (tab->session_id.empty()) {
    send("Target.closeTarget", {{"targetId", tab->target_id}}, {});
    give_back();
    release_ref(client);
    return nullptr;
  }
  tab->main_frame_id = tab->target_id;
  tab->devtools_id = devtools::random_token();
  tab->id = next_tab++;
  if (tab->shared) {
    std::lock_guard lock(shared_mu);
    shared.members[tab->id] = tab;
  }
  tab->browser = (new CBrowser(weak_from_this(), tab))->get();
  {
    std::lock_guard lock(mu);
    tabs[tab->id] = tab;
    by_session[tab->session_id] = tab;
  }
  // The first window tells the bars' height; it is not watched or sized
  // until then.
  const bool measures_bars = tab->column && !bars_measured.load();
  if (measures_bars) {
    std::lock_guard lock(tab->mu);
    tab->chrome = -1;
  }
  prepare_target(tab);
  if (measures_bars) measure_window_bars(tab);
  with_handler<&cef_client_t::get_life_span_handler>(tab, [&](cef_life_span_handler_t* h) {
    if (h->on_after_created) h->on_after_created(h, browser_arg(*tab));
  });
  if (!url.empty() && url != "about:blank") navigate(tab, url, TT_EXPLICIT);
  return browser_of(*tab);
}

// The page scripts of every new document (chromium_scripts.h) and their
// bindings: the reporting script in an isolated world of ours, whose
// binding only that world has, and the asking script in the page's world.
// Every document also gets the navigation guard (in our world).
std::vector<std::pair<const char*, Json>> Core::script_steps() {
  std::vector<std::pair<const char*, Json>> steps = {
      {"Runtime.addBinding", {{"name", kLayerBinding}, {"executionContextName", kLayerWorld}}},
      {"Runtime.addBinding", {{"name", kAskBinding}}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", page_shim_script()}, {"worldName", kLayerWorld}}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", page_ask_script()}}},
  };
  // Every document gets the navigation guard (a frame's refuses only
  // schemes the browser does not load).
  steps.push_back({"Runtime.addBinding", {{"name", kNavigateBinding}, {"executionContextName", kLayerWorld}}});
  steps.push_back(
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", navigation_guard_script()}, {"worldName", kLayerWorld}}});
  return steps;
}

// Any thread: the same scripts for a document that is already in (its
// bindings added before), in a world of ours made for it now.
void Core::inject_scripts(const std::string& session, const std::string& frame_id) {
  send("Runtime.evaluate", {{"expression", page_ask_script()}}, session);
  std::weak_ptr<Core> weak = weak_from_this();
  send("Page.createIsolatedWorld", {{"frameId", frame_id}, {"worldName", kLayerWorld}}, session,
       [weak, session](const Json& reply) {
         auto c = weak.lock();
         int context = static_cast<int>(jnum(jget(reply, "result"), "executionContextId"));
         if (!c || !context) return;
         c->send("Runtime.evaluate", {{"expression", page_shim_script()}, {"contextId", context}}, session);
         c->send("Runtime.evaluate", {{"expression", navigation_guard_script()}, {"contextId", context}}, session);
       });
}

// Everything a page target needs before it runs: the page scripts and their
// bindings, the domains whose events we read, interception and the cast.
// The steps go out in order and are waited for together (one round trip):
// the page runs nothing before every one is in.
void Core::prepare_target(const std::shared_ptr<Tab>& tab) {
  const std::string& s = tab->session_id;
  if (tab->column) watch_window(tab);
  auto steps = script_steps();
  for (const char* domain : {"Page.enable", "Network.enable", "Runtime.enable", "Inspector.enable", "Security.enable"})
    steps.push_back({domain, Json::object()});
  steps.push_back({"Security.setOverrideCertificateErrors", {{"override", true}}});
  bool hidden;
  {
    std::lock_guard lock(tab->mu);
    hidden = tab->hidden;
  }
  // A background tab of the shared window has no emulated focus (which
  // would keep it visible to Chromium) until it is shown.
  steps.push_back({"Emulation.setFocusEmulationEnabled", {{"enabled", !hidden}}});
  std::vector<std::pair<const char*, Json>> later = {
      {"Fetch.enable", interception_params()},
      {"Target.setAutoAttach", frame_attach_params()},
  };
  auto waiter = std::make_shared<ReplyWaiter>();
  auto left = std::make_shared<int>(static_cast<int>(steps.size() + later.size()));
  auto answered = [waiter, left](const Json&) {
    std::lock_guard lock(waiter->mu);
    if (--*left == 0) {
      waiter->done = true;
      waiter->cv.notify_all();
    }
  };
  for (auto& [method, p] : steps) send(method, p, s, answered);
  apply_metrics(tab);
  for (auto& [method, p] : later) send(method, p, s, answered);
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiter->done; });
  lock.unlock();
  start_screencast(tab);
}

// UI thread: the target is gone; the engine hears on_before_close once.
void Core::finish_close(const std::shared_ptr<Tab>& tab) {
  {
    std::lock_guard lock(tab->mu);
    if (tab->closed) return;
  }
  close_relay(tab);
  dismiss_prompts(tab, std::nullopt);
  forget_permission_answers(tab);
  with_handler<&cef_client_t::get_life_span_handler>(tab, [&](cef_life_span_handler_t* h) {
    if (h->on_before_close) h->on_before_close(h, browser_arg(*tab));
  });
  cef_client_t* client;
  cef_browser_t* browser;
  {
    std::lock_guard lock(tab->mu);
    tab->closed = true;
    tab->pending_frame.reset();
    client = tab->client;
    if (tab->shared)
      leave_shared_window(tab);
    else
      give_column(tab->column);
    browser = tab->browser;
    tab->client = nullptr;
  }
  {
    std::lock_guard lock(mu);
    tabs.erase(tab->id);
    by_session.erase(tab->session_id);
  }
  {
    std::lock_guard lock(frame_mu);
    std::erase_if(frame_sessions, [&](auto& f) { return f.second.tab == tab; });
    std::erase_if(worlds, [&](auto& w) { return w.first.first == tab->session_id; });
  }
  release_ref(client);
  (void)browser;
  // The browser object stays readable (is_valid 0) for whoever holds it.
  // The back end lets go of its own reference on the reader thread, between
  // two of its handler calls; none after that reads it (the tab is closed).
  {
    std::lock_guard lock(mu);
    retired.push_back(tab);
  }
  std::weak_ptr<Core> weak = weak_from_this();
  post_io([weak, tab] {
    if (auto c = weak.lock()) c->release_retired(tab);
  });
}

// Reader thread (or shutdown, once no other thread runs).
void Core::release_retired(const std::shared_ptr<Tab>& tab) {
  cef_browser_t* browser;
  {
    std::lock_guard lock(tab->mu);
    browser = tab->browser;
    tab->browser = nullptr;
  }
  release_ref(browser);
  std::lock_guard lock(mu);
  std::erase(retired, tab);
}

std::optional<FrameSession> Core::frame_session(const std::string& session) {
  std::lock_guard lock(frame_mu);
  auto it = frame_sessions.find(session);
  if (it == frame_sessions.end()) return std::nullopt;
  return it->second;
}

// The tab a page's or a frame's session belongs to.
std::shared_ptr<Tab> Core::owner_of_session(const std::string& session) {
  if (auto tab = tab_of_session(session)) return tab;
  if (auto frame = frame_session(session)) return frame->tab;
  auto worker = worker_session(session);
  return worker ? worker->tab : nullptr;
}

// The page target of a frame's target; any other target as it is.
std::string Core::owner_target(const std::string& target) {
  if (target.empty() || tab_of_target(target)) return target;
  std::lock_guard lock(frame_mu);
  for (auto& [session, frame] : frame_sessions)
    if (frame.frame_id == target) return frame.tab->target_id;
  return target;
}

// Reader thread: a frame of another site was attached (paused) below
// `parent`. It gets what a page gets that applies to a frame: the page
// script and its binding, interception with the same patterns, its own
// frames attached the same way; then it may run.
void Core::attach_frame(const std::string& parent, const Json& params) {
  std::string sid = jstr(params, "sessionId");
  if (sid.empty()) return;
  auto tab = owner_of_session(parent);
  if (!tab) {
    send("Runtime.runIfWaitingForDebugger", Json::object(), sid);
    send("Target.detachFromTarget", {{"sessionId", sid}}, parent);
    return;
  }
  auto& info = jget(params, "targetInfo");
  std::string frame_id = jstr(info, "targetId");
  {
    std::lock_guard lock(frame_mu);
    frame_sessions[sid] = {tab, frame_id, parent, jstr(info, "parentFrameId")};
    frame_worlds[frame_id] = {sid, 0};
  }
  {
    std::lock_guard lock(tab->mu);
    auto& f = tab->frames[frame_id];
    if (f.url.empty()) f.url = jstr(info, "url");
  }
  bool paused = jbool(params, "waitingForDebugger");
  std::vector<std::pair<const char*, Json>> steps = script_steps();
  std::vector<std::pair<const char*, Json>> domains = {
      {"Page.enable", Json::object()},
      {"Runtime.enable", Json::object()},
      {"Network.enable", Json::object()},
      {"Fetch.enable", interception_params()},
      {"Target.setAutoAttach", frame_attach_params()},
  };
  steps.insert(steps.end(), domains.begin(), domains.end());
  // A frame that already runs has its document: the scripts go in now.
  if (!paused) inject_scripts(sid, frame_id);
  run_after(sid, steps);
}

// Reader thread: a paused target may run once every setup step has answered.
void Core::run_after(const std::string& sid, const std::vector<std::pair<const char*, Json>>& steps) {
  std::weak_ptr<Core> weak = weak_from_this();
  auto left = std::make_shared<std::atomic<int>>(static_cast<int>(steps.size()));
  for (auto& [method, p] : steps)
    send(method, p, sid, [weak, sid, left](const Json&) {
      if (--*left > 0) return;
      if (auto c = weak.lock()) c->send("Runtime.runIfWaitingForDebugger", Json::object(), sid);
    });
}

std::optional<WorkerSession> Core::worker_session(const std::string& session) {
  std::lock_guard lock(frame_mu);
  auto it = worker_sessions.find(session);
  if (it == worker_sessions.end()) return std::nullopt;
  return it->second;
}

// Reader thread: a worker was attached (paused) below `parent`, the session
// of a page, a frame or a worker. It gets the page's interception with the
// same patterns and auth handling, and its own workers attached the same
// way; then it may run. A dedicated worker's requests are its starting
// frame's: the session's root frame (a worker started by a worker, that
// worker's frame); shared and service workers have none.
void Core::attach_worker(const std::string& parent, const Json& params, std::shared_ptr<Tab> owner) {
  std::string sid = jstr(params, "sessionId");
  if (sid.empty()) return;
  auto tab = owner ? owner : owner_of_session(parent);
  if (!tab) {
    send("Runtime.runIfWaitingForDebugger", Json::object(), sid);
    send("Target.detachFromTarget", {{"sessionId", sid}}, parent);
    return;
  }
  std::string frame_id;
  if (jstr(jget(params, "targetInfo"), "type") == "worker") {
    if (auto frame = frame_session(parent))
      frame_id = frame->frame_id;
    else if (auto worker = worker_session(parent))
      frame_id = worker->frame_id;
    if (frame_id.empty()) frame_id = tab->main_frame_id;
  }
  {
    std::lock_guard lock(frame_mu);
    worker_sessions[sid] = {tab, parent, frame_id};
  }
  std::vector<std::pair<const char*, Json>> steps = {
      {"Fetch.enable", interception_params()},
      {"Target.setAutoAttach", frame_attach_params()},
  };
  run_after(sid, steps);
}

// The tab a shared worker (attached at the browser, which names no page)
// belongs to: the first tab showing a page of the worker's origin, else the
// first tab.
std::shared_ptr<Tab> Core::tab_of_origin(const std::string& url) {
  auto origin = [](const std::string& u) {
    auto parsed = kelvarin::base::parse_url(u);
    return parsed && parsed->origin() != "null" ? parsed->origin() : std::string();
  };
  std::string want = origin(url);
  std::lock_guard lock(mu);
  std::shared_ptr<Tab> first;
  for (auto& [id, t] : tabs) {
    std::string shown;
    {
      std::lock_guard tl(t->mu);
      shown = t->url;
    }
    if (!want.empty() && origin(shown) == want) return t;
    if (!first) first = t;
  }
  return first;
}

// Reader thread: a worker's session ended (with the workers below it).
bool Core::detach_worker(const std::string& session) {
  std::lock_guard lock(frame_mu);
  if (!worker_sessions.count(session)) return false;
  std::vector<std::string> gone{session};
  for (size_t i = 0; i < gone.size(); ++i)
    for (auto& [sid, worker] : worker_sessions)
      if (worker.parent == gone[i] && std::find(gone.begin(), gone.end(), sid) == gone.end()) gone.push_back(sid);
  for (auto& sid : gone) worker_sessions.erase(sid);
  return true;
}

// The session a frame lives in and its main world there: a frame session
// of the tab's, else the page's own.
Core::FrameWorld Core::frame_world(const std::shared_ptr<Tab>& tab, const std::string& frame_id) {
  {
    std::lock_guard lock(frame_mu);
    auto it = frame_worlds.find(frame_id);
    if (it != frame_worlds.end()) {
      auto owner = frame_sessions.find(it->second.session);
      if (owner != frame_sessions.end() && owner->second.tab == tab) return it->second;
    }
  }
  FrameWorld page{tab->session_id, 0};
  std::lock_guard lock(tab->mu);
  if (auto it = tab->frame_contexts.find(frame_id); it != tab->frame_contexts.end()) page.context = it->second;
  return page;
}

// Reader thread: a frame's session ended (with the frames below it).
bool Core::detach_frame(const std::string& session) {
  std::shared_ptr<Tab> tab;
  std::vector<std::string> gone;
  {
    std::lock_guard lock(frame_mu);
    auto it = frame_sessions.find(session);
    if (it == frame_sessions.end()) return false;
    tab = it->second.tab;
    gone.push_back(session);
    for (size_t i = 0; i < gone.size(); ++i)
      for (auto& [sid, frame] : frame_sessions)
        if (frame.parent == gone[i]) gone.push_back(sid);
    for (auto& sid : gone) frame_sessions.erase(sid);
    std::erase_if(worlds, [&](auto& w) { return std::find(gone.begin(), gone.end(), w.first.first) != gone.end(); });
    std::erase_if(frame_worlds,
                  [&](auto& w) { return std::find(gone.begin(), gone.end(), w.second.session) != gone.end(); });
  }
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak, tab, gone] {
    if (auto c = weak.lock())
      for (auto& sid : gone) c->dismiss_prompts(tab, std::nullopt, sid);
  });
  return true;
}

// Reader thread: an event on a frame's session. Interception, auth
// challenges, the loads' network events and new windows take the page's
// own paths (the tab is returned for them); the rest is handled here.
std::shared_ptr<Tab> Core::frame_event(const std::string& method, const Json& params, const std::string& session) {
  auto frame = frame_session(session);
  if (!frame) return nullptr;
  auto tab = frame->tab;
  static const std::set<std::string> shared = {
      "Fetch.requestPaused",        "Fetch.authRequired",       "Page.windowOpen",
      "Network.requestWillBeSent",  "Network.responseReceived", "Network.dataReceived",
      "Network.loadingFinished",    "Network.loadingFailed",    "Page.javascriptDialogOpening",
      "Page.javascriptDialogClosed"};
  if (shared.count(method)) return tab;
  std::weak_ptr<Core> weak = weak_from_this();
  if (method == "Page.frameAttached") {
    {
      std::lock_guard lock(frame_mu);
      auto& w = frame_worlds[jstr(params, "frameId")];
      if (w.session != session) w = {session, 0};
    }
    std::lock_guard lock(tab->mu);
    tab->frames[jstr(params, "frameId")].parent = jstr(params, "parentFrameId");
  } else if (method == "Page.frameNavigated") {
    auto& fr = jget(params, "frame");
    {
      std::lock_guard lock(frame_mu);
      auto& w = frame_worlds[jstr(fr, "id")];
      if (w.session != session) w = {session, 0};
    }
    // The session's root frame is a sub-frame of the page all the same.
    Json navigated = params;
    if (jstr(fr, "parentId").empty()) navigated["frame"]["parentId"] = frame->parent_frame;
    {
      std::lock_guard lock(tab->mu);
      auto& f = tab->frames[jstr(fr, "id")];
      f.url = jstr(fr, "url") + jstr(fr, "urlFragment");
      f.name = jstr(fr, "name");
      f.parent = jstr(navigated["frame"], "parentId");
    }
    // Its address change and load start, as for any sub-frame.
    if (!frame->parent_frame.empty())
      post_ui([weak, tab, navigated] {
        if (auto c = weak.lock()) c->ui_event(tab, "Page.frameNavigated", navigated);
      });
  } else if (method == "Page.frameStoppedLoading") {
    if (!frame->parent_frame.empty())
      post_ui([weak, tab, params] {
        if (auto c = weak.lock()) c->ui_event(tab, "Page.frameStoppedLoading", params);
      });
  } else if (method == "Page.frameDetached") {
    std::string id = jstr(params, "frameId");
    {
      // Moved elsewhere or gone: no longer this session's.
      std::lock_guard lock(frame_mu);
      if (auto it = frame_worlds.find(id); it != frame_worlds.end() && it->second.session == session)
        frame_worlds.erase(it);
    }
    if (jstr(params, "reason") == "swap") return nullptr;
    std::lock_guard lock(tab->mu);
    tab->frames.erase(id);
  } else if (method == "Runtime.executionContextCreated") {
    auto& context = jget(params, "context");
    auto& aux = jget(context, "auxData");
    note_world(session, context);
    if (jbool(aux, "isDefault") && !jstr(aux, "frameId").empty()) {
      std::lock_guard lock(frame_mu);
      frame_worlds[jstr(aux, "frameId")] = {session, static_cast<int>(jnum(context, "id"))};
    }
  } else if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown") {
    post_ui([weak, tab, method, params = Json(params)]() mutable {
      if (auto c = weak.lock()) c->ui_event(tab, method, params);
      wipe(params);
    });
  } else if (method == "Runtime.executionContextDestroyed" || method == "Runtime.executionContextsCleared") {
    std::optional<int> context;
    if (method == "Runtime.executionContextDestroyed") context = static_cast<int>(jnum(params, "executionContextId"));
    forget_worlds(session, context);
    {
      std::lock_guard lock(frame_mu);
      for (auto& [id, w] : frame_worlds)
        if (w.session == session && (!context || w.context == *context)) w.context = 0;
    }
    post_ui([weak, tab, context, session] {
      if (auto c = weak.lock()) c->dismiss_prompts(tab, context, session);
    });
  } else if (method == "Runtime.bindingCalled" &&
             (jstr(params, "name") == kLayerBinding || jstr(params, "name") == kAskBinding)) {
    Json report;
    try {
      report = Json::parse(jstr(params, "payload"));
    } catch (const std::exception&) { return nullptr; }
    auto deliver = [weak, tab, session](Json params) {
      if (auto c = weak.lock())
        c->post_ui([weak, tab, session, params] {
          if (auto c = weak.lock()) c->binding_called(tab, params, session);
        });
    };
    std::string kind = jstr(report, "kind");
    // A place the frame could only give in its own viewport (its parent is
    // of another site) is moved by where that viewport lies in the view.
    if (report.is_object() && (kind == "menu" || kind == "popup") && !jbool(report, "whole")) {
      frame_offset(session, [deliver, params, report](double x, double y) mutable {
        report["x"] = jnum(report, "x") + x;
        report["y"] = jnum(report, "y") + y;
        report["whole"] = true;
        Json moved = params;
        moved["payload"] = report.dump(-1, ' ', false, Json::error_handler_t::replace);
        deliver(std::move(moved));
      });
    } else {
      deliver(params);
    }
  }
  return nullptr;
}

// Reader thread: where the viewport of a frame session's root frame lies in
// the view (CSS pixels): the content box of its frame element in the
// embedding session, plus that session's own place when it is a frame too.
void Core::frame_offset(const std::string& session, std::function<void(double, double)> done) {
  auto frame = frame_session(session);
  if (!frame) {
    done(0, 0);
    return;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  std::string parent = frame->parent;
  auto up = [weak, parent, done](double x, double y) {
    if (auto c = weak.lock()) c->frame_offset(parent, [done, x, y](double px, double py) { done(x + px, y + py); });
  };
  send("DOM.getFrameOwner", {{"frameId", frame->frame_id}}, parent, [weak, parent, up](const Json& reply) {
    auto c = weak.lock();
    if (!c) return;
    int node = static_cast<int>(jnum(jget(reply, "result"), "backendNodeId"));
    if (!node) {
      up(0, 0);
      return;
    }
    c->send("DOM.getBoxModel", {{"backendNodeId", node}}, parent, [up](const Json& reply) {
      auto& content = jget(jget(jget(reply, "result"), "model"), "content");
      double x = 0, y = 0;
      if (content.is_array() && content.size() >= 2 && content[0].is_number() && content[1].is_number()) {
        x = content[0].get<double>();
        y = content[1].get<double>();
      }
      up(x, y);
    });
  });
}

// Any thread: a main world came (its facts kept by session and id) or went.
void Core::note_world(const std::string& session, const Json& context) {
  auto& aux = jget(context, "auxData");
  if (!jbool(aux, "isDefault") || jstr(aux, "frameId").empty()) return;
  std::lock_guard lock(frame_mu);
  worlds[{session, static_cast<int>(jnum(context, "id"))}] = {jstr(aux, "frameId"), jstr(context, "origin")};
}

void Core::forget_worlds(const std::string& session, std::optional<int> context) {
  std::lock_guard lock(frame_mu);
  std::erase_if(worlds, [&](auto& w) { return w.first.first == session && (!context || w.first.second == *context); });
}

std::optional<WorldFacts> Core::world_facts(const std::string& session, int context) {
  std::lock_guard lock(frame_mu);
  auto it = worlds.find({session, context});
  if (it == worlds.end()) return std::nullopt;
  return it->second;
}

}  // namespace kelvarin::cef::chromium
