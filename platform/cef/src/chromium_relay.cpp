// The DevTools relay: the page list of the browser's DevTools port, and a
// view's own session on the page it inspects, relayed between the view's
// WebSocket endpoint and the pipe.

#include <cstring>

#include "backend.h"
#include "chromium_browser.h"
#include "text.h"

namespace kelvarin::cef::chromium {

// The endpoint's thread: the pages a DevTools view may inspect.
std::vector<devtools::PageTarget> Core::page_targets() {
  std::vector<std::shared_ptr<Tab>> open;
  {
    std::lock_guard lock(mu);
    for (auto& [id, t] : tabs) open.push_back(t);
  }
  std::vector<devtools::PageTarget> out;
  for (auto& t : open) {
    std::lock_guard lock(t->mu);
    // DevTools views themselves are not for inspecting.
    if (t->closed || t->closing || t->relay || t->url.rfind("devtools:", 0) == 0) continue;
    out.push_back({t->devtools_id, t->url.empty() ? "about:blank" : t->url, t->title});
  }
  return out;
}

bool Core::open_devtools_list() {
  if (!devtools) return false;
  {
    std::lock_guard lock(list_mu);
    ++list_asks;
    list_asked_at = Clock::now();
  }
  std::weak_ptr<Core> weak = weak_from_this();
  after(std::chrono::duration_cast<std::chrono::milliseconds>(kListAskLife) + std::chrono::milliseconds(50), [weak] {
    if (auto c = weak.lock())
      c->post_ui([weak] {
        if (auto c = weak.lock()) c->check_list();
      });
  });
  return devtools->open_list();
}

void Core::relay_opened() {
  std::lock_guard lock(list_mu);
  ++open_relays;
  if (list_asks > 0) --list_asks;
}

void Core::relay_closed() {
  {
    std::lock_guard lock(list_mu);
    --open_relays;
  }
  // The list is the UI thread's to close.
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak] {
    if (auto c = weak.lock()) c->check_list();
  });
}

void Core::check_list() {
  if (!devtools) return;
  {
    std::lock_guard lock(list_mu);
    if (open_relays > 0) return;
    if (list_asks > 0 && Clock::now() - list_asked_at < kListAskLife) return;
    list_asks = 0;
  }
  devtools->close_list();
}

// UI thread. A front-end address that names one of our pages on the list
// port gets a session on that page and an endpoint of its own; the address
// handed to Chromium then points there. Any other address stays as it is.
std::string Core::open_relay(const std::shared_ptr<Tab>& view, const std::string& url) {
  close_relay(view);
  if (!devtools) return url;
  auto address = devtools::parse_front_end_url(url);
  if (!address || (address->host != "127.0.0.1" && address->host != "localhost") ||
      address->port != devtools->list_port() || address->path.rfind("/devtools/page/", 0) != 0)
    return url;
  std::string id = address->path.substr(std::strlen("/devtools/page/"));
  std::shared_ptr<Tab> page;
  {
    std::lock_guard lock(mu);
    for (auto& [n, t] : tabs)
      if (t != view && !id.empty() && t->devtools_id == id) page = t;
  }
  if (!page) return url;
  // The endpoint first: its address goes to Chromium now, while the session
  // on the page is attached without the UI thread waiting for it.
  auto relay = std::make_shared<Relay>();
  std::weak_ptr<Core> weak = weak_from_this();
  std::weak_ptr<Relay> weak_relay = relay;
  relay->endpoint = devtools->open_view({[weak, weak_relay](std::string text) {
                                           auto c = weak.lock();
                                           auto r = weak_relay.lock();
                                           if (c && r) c->from_front_end(r, text);
                                         },
                                         [weak, weak_relay] {
                                           // One connection per view: once it ends, so does the session.
                                           auto c = weak.lock();
                                           auto r = weak_relay.lock();
                                           if (c && r) c->end_relay(r, true);
                                         }});
  if (!relay->endpoint) return url;
  {
    std::lock_guard lock(view->mu);
    view->relay = relay;
    view->network_quiet = true;
  }
  relay_opened();
  send("Target.attachToTarget", {{"targetId", page->target_id}, {"flatten", true}}, {},
       [weak, weak_relay](const Json& reply) {
         auto c = weak.lock();
         auto r = weak_relay.lock();
         if (!c || !r) return;
         c->relay_attached(r, jstr(jget(reply, "result"), "sessionId"));
       });
  // The view's own Network events would repeat every relayed message.
  send("Network.disable", Json::object(), view->session_id);
  return devtools::with_ws_value(url, "127.0.0.1:" + std::to_string(relay->endpoint->port()) + relay->endpoint->path());
}

