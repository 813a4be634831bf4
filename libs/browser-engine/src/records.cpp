#include "kelvarin/engine/records.h"

#include <set>

#include "kelvarin/engine/permission_callbacks.h"

namespace kelvarin::engine {
namespace {

constexpr std::string_view kKindNames[] = {"EngineStopped",
                                           "AddressChanged",
                                           "TitleChanged",
                                           "LoadingStarted",
                                           "LoadingFinished",
                                           "PageCrashed",
                                           "FaviconLoaded",
                                           "DownloadHandoff",
                                           "PermissionRequested",
                                           "PermissionDismissed",
                                           "PopupSizeReported",
                                           "NewTabRequested",
                                           "DevToolsDockRequested",
                                           "TextSelected",
                                           "VideoFailed",
                                           "PageDangerFound",
                                           "AdultContentFound",
                                           "BlockNotice",
                                           "PopupWindowRequested",
                                           "OpenInPlayer",
                                           "OpenInPdfViewer",
                                           "PopupBlocked",
                                           "PdfSaved",
                                           "PasswordFormSeen",
                                           "PasswordSubmitted",
                                           "ContextMenuRequested",
                                           "RequestBlocked",
                                           "PageDialogRequested"};
static_assert(std::size(kKindNames) == std::variant_size_v<EngineEvent>);

// Kinds where a newer event of the same tab says all an older one said.
std::optional<std::pair<size_t, uint64_t>> coalesce_key(const EngineEvent& e) {
  return std::visit(
      [&](const auto& v) -> std::optional<std::pair<size_t, uint64_t>> {
        using T = std::decay_t<decltype(v)>;
        // A commit is never given up: the window learns from it which of
        // the tab's documents is current, and no later event says that.
        if constexpr (std::is_same_v<T, LoadingStarted>) {
          if (v.main_frame) return std::nullopt;
        }
        if constexpr (std::is_same_v<T, AddressChanged> || std::is_same_v<T, TitleChanged> ||
                      std::is_same_v<T, LoadingStarted> || std::is_same_v<T, LoadingFinished> ||
                      std::is_same_v<T, FaviconLoaded> || std::is_same_v<T, TextSelected> ||
                      std::is_same_v<T, PasswordFormSeen> || std::is_same_v<T, DevToolsDockRequested>) {
          return std::pair{e.index(), v.tab};
        } else if constexpr (std::is_same_v<T, PopupSizeReported>) {
          return std::pair{e.index(), uint64_t{0}};
        } else {
          return std::nullopt;
        }
      },
      e);
}

// The oldest queued event that a newer one (queued or incoming) supersedes.
std::optional<size_t> oldest_superseded(const std::deque<EngineEvent>& events, const EngineEvent& incoming) {
  std::set<std::pair<size_t, uint64_t>> seen;
  if (auto k = coalesce_key(incoming)) seen.insert(*k);
  std::optional<size_t> found;
  for (size_t i = events.size(); i-- > 0;) {
    auto k = coalesce_key(events[i]);
    if (!k) continue;
    if (seen.contains(*k))
      found = i;
    else
      seen.insert(*k);
  }
  return found;
}

// Page state that the next report repeats, and passing notices: these may
// give way when the queue is full. Everything else carries data or waits
// for an answer.
bool is_state_or_notice(const EngineEvent& e) {
  return coalesce_key(e).has_value() || std::holds_alternative<BlockNotice>(e);
}

// The kept callback an event's request waits with: a permission prompt's
// or a page dialog's.
std::optional<uint64_t> waiting_request(const EngineEvent& e) {
  if (auto* p = std::get_if<PermissionRequested>(&e)) return p->request_id;
  if (auto* d = std::get_if<PageDialogRequested>(&e)) return d->request_id;
  return std::nullopt;
}

std::string describe(const EngineEvent& e) {
  std::string text(event_kind_name(e));
  if (auto tab = forgettable_tab(e)) text += " (tab " + std::to_string(*tab) + ")";
  if (auto id = waiting_request(e)) text += " request " + std::to_string(*id);
  return text;
}

}  // namespace

uint64_t next_address_stamp() {
  // Process-wide, so that a view made where a freed one lived cannot pass
  // for it in a thread's kept copy.
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint64_t next_document_serial() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void set_page_address(PageView& view, std::optional<base::Url> address) {
  std::lock_guard lock(view.address_mutex);
  if (view.address == address) return;
  view.address = std::move(address);
  view.address_stamp.store(next_address_stamp(), std::memory_order_release);
}

std::string_view event_kind_name(const EngineEvent& event) { return kKindNames[event.index()]; }

std::optional<uint64_t> forgettable_tab(const EngineEvent& event) {
  return std::visit(
      [](const auto& v) -> std::optional<uint64_t> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AddressChanged> || std::is_same_v<T, TitleChanged> ||
                      std::is_same_v<T, LoadingStarted> || std::is_same_v<T, LoadingFinished> ||
                      std::is_same_v<T, PageCrashed> || std::is_same_v<T, FaviconLoaded> ||
                      std::is_same_v<T, PermissionRequested> || std::is_same_v<T, DevToolsDockRequested> ||
                      std::is_same_v<T, PasswordFormSeen> || std::is_same_v<T, PasswordSubmitted> ||
                      std::is_same_v<T, ContextMenuRequested> || std::is_same_v<T, RequestBlocked> ||
                      std::is_same_v<T, PageDialogRequested>) {
          return v.tab;
        } else {
          return std::nullopt;
        }
      },
      event);
}

