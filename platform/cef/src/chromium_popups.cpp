// Pop-ups: a window a page asks for (Page.windowOpen) meets the paused
// target Chromium makes for it; the engine decides (on_before_popup), and
// the window becomes a browser of ours or is closed before it ever ran.

#include <set>

#include "chromium_browser.h"
#include "text.h"

namespace kelvarin::cef::chromium {
namespace {

cef_popup_features_t popup_features_of(const std::vector<std::string>& list, bool& popup) {
  cef_popup_features_t features{};
  features.size = sizeof features;
  std::set<std::string> present;
  bool explicit_popup = false, asked_popup = false;
  for (auto& f : list) {
    std::string item = lower(f);
    auto eq = item.find('=');
    std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    bool on = value.empty() || (value != "0" && value != "no" && value != "false");
    if (on) present.insert(key);
    int v = std::atoi(value.c_str());
    if (key == "width" || key == "innerwidth") features.width = v, features.widthSet = 1;
    if (key == "height" || key == "innerheight") features.height = v, features.heightSet = 1;
    if (key == "left" || key == "screenx") features.x = v, features.xSet = 1;
    if (key == "top" || key == "screeny") features.y = v, features.ySet = 1;
    if (key == "popup") explicit_popup = true, asked_popup = on;
  }
  // The page's features ask for a window of its own when they leave out
  // the parts of a full browser window (Chromium lists those it grants).
  if (explicit_popup)
    popup = asked_popup;
  else
    popup = !list.empty() && !(present.count("toolbar") && present.count("menubar") && present.count("status") &&
                               present.count("scrollbars"));
  features.isPopup = popup ? 1 : 0;
  return features;
}

}  // namespace

// Reader thread: a page target attached paused. A window opened by one of
// our pages (or by a frame of another site in one, which names that
// frame's target) waits for the engine's word.
bool Core::paused_popup(const Json& params, const std::string& sid) {
  auto& info = jget(params, "targetInfo");
  std::string opener = owner_target(jstr(info, "openerId"));
  auto opener_tab = tab_of_target(opener);
  if (opener.empty() || jstr(info, "type") != "page" || !opener_tab) return false;
  // The opener's renderer waits with it, and Chromium says so over the
  // opener's page ("Debugger paused in another tab"): its picture waits too.
  hold_pictures(opener_tab, true);
  {
    std::lock_guard lock(popup_mu);
    paused_popups[opener].push_back(
        {jstr(info, "targetId"), sid, jstr(info, "openerFrameId"), Clock::now(), opener_tab});
  }
  pair_popups(opener);
  return true;
}

// Reader thread: the first request of a refused window is failed, then the
// window goes.
bool Core::discarded_request(const Json& params, const std::string& session) {
  std::string target;
  {
    std::lock_guard lock(popup_mu);
    auto it = discarding.find(session);
    if (it == discarding.end()) return false;
    target = it->second;
    discarding.erase(it);
  }
  send("Fetch.failRequest", {{"requestId", jstr(params, "requestId")}, {"errorReason", "BlockedByClient"}}, session,
       [weak = weak_from_this(), target](const Json&) {
         if (auto c = weak.lock()) c->send("Target.closeTarget", {{"targetId", target}}, {});
       });
  return true;
}

// Reader thread: a page asked for a new window; it meets the paused target
// Chromium makes for it.
void Core::window_open(const std::shared_ptr<Tab>& tab, const Json& params) {
  OpenRequest request;
  request.url = jstr(params, "url");
  request.name = jstr(params, "windowName");
  for (auto& f : jget(params, "windowFeatures"))
    if (f.is_string()) request.features.push_back(f.get<std::string>());
  request.gesture = jbool(params, "userGesture");
  request.at = Clock::now();
  {
    std::lock_guard lock(popup_mu);
    open_requests[tab->target_id].push_back(std::move(request));
  }
  pair_popups(tab->target_id);
}

// Reader thread: pairs what pages asked for with the paused targets, in
// order per opener; a side left alone for long is given up.
void Core::pair_popups(const std::string& opener) {
  std::vector<std::pair<OpenRequest, PausedPopup>> pairs;
  std::vector<PausedPopup> stale;
  auto now = Clock::now();
  {
    std::lock_guard lock(popup_mu);
    auto& requests = open_requests[opener];
    auto& popups = paused_popups[opener];
    while (!requests.empty() && now - requests.front().at > std::chrono::seconds(5) && popups.empty())
      requests.pop_front();
    while (!popups.empty() && now - popups.front().at > std::chrono::seconds(5) && requests.empty()) {
      stale.push_back(popups.front());
      popups.pop_front();
    }
    while (!requests.empty() && !popups.empty()) {
      pairs.emplace_back(std::move(requests.front()), std::move(popups.front()));
      requests.pop_front();
      popups.pop_front();
    }
    if (requests.empty()) open_requests.erase(opener);
    if (popups.empty()) paused_popups.erase(opener);
  }
  for (auto& p : stale) discard_popup(p, {});
  if (pairs.empty()) return;
  auto tab = tab_of_target(opener);
  std::weak_ptr<Core> weak = weak_from_this();
  for (auto& [request, popup] : pairs) {
    if (!tab) {
      discard_popup(popup, request.url);
      continue;
    }
    post_ui([weak, tab, request, popup] {
      if (auto c = weak.lock()) c->decide_popup(tab, request, popup);
    });
  }
}

// UI thread: the engine decides; a refused window is closed before it ever
// ran, an accepted one becomes a browser of ours that keeps its opener.
void Core::decide_popup(const std::shared_ptr<Tab>& tab, const OpenRequest& request, const PausedPopup& popup) {
  bool is_popup = false;
  cef_popup_features_t features = popup_features_of(request.features, is_popup);
  int popup_id = next_popup++;
  cef_client_t* popup_client = nullptr;
  bool cancel = ask_before_popup(tab, frame_of(tab, popup.opener_frame_id), popup_id, request.url,
                                 request.name == "_blank" ? std::string() : request.name,
                                 is_popup ? CEF_WOD_NEW_POPUP : CEF_WOD_NEW_FOREGROUND_TAB, request.gesture, features,
                                 popup_client);
  if (cancel || !popup_client) {
    release_ref(popup_client);
    discard_popup(popup, request.url);
    return;
  }
  if (!adopt_popup(popup, popup_client)) {
    discard_popup(popup, request.url);
    with_handler<&cef_client_t::get_life_span_handler>(tab, [&](cef_life_span_handler_t* h) {
      if (h->on_before_popup_aborted) h->on_before_popup_aborted(h, browser_arg(*tab), popup_id);
    });
  }
}

// Any thread. A paused window closed as it is keeps its opener's renderer
// waiting; it is let run with every request held, then closed, so nothing
// of it reaches the network.
void Core::discard_popup(const PausedPopup& popup, const std::string& url) {
  std::weak_ptr<Core> weak = weak_from_this();
  std::string session = popup.session_id, target = popup.target_id;
  // A network address: its first request is failed, then the window goes
  // (closed earlier, Chromium would let the held request through).
  bool network = url.rfind("http:", 0) == 0 || url.rfind("https:", 0) == 0;
  if (network) {
    std::lock_guard lock(popup_mu);
    discarding[session] = target;
  }
  std::weak_ptr<Tab> opener = popup.opener;
  send("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}, session,
       [weak, session, target, network, opener](const Json&) {
         auto c = weak.lock();
         if (!c) return;
         c->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
         if (auto t = opener.lock()) c->hold_pictures(t, false);
         if (!network) c->send("Target.closeTarget", {{"targetId", target}}, {});
       });
}

// UI thread. Nothing of the window exists: whatever the engine answers,
// none is made.
void Core::unloaded_window(const std::shared_ptr<Tab>& tab, const Json& report, int context,
                           const std::string& session) {
  std::string url = jstr(report, "url");
  if (!handed_to_system(url)) return;
  std::vector<std::string> features;
  std::string list = jstr(report, "features");
  for (size_t start = 0; start < list.size();) {
    size_t end = std::min(list.find(',', start), list.size());
    std::string item = list.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) features.push_back(item);
    start = end + 1;
  }
  bool is_popup = false;
  cef_popup_features_t f = popup_features_of(features, is_popup);
  std::string frame_id;
  if (auto world = world_facts(session, context)) frame_id = world->frame_id;
  // The gesture is the user's own input to this page, not the page's word.
  bool gesture = tab->last_input != Clock::time_point{} && Clock::now() - tab->last_input < kGestureLifetime;
  std::string name = jstr(report, "name");
  int popup_id = next_popup++;
  cef_client_t* client = nullptr;
  bool cancel = ask_before_popup(tab, frame_of(tab, frame_id), popup_id, url, name == "_blank" ? "" : name,
                                 is_popup ? CEF_WOD_NEW_POPUP : CEF_WOD_NEW_FOREGROUND_TAB, gesture, f, client);
  release_ref(client);
  if (!cancel)
    with_handler<&cef_client_t::get_life_span_handler>(tab, [&](cef_life_span_handler_t* h) {
      if (h->on_before_popup_aborted) h->on_before_popup_aborted(h, browser_arg(*tab), popup_id);
    });
}

