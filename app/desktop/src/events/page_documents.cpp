// Which of a tab's page documents the window's page records speak for.
// A page keeps running until the next document commits, so what it reports
// while it is being left reaches the queue before that commit and may be
// handled (or worked off after the loop) once the tab already shows the
// next site: each such event names its document, and only the tab's
// current one counts. Serials grow across every view of the process, so a
// tab whose browser was made again still counts up. UI thread only.
#include <algorithm>

#include "events/page_events.h"

namespace kelvarin::app {

bool from_current_document(BrowserApp& app, std::uint64_t tab, std::uint64_t document) {
  if (document == 0) return true;
  auto [it, fresh] = app.page.documents.try_emplace(tab, document);
  if (document < it->second) return false;
  // A commit the window never heard of: the newer document is the current one.
  it->second = document;
  return true;
}

void commit_page_document(BrowserApp& app, std::uint64_t tab, std::uint64_t document) {
  if (document == 0) return;
  std::uint64_t& current = app.page.documents[tab];
  current = std::max(current, document);
  if (auto w = app.page.warnings.find(tab); w != app.page.warnings.end() && w->second.document < current)
    app.page.warnings.erase(w);
  std::erase_if(app.page.blocked_popups, [&](const BlockedPopup& b) { return b.tab == tab && b.document < current; });
}

}  // namespace kelvarin::app
