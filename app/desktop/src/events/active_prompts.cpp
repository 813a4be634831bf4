// The prompts the window shows are those of the active tab: the first
// pending site question (with how many the tab has), the "Ask" bubble over
// a selection and the bubble about a blocked popup. Rebuilt every frame.
#include <algorithm>

#include "events/page_dialogs.h"
#include "events/tab_steps.h"
#include "views/address_text.h"
#include "views/page_warnings.h"
#include "views/site_facts.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/tabs/tab_list.h"
#include "events/page_events.h"

namespace kelvarin::app {

void pick_permission_prompt(BrowserApp& app) {
  refuse_requests_of_closed_tabs(app);
  const std::uint64_t active = app.profile.tabs.active;
  std::optional<ui::PermissionView>& view = app.ui.prompts.permission_view;
  view.reset();
  std::uint64_t count = 0;
  for (const PermissionRequest& r : app.page.permission_requests) {
    if (r.tab != active) continue;
    if (!view) view = ui::PermissionView{r.site, r.kinds, r.request_id, 0};
    ++count;
  }
  if (view) view->pending = count;
}

void pick_selection_and_popup_prompts(BrowserApp& app) {
  const std::uint64_t active = app.profile.tabs.active;
  // A selection outlives neither its tab nor its page.
  if (app.page.text_selection) {
    const auto& tabs = app.profile.tabs.tabs;
    const auto tab =
        std::ranges::find_if(tabs, [&](const core::Tab& t) { return t.id == app.page.text_selection->tab; });
    if (tab == tabs.end() || tab->address != app.page.text_selection->address) app.page.text_selection.reset();
  }
  if (app.page.text_selection && app.page.text_selection->tab == active) {
    app.ui.ask_selection = PageSelection{app.page.text_selection->text, static_cast<float>(app.page.text_selection->x),
                                         static_cast<float>(app.page.text_selection->y)};
  } else {
    app.ui.ask_selection.reset();
  }
  app.ui.prompts.blocked_popup_view.reset();
  for (const BlockedPopup& b : app.page.blocked_popups) {
    if (b.tab != active) continue;
    app.ui.prompts.blocked_popup_view = ui::BlockedPopupView{
        core::site_key(tabs::active_tab(app.profile.tabs).address).value_or(std::string()), b.address};
    break;
  }
  // The overlays over the page: the warning and the context menu, which
  // the window body may close on its own.
  show_page_warnings(app.ui, app.page, app.profile.tabs);
  if (!app.page.context_menu) app.ui.context_menu.reset();
  if (!app.ui.context_menu) app.page.context_menu.reset();  // the window closed it
  app.ui.site_spam_verdict = app.site.spam_verdict;
}

void open_blocked_popup(BrowserApp& app, bool open) {
  const std::uint64_t active = app.profile.tabs.active;
  auto it = std::ranges::find_if(app.page.blocked_popups, [&](const BlockedPopup& b) { return b.tab == active; });
  if (it == app.page.blocked_popups.end()) return;
  std::string address = std::move(it->address);
  app.page.blocked_popups.erase(it);
  if (open) dispatch_command(app, command::OpenInNewTab{std::move(address)});
}

}  // namespace kelvarin::app