void push_engine_event(EngineShared& shared, EngineEvent event) {
  std::vector<std::string> lost;           // written to the log after unlocking
  std::vector<uint64_t> lost_permissions;  // denied by the UI thread
  {
    std::lock_guard lock(shared.events_mutex);
    auto& q = shared.events;
    if (auto* title = std::get_if<TitleChanged>(&event)) {
      std::erase_if(q, [&](const EngineEvent& e) {
        auto* t = std::get_if<TitleChanged>(&e);
        return t && t->tab == title->tab;
      });
    }
    if (q.size() >= kEventQueueLimit) {
      if (auto i = oldest_superseded(q, event)) {
        // A newer event says all this one said: nothing is lost.
        q.erase(q.begin() + static_cast<std::ptrdiff_t>(*i));
      } else if (auto it = std::find_if(q.begin(), q.end(), is_state_or_notice); it != q.end()) {
        lost.push_back(describe(*it));
        q.erase(it);
      } else if (q.size() >= kEventQueueHardLimit) {
        if (auto id = waiting_request(q.front())) lost_permissions.push_back(*id);
        lost.push_back(describe(q.front()));
        q.pop_front();  // a PasswordSubmitted wipes its password here
      }
      // Otherwise the queue runs past 256 for a moment rather than lose a
      // hand-off, an answer or a warning.
    }
    q.push_back(std::move(event));
  }
  if (!lost_permissions.empty()) {
    std::lock_guard lock(shared.dropped_mutex);
    shared.dropped_permission_requests.insert(shared.dropped_permission_requests.end(), lost_permissions.begin(),
                                              lost_permissions.end());
  }
  if (shared.log)
    for (auto& text : lost) write_stability_line(*shared.log, "Engine event dropped: " + text);
  shared.request_repaint();
}

std::vector<EngineEvent> drain_engine_events(Engine& engine) {
  std::vector<EngineEvent> out;
  if (!engine.shared) return out;
  {
    std::lock_guard lock(engine.shared->events_mutex);
    out.reserve(engine.shared->events.size());
    for (auto& e : engine.shared->events) out.push_back(std::move(e));
    engine.shared->events.clear();
  }
  std::vector<uint64_t> denied;
  {
    std::lock_guard lock(engine.shared->dropped_mutex);
    denied.swap(engine.shared->dropped_permission_requests);
  }
  for (uint64_t id : denied) reply_permission_request(engine, id, false);
  return out;
}

bool is_tab_crashed(const Engine& engine, uint64_t tab) {
  if (!engine.shared) return false;
  std::lock_guard lock(engine.shared->crashed_mutex);
  return engine.shared->crashed_tabs.contains(tab);
}

void close_and_drop(Engine& engine, uint64_t key) {
  auto it = engine.browsers.find(key);
  if (it != engine.browsers.end()) {
    BrowserEntry entry = std::move(it->second);
    engine.browsers.erase(it);
    if (entry.browser && entry.browser->get_host) {
      auto host = CefPtr<cef_browser_host_t>::adopt(entry.browser->get_host(entry.browser.get()));
      if (host && host->close_browser) host->close_browser(host.get(), 1);
    }
    // The entry's browser and view shares go with it.
  }
  std::lock_guard lock(engine.shared->frames_mutex);
  engine.shared->fresh_frames.erase(key);
}

void forget_tab(Engine& engine, uint64_t tab) {
  if (!engine.shared) return;
  EngineShared& shared = *engine.shared;
  std::vector<uint64_t> unanswered;
  {
    std::lock_guard lock(shared.events_mutex);  // removed passwords are wiped as they go
    std::erase_if(shared.events, [&](const EngineEvent& e) {
      auto t = forgettable_tab(e);
      if (!t || *t != tab) return false;
      if (auto id = waiting_request(e)) unanswered.push_back(*id);
      return true;
    });
  }
  // The page that asked is gone: its kept callbacks are denied, not leaked,
  // and so are those of the dialogs the window was showing for it.
  for (uint64_t id : unanswered) reply_permission_request(engine, id, false);
  cancel_page_dialogs(tab);
  {
    std::lock_guard lock(shared.crashed_mutex);
    shared.crashed_tabs.erase(tab);
  }
  uint64_t dev = devtools_key(tab);
  engine.pending_devtools.erase(dev);
  close_and_drop(engine, dev);
  close_and_drop(engine, tab);
  if (engine.active_tab == tab) engine.active_tab.reset();
  engine.last_reload.erase(tab);
  std::lock_guard lock(shared.stats_mutex);
  shared.request_stats.erase(tab);
}

}  // namespace kelvarin::engine
