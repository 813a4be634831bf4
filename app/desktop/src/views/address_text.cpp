#include "views/address_text.h"

#include "common/internal_addresses.h"
#include "kelvarin/base/internal_pages.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::app {

void sync_address_text(UiState& ui, const tabs::TabList& tabs) {
  // What the user is typing is theirs until they press Enter or leave the field.
  if (ui.address_focused && ui.address_edited) return;
  ui.address_replaced = true;
  const std::string& address = tabs::active_tab(tabs).address;
  if (address == base::kHomeAddress) {
    ui.address_text.clear();
    return;
  }
  // Only a viewer shows the document it carries; any other internal
  // address is shown as it is, whatever its query says.
  if (const std::optional<std::string_view> page = internal_page(address)) {
    if (auto viewer = search::unwrap_viewer_address(*page)) {
      ui.address_text = std::move(viewer->source);
      return;
    }
  }
  ui.address_text = address;
}

}  // namespace kelvarin::app