// Reader thread (or the caller's, when Chromium has gone): the page's
// session for a view is in, or could not be had (`session` empty). What
// the front end sent meanwhile goes out now, in order.
void Core::relay_attached(const std::shared_ptr<Relay>& relay, const std::string& session) {
  std::vector<std::string> early;
  bool ended;
  {
    std::lock_guard lock(relay->mu);
    ended = relay->done;
    if (!ended && !session.empty()) {
      relay->session = session;
      early.swap(relay->early);
    }
  }
  if (ended) {
    // The view went first: the late session goes too.
    if (!session.empty()) send("Target.detachFromTarget", {{"sessionId", session}}, {});
    return;
  }
  if (session.empty()) {
    end_relay(relay, false);
    return;
  }
  {
    std::lock_guard lock(relay_mu);
    relays[session] = relay;
  }
  for (auto& text : early) from_front_end(relay, text);
}

void Core::close_relay(const std::shared_ptr<Tab>& view) {
  std::shared_ptr<Relay> relay;
  bool quiet;
  {
    std::lock_guard lock(view->mu);
    relay = std::move(view->relay);
    view->relay.reset();
    quiet = view->network_quiet;
    view->network_quiet = false;
  }
  if (relay) end_relay(relay, true);
  if (quiet) send("Network.enable", Json::object(), view->session_id);
}

// Any thread: the endpoint closes and the session goes (Chromium already
// ended it when `detach` is false).
void Core::end_relay(const std::shared_ptr<Relay>& relay, bool detach) {
  std::set<std::string> children;
  std::string session;
  {
    std::lock_guard lock(relay->mu);
    if (relay->done) return;
    relay->done = true;
    children.swap(relay->children);
    session = relay->session;
    relay->early.clear();
  }
  {
    std::lock_guard lock(relay_mu);
    if (!session.empty()) relays.erase(session);
    for (auto& c : children) relays.erase(c);
  }
  relay->endpoint->close();
  if (detach && !session.empty()) send("Target.detachFromTarget", {{"sessionId", session}}, {});
  relay_closed();
}

// The endpoint's thread: one message of the front end, sent on the view's
// session (or a session attached below it) with an id of the pipe's own.
void Core::from_front_end(const std::shared_ptr<Relay>& relay, const std::string& text) {
  Json m;
  try {
    m = Json::parse(text);
  } catch (const std::exception&) { return; }
  if (!m.is_object() || !jget(m, "id").is_number_integer() || !jget(m, "method").is_string()) return;
  Json id = jget(m, "id");
  std::string method = jstr(m, "method");
  Json params = jget(m, "params").is_object() ? jget(m, "params") : Json::object();
  std::string session;
  bool child = false;
  {
    std::lock_guard lock(relay->mu);
    if (relay->done) return;
    if (relay->session.empty()) {
      relay->early.push_back(text);
      return;
    }
    session = relay->session;
    if (m.contains("sessionId")) {
      std::string wanted = jstr(m, "sessionId");
      if (!relay->children.contains(wanted)) {
        Json refused = {{"id", id},
                        {"error", {{"code", -32001}, {"message", "Session with given id not found."}}},
                        {"sessionId", jget(m, "sessionId")}};
        relay->endpoint->send(refused.dump(-1, ' ', false, Json::error_handler_t::replace));
        return;
      }
      session = wanted;
      child = true;
    }
  }
  std::weak_ptr<Relay> weak_relay = relay;
  send(method, std::move(params), session, [weak_relay, id, session, child](const Json& reply) {
    auto r = weak_relay.lock();
    if (!r) return;
    Json out = {{"id", id}};
    if (reply.contains("error"))
      out["error"] = jget(reply, "error");
    else
      out["result"] = jget(reply, "result").is_object() ? jget(reply, "result") : Json::object();
    if (child) out["sessionId"] = session;
    r->endpoint->send(out.dump(-1, ' ', false, Json::error_handler_t::replace));
  });
}

