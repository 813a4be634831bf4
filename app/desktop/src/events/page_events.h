// The events group of the application core: the engine's events and the
// follow-ups they leave for the frame. It includes views, jobs, state and
// common; what a page asks of the window goes in by dispatch_command,
// declared with BrowserApp.
//
// The frame update's handling of engine events: the per-frame lists of
// events that must wait until the event loop is over, and the operations
// that work them off (downloads, site questions, popups, viewers, printed
// PDFs, password forms). UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "state/browser_app.h"

namespace kelvarin::app {

struct ViewerRequest {
  std::string viewer;  // "player" or "pdf"
  std::uint64_t tab = 0;
  std::string address;
};

// Filled by the event loop, emptied by their consumers in this order.
struct DeferredEventLists {
  std::vector<std::string> new_tabs;
  std::vector<std::pair<std::uint64_t, downloads::DownloadRequest>> downloads;
  std::vector<engine::PermissionRequested> permissions;
  std::vector<engine::PopupWindowRequested> popup_windows;
  std::vector<std::string> failed_videos;
  std::vector<ViewerRequest> viewers;
  std::vector<engine::PdfSaved> printed_pdfs;
  std::vector<engine::PasswordFormSeen> password_forms;
  std::vector<engine::PasswordSubmitted> passwords;
};

// Whether an event born of the tab's page document `document` still
// speaks for what the tab shows: not when a later document of the tab has
// committed since. An event from a document newer than the last commit
// heard of makes that document the current one; 0 names no document.
bool from_current_document(BrowserApp& app, std::uint64_t tab, std::uint64_t document);
// A new document committed in the tab: what older ones left goes.
void commit_page_document(BrowserApp& app, std::uint64_t tab, std::uint64_t document);

// Every event in queue order; what must wait goes into `lists`.
void apply_engine_events(BrowserApp& app, std::vector<engine::EngineEvent> events, DeferredEventLists& lists,
                         TimePoint now);
// The lists in their fixed order, each worked off completely.
void work_off_deferred_events(BrowserApp& app, DeferredEventLists& lists, TimePoint now);

// Every download reaches the download manager here: connections from the
// settings, the Shield's address check, HTTPS-only mode; the outcome is the
// notice or the status line. The request is consumed either way.
void start_download(BrowserApp& app, downloads::DownloadRequest request);
// Each frame: the download notice goes when its download has ended.
void end_download_notice(BrowserApp& app);

// A page's download: started, held behind a question about several
// downloads, or dropped by the site's remembered choice.
void hand_off_download(BrowserApp& app, std::uint64_t tab, downloads::DownloadRequest request, TimePoint now);
// The engine's question for a page: decided by the settings or kept for the user.
void ask_site_permission(BrowserApp& app, engine::PermissionRequested request, TimePoint now);
void withdraw_permission_request(BrowserApp& app, std::uint64_t request_id);
void answer_permission_request(BrowserApp& app, std::uint64_t request_id, bool allow, bool remember);
// Questions of tabs that are no longer open are refused, so the engine's
// waiting callbacks are answered and released.
void refuse_requests_of_closed_tabs(BrowserApp& app);
// A number for the window's own questions, from the engine's counter, so
// the two never meet.
std::uint64_t new_permission_request_id();

// Turns a tab into a viewer tab ("pdf" or "player").
void open_in_viewer(BrowserApp& app, std::uint64_t tab, std::string_view viewer, std::string_view address);
// Opens each requested popup window, at most 4 at a time.
void open_popup_windows(BrowserApp& app, std::vector<engine::PopupWindowRequested> requests);
// Failed videos, viewer requests, printed PDFs, password forms and passwords.
void work_off_page_follow_ups(BrowserApp& app, DeferredEventLists& lists);

// ---- prompts of the active tab ----
void pick_permission_prompt(BrowserApp& app);
void pick_selection_and_popup_prompts(BrowserApp& app);
// OpenBlockedPopup (open) and DismissBlockedPopup: the active tab's first
// blocked popup leaves the list, opened in a new tab or dropped.
void open_blocked_popup(BrowserApp& app, bool open);

// Writes the queued history titles (before a session save and at exit).
void flush_history_titles(BrowserApp& app);

// Component-wise: a sibling whose name only starts like the folder is outside.
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace kelvarin::app
