#include "views/address_text.h"

#include "kelvarin/search/viewer_address.h"
#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::app {

void sync_address_text(UiState& ui, const BrowserApp& app) {
  // What the user is typing is theirs until they press Enter or leave the field.
  if (ui.address_focused && ui.address_edited) return;
  ui.address_replaced = true;
  const std::string& address = tabs::active_tab(app.profile.tabs).address;
  if (address == tabs::kHomeAddress) {
    ui.address_text.clear();
    return;
  }
  // Only a viewer shows the document it carries; any other internal
  // address is shown as it is, whatever its query says.
  if (address.size() > 10 && address.starts_with("kelvarin://")) {
    if (auto viewer = search::unwrap_viewer_address(std::string_view(address).substr(11))) {
      ui.address_text = std::move(viewer->source);
      return;
    }
  }
  ui.address_text = address;
}

}  // namespace kelvarin::app