// Reader thread. A link the front end opens ("open in new tab") becomes a
// page of Chromium's own with no opener; while a view is open, such a page
// is taken as the view's and handed to its life-span handler instead.
bool Core::front_end_link(const Json& info) {
  std::string url = jstr(info, "url");
  if (jstr(info, "type") != "page" || !jstr(info, "openerId").empty() ||
      (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0))
    return false;
  std::vector<std::shared_ptr<Tab>> open;
  {
    std::lock_guard lock(mu);
    for (auto& [id, t] : tabs) open.push_back(t);
  }
  std::shared_ptr<Tab> view;
  for (auto& t : open) {
    if (t->target_id == jstr(info, "targetId")) return false;
    std::lock_guard lock(t->mu);
    if (!view && !t->closed && t->relay) view = t;
  }
  if (!view) return false;
  send("Target.closeTarget", {{"targetId", jstr(info, "targetId")}}, {});
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak, view, url] {
    auto c = weak.lock();
    if (!c) return;
    cef_client_t* popup_client = nullptr;
    cef_popup_features_t features{};
    features.size = sizeof features;
    bool handled = c->ask_before_popup(view, c->frame_arg(view), view->id, url, "", CEF_WOD_NEW_FOREGROUND_TAB, true,
                                       features, popup_client);
    if (!handled && popup_client) {
      auto u = u16(url);
      cef_string_t us = borrow(u);
      cef_window_info_t wi{};
      wi.size = sizeof wi;
      wi.windowless_rendering_enabled = 1;
      cef_browser_settings_t bs{};
      bs.size = sizeof bs;
      if (auto* b = active_backend())
        release_ref(b->create_browser_sync(&wi, popup_client, &us, &bs, nullptr, nullptr));
      else
        release_ref(popup_client);
    } else {
      release_ref(popup_client);
    }
  });
  return true;
}

// Reader thread: an event on a view's session goes to its front end alone.
bool Core::to_front_end(const Json& msg) {
  if (msg.contains("id")) return false;  // replies find their way by id
  std::string session = jstr(msg, "sessionId");
  if (session.empty()) return false;
  std::shared_ptr<Relay> relay;
  {
    std::lock_guard lock(relay_mu);
    if (auto it = relays.find(session); it != relays.end()) relay = it->second;
  }
  if (!relay) return false;
  std::string method = jstr(msg, "method");
  auto& params = jget(msg, "params");
  std::string child = jstr(params, "sessionId");
  if (method == "Target.attachedToTarget" && !child.empty()) {
    bool live;
    {
      std::lock_guard lock(relay->mu);
      live = !relay->done;
      if (live) relay->children.insert(child);
    }
    if (live) {
      std::lock_guard lock(relay_mu);
      relays[child] = relay;
    }
  } else if (method == "Target.detachedFromTarget" && !child.empty() && child != relay->session_id()) {
    {
      std::lock_guard lock(relay->mu);
      relay->children.erase(child);
    }
    std::lock_guard lock(relay_mu);
    relays.erase(child);
  }
  if (session == relay->session_id()) {
    Json out = msg;
    out.erase("sessionId");
    relay->endpoint->send(out.dump(-1, ' ', false, Json::error_handler_t::replace));
  } else {
    relay->endpoint->send(msg.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return true;
}

}  // namespace kelvarin::cef::chromium