// UI thread: Chromium's own new window, still paused, becomes a browser
// with the client the engine chose; takes over `client`.
bool Core::adopt_popup(const PausedPopup& popup, cef_client_t* client) {
  {
    std::lock_guard lock(mu);
    if (dead) {
      release_ref(client);
      return false;
    }
  }
  auto tab = std::make_shared<Tab>();
  tab->client = client;
  query_view(tab);
  tab->target_id = popup.target_id;
  tab->session_id = popup.session_id;
  tab->main_frame_id = popup.target_id;
  tab->devtools_id = devtools::random_token();
  tab->id = next_tab++;
  if (windowed()) {
    // A pop-up window of Chromium's own becomes the browser's window at a
    // column of ours; its bars (other than a page window's) are measured
    // once it runs, and its pictures wait for that. One Chromium put in a
    // page's window as a tab has no window to copy: its pictures come from
    // the cast, and that page is put back in front.
    Json window = call("Browser.getWindowForTarget", {{"targetId", popup.target_id}}, {}, 2000);
    int window_id = static_cast<int>(jnum(jget(window, "result"), "windowId"));
    std::shared_ptr<Tab> sharing;
    {
      std::lock_guard lock(mu);
      for (auto& [id, t] : tabs)
        if (window_id && t->window_id == window_id) sharing = t;
    }
    if (sharing) {
      // The shared window's front is the tab shown there (if any).
      std::string back = sharing->shared ? shared_front_target(window_id) : sharing->target_id;
      if (!back.empty()) send("Target.activateTarget", {{"targetId", back}}, {});
    } else if (window_id) {
      tab->column = take_column();
      tab->window_id = window_id;
      tab->chrome = -1;
    }
  }
  tab->browser = (new CBrowser(weak_from_this(), tab))->get();
  {
    std::lock_guard lock(mu);
    tabs[tab->id] = tab;
    by_session[tab->session_id] = tab;
  }
  tab->adopted_fresh = true;
  prepare_target(tab);
  with_handler<&cef_client_t::get_life_span_handler>(tab, [&](cef_life_span_handler_t* h) {
    if (h->on_after_created) h->on_after_created(h, browser_arg(*tab));
  });
  // Now it may load what its opener asked for.
  send("Runtime.runIfWaitingForDebugger", Json::object(), tab->session_id);
  if (auto t = popup.opener.lock()) hold_pictures(t, false);
  if (tab->column) measure_popup_bars(tab, 0);
  return true;
}

