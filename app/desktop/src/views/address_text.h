// The address field's text: the active tab's address as the field shows
// it, unless the user is typing there. UI thread.
#pragma once

#include "state/browser_app.h"

namespace kelvarin::app {

void sync_address_text(UiState& ui, const BrowserApp& app);

}  // namespace kelvarin::app
