// The address field's text: the active tab's address as the field shows
// it, unless the user is typing there. UI thread.
#pragma once

#include "common/ui_names.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/ui/window/window_state.h"

namespace kelvarin::app {

void sync_address_text(UiState& ui, const tabs::TabList& tabs);

}  // namespace kelvarin::app
