// The Shield's page warnings as the window shows them: every open tab's
// own, each kept until it is dismissed or its tab loads again or closes.
// UI thread.
#pragma once

#include "state/browser_app.h"

namespace kelvarin::app {

// Every open tab's warning into `ui`; warnings of closed tabs are dropped.
void show_page_warnings(UiState& ui, BrowserApp& app);

}  // namespace kelvarin::app
