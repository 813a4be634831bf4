// The prompts the window shows are those of the active tab: the first
// pending site question (with how many the tab has), the "Ask" bubble over
// a selection and the bubble about a blocked popup. Rebuilt every frame.
#include <algorithm>

#include "frame_steps.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/tabs/tab_list.h"
#include "page_events.h"

namespace kelvarin::app {

void pick_permission_prompt(BrowserApp& app) {
  refuse_requests_of_closed_tabs(app);
  const std::uint64_t active = app.profile.tabs.active;
  app.ui.permission_prompt.reset();
  std::uint64_t count = 0;
  for (const PermissionRequest& r : app.permission_requests) {
    if (r.tab != active) continue;
    if (!app.ui.permission_prompt) app.ui.permission_prompt = PermissionPromptView{r.site, r.kinds, r.request_id, 0};
    ++count;
  }
  if (app.ui.permission_prompt) app.ui.permission_prompt->count = count;
}

void pick_selection_and_popup_prompts(BrowserApp& app) {
  const std::uint64_t active = app.profile.tabs.active;
  if (app.text_selection && app.text_selection->tab == active) {
    app.ui.selection_prompt = SelectionPromptView{app.text_selection->text, app.text_selection->x, app.text_selection->y};
  } else {
    app.ui.selection_prompt.reset();
  }
  app.ui.blocked_popup_prompt.reset();
  for (const BlockedPopup& b : app.blocked_popups) {
    if (b.tab != active) continue;
    app.ui.blocked_popup_prompt = BlockedPopupPromptView{
        core::site_key(tabs::active_tab(app.profile.tabs).address).value_or(std::string()), b.address};
    break;
  }
}

void open_blocked_popup(BrowserApp& app, bool open) {
  const std::uint64_t active = app.profile.tabs.active;
  auto it = std::ranges::find_if(app.blocked_popups, [&](const BlockedPopup& b) { return b.tab == active; });
  if (it == app.blocked_popups.end()) return;
  std::string address = std::move(it->address);
  app.blocked_popups.erase(it);
  if (open) dispatch_command(app, command::OpenInNewTab{std::move(address)});
}

}  // namespace kelvarin::app
