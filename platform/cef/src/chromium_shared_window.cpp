// The page tabs' shared window: our tabs are tabs of one Chromium window,
// as Chromium's own tabs are, so a tab that is not shown is a background
// tab to Chromium (no output buffer of its own in the GPU process and the
// X server, no frames drawn). The tab the engine shows is brought to the
// front of that window, and the window's pictures are that tab's once its
// own drawing is on it, which a mark it draws tells (chromium_front_mark.h):
// however late the window's drawing is, it never hands the tab the tab
// before's picture. Browsers that show beside a page (DevTools views,
// the extension popup, pop-up windows) keep windows of their own.
//
// Threads: `shared` and `popup_addresses` under shared_mu from any thread;
// membership changes on the UI thread; pictures come on the X thread.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "chromium_browser.h"
#include "chromium_front_mark.h"

namespace kelvarin::cef::chromium {

namespace {

// How long the engine may take from on_before_popup to creating the
// pop-up window's browser.
constexpr auto kPopupAddressLife = std::chrono::seconds(30);
// How long a member may be shown beside the front tab (the engine shows one
// and hides another within a frame or two).
constexpr auto kBesideFront = std::chrono::seconds(1);

// The engine hands the address on as its URL parser writes it.
bool same_address(const std::string& a, const std::string& b) {
  auto bare = [](std::string_view s) { return s.ends_with('/') ? s.substr(0, s.size() - 1) : s; };
  return bare(a) == bare(b);
}

}  // namespace

// Any thread: a pop-up window the engine may open for `url` shows beside
// its opener, so it must not be a tab of the shared window.
void Core::note_popup_address(const std::string& url) {
  std::lock_guard lock(shared_mu);
  const auto now = Clock::now();
  while (!popup_addresses.empty() && now - popup_addresses.front().second > kPopupAddressLife)
    popup_addresses.pop_front();
  popup_addresses.emplace_back(url, now);
  if (popup_addresses.size() > 16) popup_addresses.pop_front();
}

// UI thread: whether a new browser is a page tab (the engine shows one at a
// time): a client with a request handler that is not a pop-up window the
// engine was just asked about. DevTools views and the extension popup have
// no request handler.
bool Core::share_window(cef_client_t* client, const std::string& url) {
  if (!windowed() || !client || !client->get_request_handler) return false;
  cef_request_handler_t* h = client->get_request_handler(client);
  if (!h) return false;
  release_ref(h);
  std::lock_guard lock(shared_mu);
  const auto now = Clock::now();
  for (auto it = popup_addresses.begin(); it != popup_addresses.end(); ++it)
    if (same_address(it->first, url) && now - it->second <= kPopupAddressLife) {
      popup_addresses.erase(it);
      return false;
    }
  return true;
}

// UI thread: makes the tab's target as a background tab of the shared
// window (or, when there is none yet, as a new window that becomes it).
// False when no target could be made there; the tab then needs a window of
// its own.
bool Core::join_shared_window(const std::shared_ptr<Tab>& tab, Json target) {
  int column, window_id;
  std::string aim;
  {
    std::lock_guard lock(shared_mu);
    column = shared.column;
    window_id = shared.window_id;
    if (auto front = shared.front.lock()) aim = front->target_id;
    for (auto& [id, member] : shared.members)
      if (auto t = member.lock(); t && aim.empty()) aim = t->target_id;
  }
  if (!column) {
    if (auto first = take_first_window()) {
      tab->target_id = first->target_id;
      std::lock_guard lock(shared_mu);
      shared = SharedWindow{};
      shared.column = column = first->column;
      shared.window_id = window_id = first->window_id;
      tab->column = column;
      tab->window_id = window_id;
      tab->shared = true;
      return true;
    }
    const int own = take_column();
    int w = std::max(1, static_cast<int>(std::lround(tab->view_w * tab->scale)));
    int h = std::max(1, static_cast<int>(std::lround(tab->view_h * tab->scale)));
    target.update({{"newWindow", true}, {"left", own}, {"top", 0}, {"width", w}, {"height", h + window_chrome.load()}});
    Json created = call("Target.createTarget", target, {});
    tab->target_id = created.contains("result") ? jstr(jget(created, "result"), "targetId") : "";
    Json window;
    if (!tab->target_id.empty()) window = call("Browser.getWindowForTarget", {{"targetId", tab->target_id}}, {});
    int made = static_cast<int>(jnum(jget(window, "result"), "windowId"));
    if (!made) {
      if (!tab->target_id.empty()) send("Target.closeTarget", {{"targetId", tab->target_id}}, {});
      tab->target_id.clear();
      give_column(own);
      return false;
    }
    std::lock_guard lock(shared_mu);
    shared = SharedWindow{};
    shared.column = column = own;
    shared.window_id = window_id = made;
  } else {
    // Chromium opens a tab in the window that was active last: ours is
    // made so first. The new tab stays behind the one shown.
    if (!aim.empty()) call("Target.activateTarget", {{"targetId", aim}}, {});
    target["background"] = true;
    Json created = call("Target.createTarget", target, {});
    tab->target_id = created.contains("result") ? jstr(jget(created, "result"), "targetId") : "";
    if (tab->target_id.empty()) return false;
    Json window = call("Browser.getWindowForTarget", {{"targetId", tab->target_id}}, {});
    if (static_cast<int>(jnum(jget(window, "result"), "windowId")) != window_id) {
      // Another window of Chromium's took it (it went active meanwhile).
      send("Target.closeTarget", {{"targetId", tab->target_id}}, {});
      tab->target_id.clear();
      return false;
    }
  }
  tab->column = column;
  tab->window_id = window_id;
  tab->shared = true;
  return true;
}

// UI thread, before the tab's first metrics go out: the window is watched
// once, for whichever tab is in front.
void Core::watch_shared_window(const std::shared_ptr<Tab>& tab) {
  // Every member's window is placed with the bars of a page window.
  int chrome;
  int w, h;
  {
    std::lock_guard lock(tab->mu);
    if (tab->chrome < 0) return;  // its bars are being measured
    if (tab->chrome == 0) tab->chrome = window_chrome.load();
    chrome = tab->chrome;
    w = std::max(1, static_cast<int>(std::lround(tab->view_w * tab->scale)));
    h = std::max(1, static_cast<int>(std::lround(tab->view_h * tab->scale)));
  }
  int column;
  {
    std::lock_guard lock(shared_mu);
    if (shared.watched || shared.column != tab->column) return;
    shared.watched = true;
    column = shared.column;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  window_frames->watch(column, chrome, w, h, [weak](WindowPicture&& picture) {
    if (auto c = weak.lock()) c->shared_picture(std::move(picture));
  });
}

// The X thread: the window's picture is its front tab's, once that tab's
// own drawing is on it (until then it may still show the tab before): from
// the first picture without the mark after one that showed it.
void Core::shared_picture(WindowPicture&& picture) {
  std::shared_ptr<Tab> front;
  int column = 0;
  uint64_t turn = 0;
  {
    std::lock_guard lock(shared_mu);
    front = shared.front.lock();
    if (front && !shared.ready) {
      const bool shows = shows_front_mark(picture, shared.mark);
      if (shows && !shared.marked) {
        shared.marked = true;
        if (!shared.marking.empty()) take_off_front_mark(shared.marking);
        shared.marking.clear();
        column = shared.column;
        turn = shared.switches;
      }
      if (shows || !shared.marked)
        front = nullptr;
      else
        shared.ready = true;
    }
    // The window's damage tells what changed since the picture before,
    // which was another tab's (or dropped) when the front changed.
    if (front && shared.pictured != front->id) picture.changed.whole = true;
    if (front) shared.pictured = front->id;
  }
  if (turn) {
    // A page whose own corner has the mark's colour never shows a picture
    // without it: a while on, its pictures (its own) are taken as they are.
    std::weak_ptr<Core> weak = weak_from_this();
    after(std::chrono::seconds(1), [weak, column, turn] {
      auto c = weak.lock();
      if (!c) return;
      {
        std::lock_guard lock(c->shared_mu);
        if (c->shared.column != column || c->shared.switches != turn || c->shared.ready) return;
        c->shared.ready = true;
      }
      c->window_frames->refresh(column);
    });
  }
  if (front) window_picture(front, std::move(picture));
}

// Under the tab's lock (finish_close): the tab is gone from the window; the
// window's column is given back with its last tab.
void Core::leave_shared_window(const std::shared_ptr<Tab>& tab) {
  int column = 0;
  {
    std::lock_guard lock(shared_mu);
    if (shared.column != tab->column) return;
    shared.members.erase(tab->id);
    shared.holds.erase(tab->id);
    if (shared.front.lock() == tab || shared.front.expired()) {
      shared.front.reset();
      shared.ready = false;
      shared.marking.clear();  // its page goes with it
    }
    if (shared.members.empty()) {
      column = shared.column;
      shared = SharedWindow{};
    }
  }
  if (column)
    give_column(column);
  else
    apply_shared_hold();
}

// Any thread: a member was shown or hidden; the window's front is settled
// on the UI thread once the engine's calls of this turn are in (it hides
// one tab and shows another in either order).
void Core::shared_visibility(const std::shared_ptr<Tab>& tab) {
  (void)tab;
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak] {
    if (auto c = weak.lock()) c->settle_shared_window();
  });
}

