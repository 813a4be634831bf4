// The UI thread's table of permission callbacks, and of page dialogs'
// callbacks, that wait for the user.
// One table per thread, created on first use; ids come from one
// process-wide counter starting at 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvarin/cef/cef_capi.h"
#include "kelvarin/engine/cef_binding.h"

namespace kelvarin::engine {

struct Engine;

uint64_t next_permission_request_id();
// A new entry under an id already present replaces it (the old callback
// is released unanswered).
void keep_permission_prompt(uint64_t request_id, CefPtr<cef_permission_prompt_callback_t> callback, uint64_t prompt_id);
void keep_media_access_request(uint64_t request_id, CefPtr<cef_media_access_callback_t> callback, uint32_t mask);
// Removes the entry kept for CEF's prompt id, unanswered (CEF withdrew the
// prompt); returns its request id.
std::optional<uint64_t> forget_permission_prompt(uint64_t prompt_id);
// Answers and releases the kept callback: a prompt gets ACCEPT or DENY, a
// media request the bits it asked for or cancel. False for an unknown id.
bool reply_permission_request(Engine& engine, uint64_t request_id, bool allow);
bool reply_permission_request(uint64_t request_id, bool allow);
size_t kept_permission_callbacks();

// A page dialog's callback, kept with its tab. Refused through
// reply_permission_request, it is cancelled.
void keep_page_dialog(uint64_t request_id, CefPtr<cef_jsdialog_callback_t> callback, uint64_t tab);
// Answers a page dialog (OK or Cancel, with a prompt's text) and releases
// its callback. False for an unknown id.
bool reply_page_dialog(uint64_t request_id, bool ok, std::string_view text);
// Removes the tab's dialogs unanswered (the page no longer shows them);
// returns their request ids.
std::vector<uint64_t> forget_page_dialogs(uint64_t tab);
// Cancels the tab's dialogs (its page is going) and releases them.
void cancel_page_dialogs(uint64_t tab);

}  // namespace kelvarin::engine
