// The Shield's page warnings as the window shows them: every open tab's
// own, each kept until it is dismissed or its tab loads again or closes.
// UI thread.
#pragma once

#include "common/ui_names.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/ui/window/window_state.h"
#include "state/page_state.h"

namespace kelvarin::app {

// Every open tab's warning into `ui`; warnings of closed tabs are dropped.
void show_page_warnings(UiState& ui, PageEvents& page, const tabs::TabList& tabs);

}  // namespace kelvarin::app
