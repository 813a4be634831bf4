// The Shield's warnings are kept per tab: each tab's own stays until it is
// dismissed, its tab loads again or closes, and the window is handed all of
// them so that switching tabs shows each tab its own warning.
#include <algorithm>
#include <iterator>

#include "views/page_warnings.h"

namespace kelvarin::app {

void show_page_warnings(UiState& ui, PageEvents& page, const tabs::TabList& tabs) {
  // A tab can go without a CloseTab (a reset, a closed window's tabs):
  // its warning goes with it.
  std::erase_if(page.warnings, [&](const auto& entry) {
    return std::ranges::none_of(tabs.tabs, [&](const tabs::Tab& t) { return t.id == entry.first; });
  });
  ui.content_warnings.clear();
  for (const auto& [tab, w] : page.warnings)
    ui.content_warnings.emplace_hint(ui.content_warnings.end(), tab,
                                     ContentWarning{w.text, w.reasons, w.tab, w.level, w.adult});
}

}  // namespace kelvarin::app
