// Bodies that are not built yet. Each does the least that keeps the
// engine's contract: nothing is reported, prompts are refused, navigation,
// requests and cookies keep the engine's defaults.
#include "handler_bodies.h"

namespace kelvarin::engine::bodies {

void report_popup_size(const std::shared_ptr<EngineShared>&, const cef_string_t*) {}
void fetch_favicon(const ViewData&, cef_browser_t*, const std::vector<std::string>&) {}
void deliver_favicon(const std::shared_ptr<EngineShared>&, uint64_t, cef_image_t*) {}
int open_aux_link_in_tab(const AuxData&, const cef_string_t*) { return 1; }  // the pop-up is cancelled
void route_popup(const ViewData&, cef_frame_t*, const cef_string_t*, cef_window_open_disposition_t, bool,
                 const std::optional<cef_popup_features_t>&) {}

void collect_context_menu(const ViewData&, cef_frame_t*, cef_context_menu_params_t*, cef_menu_model_t* model) {
  // The engine's own menu is never shown.
  if (model && model->clear) model->clear(model);
}

int decide_navigation(const ViewData&, cef_browser_t*, cef_frame_t*, cef_request_t*) { return 0; }
void report_page_crash(const ViewData&, cef_termination_status_t, int, const cef_string_t*) {}
cef_return_value_t filter_resource_request(const ViewData&, cef_browser_t*, cef_frame_t*, cef_request_t*) {
  return RV_CONTINUE;
}
void detect_pdf_response(const ViewData&, cef_frame_t*, cef_request_t*, cef_response_t*) {}
void start_download_handoff(const ViewData&, cef_download_item_t*, const cef_string_t*) {}
int collect_download_cookie(const std::shared_ptr<EngineShared>&, uint64_t, const OwnedCookie&, int, int) { return 1; }

void ask_permission(const ViewData&, std::optional<uint64_t>, const cef_string_t*, uint32_t,
                    cef_permission_prompt_callback_t* callback) {
  // Nobody can be asked yet: refuse rather than leave the page waiting.
  if (callback && callback->cont) callback->cont(callback, CEF_PERMISSION_RESULT_DENY);
}

void ask_media_access(const ViewData&, const cef_string_t*, uint32_t, cef_media_access_callback_t* callback) {
  if (callback && callback->cancel) callback->cancel(callback);
}

void dismiss_permission(const ViewData&, uint64_t) {}
bool cookie_allowed(const ViewData&, cef_request_t*) { return true; }
void inject_cosmetic_filters(const ViewData&, cef_frame_t*) {}
std::string devtools_styling_script() { return {}; }
std::string popup_sizing_script() { return {}; }

}  // namespace kelvarin::engine::bodies
