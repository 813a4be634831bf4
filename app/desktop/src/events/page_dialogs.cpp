// A page's own dialogs between the engine and the prompt card.
#include "events/page_dialogs.h"

#include <algorithm>

#include "frame/application.h"
#include "kelvarin/engine/permission_callbacks.h"
#include "events/page_events.h"

namespace kelvarin::app {
namespace {

// What a page hears when nobody answers for it.
void answer_unasked(const engine::PageDialogRequested& r) { engine::reply_page_dialog(r.request_id, r.kind == 3, ""); }

}  // namespace

void take_page_dialog(BrowserApp& app, engine::PageDialogRequested request, TimePoint now) {
  PageDialogs& d = app.page_dialogs;
  const std::pair<std::uint64_t, std::string> page{request.tab, request.origin};
  if (d.stopped.contains(page)) return answer_unasked(request);
  auto last = d.last_seen.find(page);
  const bool burst = last != d.last_seen.end() && now >= last->second && now - last->second < kDialogBurst;
  d.last_seen[page] = now;
  d.waiting.push_back(PageDialog{std::move(request), burst});
}

void withdraw_page_dialog(BrowserApp& app, std::uint64_t request_id) {
  std::erase_if(app.page_dialogs.waiting, [&](const PageDialog& w) { return w.request.request_id == request_id; });
}

void answer_page_dialog(BrowserApp& app, std::uint64_t request_id, bool accept, const std::string& text,
                        bool stop_dialogs, TimePoint now) {
  PageDialogs& d = app.page_dialogs;
  auto it = std::ranges::find_if(d.waiting, [&](const PageDialog& w) { return w.request.request_id == request_id; });
  if (it == d.waiting.end()) return;
  const engine::PageDialogRequested request = std::move(it->request);
  d.waiting.erase(it);
  engine::reply_page_dialog(request.request_id, accept, text);
  const std::pair<std::uint64_t, std::string> page{request.tab, request.origin};
  d.last_seen[page] = now;
  if (!stop_dialogs) return;
  d.stopped.insert(page);
  // Its other waiting dialogs go the same way.
  std::erase_if(d.waiting, [&](const PageDialog& w) {
    if (w.request.tab != page.first || w.request.origin != page.second) return false;
    answer_unasked(w.request);
    return true;
  });
}

void pick_page_dialog(BrowserApp& app) {
  PageDialogs& d = app.page_dialogs;
  std::erase_if(d.waiting, [&](const PageDialog& w) {
    if (find_tab(app, w.request.tab)) return false;
    engine::reply_page_dialog(w.request.request_id, false, "");
    return true;
  });
  std::erase_if(d.stopped, [&](const auto& page) { return !find_tab(app, page.first); });
  std::erase_if(d.last_seen, [&](const auto& e) { return !find_tab(app, e.first.first); });
  std::optional<ui::PageDialogView>& view = app.ui.prompts.page_dialog_view;
  view.reset();
  for (const PageDialog& w : d.waiting) {
    if (w.request.tab != app.profile.tabs.active) continue;
    view = ui::PageDialogView{w.request.kind,         w.request.origin,     w.request.message,
                              w.request.default_text, w.request.request_id, w.offer_stop};
    break;
  }
}

}  // namespace kelvarin::app
