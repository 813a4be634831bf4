// The page tabs' first window is made as soon as Chromium runs, before the
// engine asks for a browser: Chromium opens the window and starts its
// renderer while our own window opens and draws its first frames, and the
// first page tab takes it as the shared window, sized to its view then.
//
// Threads: first_window under first_window_mu; asked for on the UI thread
// (on the reader thread for a private window, once its context is made),
// answered on the reader thread, taken on the UI thread.

#include "chromium_browser.h"

namespace kelvarin::cef::chromium {

namespace {

// A usual view's size; the first tab gives the window its own.
constexpr int kFirstWidth = 1440, kFirstHeight = 830;

}  // namespace

// UI or reader thread, after Chromium's first commands: it opens the window
// once it has answered them, in the pages' context.
void Core::make_first_window() {
  const int column = take_column();
  {
    std::lock_guard lock(first_window_mu);
    first_window = FirstWindow{true, {}, 0, column};
  }
  std::weak_ptr<Core> weak = weak_from_this();
  auto done = [weak, column](std::string target, int window) {
    auto c = weak.lock();
    if (!c) return;
    if (!window) {
      if (!target.empty()) c->send("Target.closeTarget", {{"targetId", target}}, {});
      target.clear();
      c->give_column(column);
    }
    {
      std::lock_guard lock(c->first_window_mu);
      c->first_window = FirstWindow{false, std::move(target), window, window ? column : 0};
    }
    c->first_window_cv.notify_all();
  };
  send("Target.createTarget",
       in_context({{"url", "about:blank"},
                   {"newWindow", true},
                   {"left", column},
                   {"top", 0},
                   {"width", kFirstWidth},
                   {"height", kFirstHeight + window_chrome.load()}}),
       {}, [weak, done](const Json& created) {
         auto c = weak.lock();
         std::string target = created.contains("result") ? jstr(jget(created, "result"), "targetId") : "";
         if (!c || target.empty()) return done({}, 0);
         c->send("Browser.getWindowForTarget", {{"targetId", target}}, {}, [done, target](const Json& window) {
           done(target, static_cast<int>(jnum(jget(window, "result"), "windowId")));
         });
       });
}

// UI thread: the window once Chromium has made it (waiting for its answer
// if need be), at most once; nothing when there is none.
std::optional<Core::FirstWindow> Core::take_first_window() {
  std::unique_lock lock(first_window_mu);
  first_window_cv.wait_for(lock, std::chrono::seconds(10), [&] { return !first_window.pending; });
  if (first_window.pending || !first_window.window_id) return std::nullopt;
  FirstWindow taken = std::move(first_window);
  first_window = FirstWindow{};
  return taken;
}

}  // namespace kelvarin::cef::chromium
