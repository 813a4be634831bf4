// A page's own dialogs (alert, confirm, prompt and the leave-page question)
// become PageDialogRequested events; the callback waits in the UI thread's
// table until the user answers in the window. A dialog its page withdrew
// is dismissed in the window too. UI thread.

#include "handler_bodies.h"
#include "kelvarin/engine/permission_callbacks.h"
#include "kelvarin/engine/permission_prompts.h"

namespace kelvarin::engine::bodies {

bool ask_page_dialog(const ViewData& data, uint8_t kind, const cef_string_t* origin, const cef_string_t* message,
                     const cef_string_t* default_text, cef_jsdialog_callback_t* callback) {
  if (!callback || !data.shared || !data.view) return false;
  std::string site = origin ? site_origin(cef_string_to_string(origin)) : std::string();
  if (site.empty()) {
    std::lock_guard lock(data.view->address_mutex);
    if (data.view->address) site = site_origin(data.view->address->href());
  }
  const uint64_t id = next_permission_request_id();
  keep_page_dialog(id, CefPtr<cef_jsdialog_callback_t>::share(callback), data.view->tab_id);
  push_engine_event(*data.shared,
                    PageDialogRequested{data.view->tab_id, kind, std::move(site), cef_string_to_string(message),
                                        default_text ? cef_string_to_string(default_text) : std::string(), id});
  return true;
}

void page_dialog_closed(const ViewData& data) {
  if (!data.shared || !data.view) return;
  for (uint64_t id : forget_page_dialogs(data.view->tab_id)) push_engine_event(*data.shared, PermissionDismissed{id});
}

}  // namespace kelvarin::engine::bodies
