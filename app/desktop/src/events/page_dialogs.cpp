// A page's own dialogs between the engine and the prompt card.
#include "events/page_dialogs.h"

#include <algorithm>

#include "events/tab_steps.h"
#include "views/address_text.h"
#include "views/page_warnings.h"
#include "views/site_facts.h"
#include "kelvarin/engine/permission_callbacks.h"
#include "events/page_events.h"

namespace kelvarin::app {
namespace {

// What a page hears when nobody answers for it.
void answer_unasked(const engine::PageDialogRequested& r) { engine::reply_page_dialog(r.request_id, r.kind == 3, ""); }

}  // namespace

// Puts a tab back on the page its browser really shows, after a navigation that came to nothing.
// Without a browser address the tab is left alone. The title returns only if the page noted as
// left has that same address; otherwise the present one stays.
void keep_page_still_shown(BrowserApp& app, std::uint64_t tab_id) {
  const std::optional<std::string> shown = page_browser_address(app, tab_id);
  if (!shown) return;
  for (core::Tab& tab : app.profile.tabs.tabs) {
    if (tab.id != tab_id) continue;
    tab.address = *shown;
    auto left = app.page.dialogs.left_pages.find(tab_id);
    if (left != app.page.dialogs.left_pages.end() && left->second.address == *shown) tab.title = left->second.title;
  }
}

// Queues a dialog for pick_page_dialog to show. A page here means a tab together with an origin,
// so silencing one site does not silence another in the same tab.
void take_page_dialog(BrowserApp& app, engine::PageDialogRequested request, TimePoint now) {
  PageDialogs& d = app.page.dialogs;
  const std::pair<std::uint64_t, std::string> page{request.tab, request.origin};
  // The page still gets an answer, as it waits for one: yes for kind 3, no for the others. Nothing
  // is queued.
  if (d.stopped.contains(page)) return answer_unasked(request);
  auto last = d.last_seen.find(page);
  // The gap runs from the page's last dialog or the last answer to one, whichever came later. A
  // dialog within kDialogBurst of it carries the offer to stop more. The `now >=` test keeps a
  // later stored time from giving a negative gap that would pass as short.
  const bool burst = last != d.last_seen.end() && now >= last->second && now - last->second < kDialogBurst;
  d.last_seen[page] = now;
  d.waiting.push_back(PageDialog{std::move(request), burst});
}

// One page per tab is remembered, the latest left; keep_page_still_shown and open_in_viewer read
// it to restore a title or a way back.
void note_page_left(BrowserApp& app, std::uint64_t tab, const std::string& address, const std::string& title) {
  app.page.dialogs.left_pages[tab] = PageDialogs::LeftPage{address, title};
}

// Removes the dialog without a reply, unlike the paths that answer before dropping it.
void withdraw_page_dialog(BrowserApp& app, std::uint64_t request_id) {
  std::erase_if(app.page.dialogs.waiting, [&](const PageDialog& w) { return w.request.request_id == request_id; });
}

// An id no longer waiting is ignored, so a dialog that was withdrawn or already answered gets no
// second reply.
void answer_page_dialog(BrowserApp& app, std::uint64_t request_id, bool accept, const std::string& text,
                        bool stop_dialogs, TimePoint now) {
  PageDialogs& d = app.page.dialogs;
  auto it = std::ranges::find_if(d.waiting, [&](const PageDialog& w) { return w.request.request_id == request_id; });
  if (it == d.waiting.end()) return;
  // Moved out before the erase, which destroys the entry; the tab, origin and kind are still
  // needed below.
  const engine::PageDialogRequested request = std::move(it->request);
  d.waiting.erase(it);
  engine::reply_page_dialog(request.request_id, accept, text);
  // "Stay": the page still shown is the tab's again, not the address it was sent to.
  if (request.kind == 3 && !accept) keep_page_still_shown(app, request.tab);
  const std::pair<std::uint64_t, std::string> page{request.tab, request.origin};
  // Restarts the burst time at the answer, so a dialog left open for long and followed at once by
  // another still counts as a burst.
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

// Clears what belongs to closed tabs first, then shows the active tab's oldest waiting dialog.
// Dialogs of background tabs stay queued until their tab becomes active.
void pick_page_dialog(BrowserApp& app) {
  PageDialogs& d = app.page.dialogs;
  std::erase_if(d.waiting, [&](const PageDialog& w) {
    if (find_tab(app, w.request.tab)) return false;
    // Still replied to, so that the engine's request does not stay open after its tab has gone.
    engine::reply_page_dialog(w.request.request_id, false, "");
    return true;
  });
  std::erase_if(d.stopped, [&](const auto& page) { return !find_tab(app, page.first); });
  std::erase_if(d.last_seen, [&](const auto& e) { return !find_tab(app, e.first.first); });
  std::erase_if(d.left_pages, [&](const auto& e) { return !find_tab(app, e.first); });
  std::optional<ui::PageDialogView>& view = app.ui.prompts.page_dialog_view;
  // Remembered before the reset because the view is rebuilt on each call. The focus moves only
  // when the id changes; otherwise the same dialog would take the keyboard again every time.
  const std::optional<std::uint64_t> shown = view ? std::optional(view->request_id) : std::nullopt;
  view.reset();
  for (const PageDialog& w : d.waiting) {
    if (w.request.tab != app.profile.tabs.active) continue;
    view = ui::PageDialogView{w.request.kind,         w.request.origin,     w.request.message,
                              w.request.default_text, w.request.request_id, w.offer_stop};
    break;
  }
  // The page waits on the dialog: the keyboard goes to it, not to the page.
  if (view && view->request_id != shown) app.window.page_focused = false;
}

}  // namespace kelvarin::app
