// A page's own dialogs (alert, confirm, prompt, the leave-page question):
// kept per tab until the user answers them in the prompt card, shown for
// the active tab only, and answered at once for a page the user stopped.
// UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvarin/engine/records.h"
#include "state/page_state.h"

namespace kelvarin::app {

struct BrowserApp;

// An event from the engine: kept for the user, or answered at once for a
// stopped page (alert dismissed, confirm and prompt cancelled, leave
// allowed, as when no one is there to ask).
void take_page_dialog(BrowserApp& app, engine::PageDialogRequested request, std::chrono::steady_clock::time_point now);
// The tab shows the web page its page browser still shows (with the title
// noted when the user sent it elsewhere): a move that did not happen ("Stay",
// a download) takes nothing from it.
void keep_page_still_shown(BrowserApp& app, std::uint64_t tab);
// The user sends the tab from `address`, titled `title`, elsewhere.
void note_page_left(BrowserApp& app, std::uint64_t tab, const std::string& address, const std::string& title);
// The page withdrew it (it left, or closed the dialog itself).
void withdraw_page_dialog(BrowserApp& app, std::uint64_t request_id);
void answer_page_dialog(BrowserApp& app, std::uint64_t request_id, bool accept, const std::string& text,
                        bool stop_dialogs, std::chrono::steady_clock::time_point now);
// Dialogs of tabs that closed are cancelled; the active tab's first dialog
// goes into the window's prompt state.
void pick_page_dialog(BrowserApp& app);

}  // namespace kelvarin::app