// UI thread: a link in the page asked for an address interception never
// sees; the page script held it back, the browser decides here.
bool Core::ask_before_popup(const std::shared_ptr<Tab>& tab, cef_frame_t* frame, int popup_id, const std::string& url,
                            const std::string& name, cef_window_open_disposition_t disposition, bool gesture,
                            const cef_popup_features_t& features, cef_client_t*& client) {
  bool cancel = true;
  bool asked = false;
  // The engine opens what asks for a pop-up window as a browser beside its
  // opener: it gets a window of its own.
  if (disposition == CEF_WOD_NEW_POPUP || features.isPopup) note_popup_address(url);
  with_handler<&cef_client_t::get_life_span_handler>(tab, [&](cef_life_span_handler_t* h) {
    if (!h->on_before_popup) return;
    asked = true;
    auto u = u16(url), n = u16(name);
    cef_string_t us = borrow(u), ns = borrow(n);
    cef_window_info_t wi{};
    wi.size = sizeof wi;
    wi.windowless_rendering_enabled = 1;
    cef_browser_settings_t bs{};
    bs.size = sizeof bs;
    cef_dictionary_value_t* extra = nullptr;
    int no_js = 0;
    cef_popup_features_t f = features;
    client = client_of(*tab);
    cancel = h->on_before_popup(h, browser_arg(*tab), frame, popup_id, &us, &ns, disposition, gesture ? 1 : 0, &f, &wi,
                                &client, &bs, &extra, &no_js) != 0;
    release_ref(extra);
  });
  if (!asked) release_ref(frame);
  return cancel;
}

}  // namespace kelvarin::cef::chromium