// UI thread. The front stays while it is shown; otherwise the shown member
// comes to the front. Its pictures are taken once the window shows its
// mark (the window may show the tab before until then). With no member
// shown the window is paused a little later, so a switch does not take it
// off the screen between two tabs.
void Core::settle_shared_window() {
  std::vector<std::shared_ptr<Tab>> members;
  std::shared_ptr<Tab> front;
  int column;
  {
    std::lock_guard lock(shared_mu);
    column = shared.column;
    front = shared.front.lock();
    for (auto& [id, member] : shared.members)
      if (auto t = member.lock()) members.push_back(t);
  }
  if (!column) return;
  auto shown = [](const std::shared_ptr<Tab>& t) {
    std::lock_guard lock(t->mu);
    return !t->hidden && !t->closed;
  };
  std::shared_ptr<Tab> next = front && shown(front) ? front : nullptr;
  if (!next)
    for (auto& t : members)
      if (shown(t)) next = t;
  std::weak_ptr<Core> weak = weak_from_this();
  if (std::ranges::any_of(members, [&](auto& t) { return t != next && shown(t); }))
    after(kBesideFront, [weak] {
      if (auto c = weak.lock())
        c->post_ui([weak] {
          if (auto c = weak.lock()) c->cast_beside_front();
        });
    });
  uint64_t turn;
  {
    std::lock_guard lock(shared_mu);
    if (shared.column != column) return;
    if (next == shared.front.lock()) {
      if (next) window_frames->pause(column, false);
      return;
    }
    shared.front = next;
    shared.ready = false;
    turn = ++shared.switches;
    // Pictures the switch drops leave no damage to go by: the front's
    // first one is whole.
    shared.pictured = 0;
    // The tab before may still carry a mark no picture showed.
    if (!shared.marking.empty()) take_off_front_mark(shared.marking);
    shared.marking = next ? next->session_id : std::string();
    shared.marked = false;
    shared.mark = front_mark_colour(turn);
  }
  apply_shared_hold();
  if (!next) {
    after(std::chrono::milliseconds(300), [weak, column, turn] {
      auto c = weak.lock();
      if (!c) return;
      std::lock_guard lock(c->shared_mu);
      if (c->shared.column == column && c->shared.switches == turn) c->window_frames->pause(column, true);
    });
    return;
  }
  window_frames->pause(column, false);
  // Brought to the front once its page has the mark, so that its first
  // drawing there shows it (a page slow to answer is brought there
  // anyway); unless another switch came meanwhile.
  auto activated = std::make_shared<std::atomic<bool>>(false);
  auto activate = [weak, column, turn, activated, target = next->target_id] {
    auto c = weak.lock();
    if (!c || activated->exchange(true)) return;
    std::lock_guard lock(c->shared_mu);
    if (c->shared.column == column && c->shared.switches == turn)
      c->send("Target.activateTarget", {{"targetId", target}}, {});
  };
  {
    std::lock_guard lock(shared_mu);
    if (shared.column != column || shared.switches != turn) return;
    // The answer may come at once, under this lock, when Chromium has gone.
    draw_front_mark(shared.marking, shared.mark, [weak, activate] {
      if (auto c = weak.lock()) c->after(std::chrono::milliseconds(0), activate);
    });
  }
  after(std::chrono::milliseconds(100), activate);
  keep_front_mark(column, turn, std::chrono::milliseconds(100));
}

// UI thread: members still shown beside the front tab a while after they
// were shown (a browser nobody hides, which a window of its own would have
// served) leave the window; their pictures come from the cast, which a page
// with emulated focus keeps drawing behind the front tab.
void Core::cast_beside_front() {
  std::shared_ptr<Tab> front;
  std::vector<std::shared_ptr<Tab>> members, beside;
  {
    std::lock_guard lock(shared_mu);
    front = shared.front.lock();
    for (auto& [id, member] : shared.members)
      if (auto t = member.lock(); t && t != front) members.push_back(t);
  }
  if (!front) return;
  for (auto& t : members) {
    std::lock_guard lock(t->mu);
    if (!t->hidden && !t->closed) beside.push_back(t);
  }
  for (auto& t : beside) {
    {
      std::lock_guard lock(shared_mu);
      shared.members.erase(t->id);
      shared.holds.erase(t->id);
    }
    t->shared = false;
    t->column = 0;
    start_screencast(t);
    capture(t);
  }
}

void Core::hold_pictures(const std::shared_ptr<Tab>& tab, bool held) {
  if (!window_frames || !tab->column) return;
  if (!tab->shared) return window_frames->hold(tab->column, held);
  {
    std::lock_guard lock(shared_mu);
    int& n = shared.holds[tab->id];
    n = std::max(0, n + (held ? 1 : -1));
  }
  apply_shared_hold();
}

// Any thread: the window is held while its front tab is.
void Core::apply_shared_hold() {
  std::lock_guard lock(shared_mu);
  auto front = shared.front.lock();
  auto it = front ? shared.holds.find(front->id) : shared.holds.end();
  const bool want = it != shared.holds.end() && it->second > 0;
  if (!shared.column || want == shared.held) return;
  shared.held = want;
  window_frames->hold(shared.column, want);
}

// Any thread: the target to bring back to the front of `window_id` when
// Chromium put another page there, or "" when the window is not the
// shared one or none of its tabs is shown.
std::string Core::shared_front_target(int window_id) {
  std::lock_guard lock(shared_mu);
  if (!window_id || shared.window_id != window_id) return {};
  auto front = shared.front.lock();
  return front ? front->target_id : std::string();
}

}  // namespace kelvarin::cef::chromium
