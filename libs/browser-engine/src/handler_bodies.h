// The bodies the handler slots call. Slots convert CEF's arguments, call
// these with borrowed objects (a body that keeps one adds its own
// reference) and release what CEF gave them afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kelvarin/engine/handlers.h"

namespace kelvarin::engine {
// Queues a generated page for the tab; the next engine tick loads it (never
// inside a callback).
void queue_generated_page(EngineShared& shared, uint64_t tab, std::string html);
// The engine's process has gone: logged and queued once however many
// browsers (or none) tell of it. Any thread.
void report_engine_stopped(EngineShared& shared, const std::string& reason);
}  // namespace kelvarin::engine

namespace kelvarin::engine::bodies {

struct ViewData {
  std::shared_ptr<EngineShared> shared;
  std::shared_ptr<PageView> view;
};

struct AuxData {
  std::shared_ptr<EngineShared> shared;
  std::shared_ptr<PageView> view;
  std::shared_ptr<CreatedCell> created;
};

void append_engine_switches(const EngineAppData& app, cef_command_line_t* command_line);
int provide_screen_info(const ViewData& data, cef_screen_info_t* info);
void show_popup_widget(const ViewData& data, bool show);
void size_popup_widget(const ViewData& data, std::optional<cef_rect_t> rect);
void copy_paint_frame(const ViewData& data, cef_paint_element_type_t type, const std::vector<cef_rect_t>* dirty,
                      const void* buffer, int width, int height);
void report_loading_state(const ViewData& data, bool loading);
void inject_page_agent(const ViewData& data, cef_browser_t* browser, cef_frame_t* frame, int http_status);
void show_load_error_page(const ViewData& data, cef_frame_t* frame, int error_code, const cef_string_t* error_text,
                          const cef_string_t* failed_url);
void report_address(const ViewData& data, cef_browser_t* browser, cef_frame_t* frame, const cef_string_t* url);
void report_title(const ViewData& data, const cef_string_t* title);
void report_devtools_dock(const ViewData& data, const cef_string_t* title);
void report_popup_size(const std::shared_ptr<EngineShared>& shared, const cef_string_t* title);
void fetch_favicon(const ViewData& data, cef_browser_t* browser, const std::vector<std::string>& icon_urls);
void deliver_favicon(const std::shared_ptr<EngineShared>& shared, uint64_t tab, cef_image_t* image);
int handle_console_message(const ViewData& data, cef_browser_t* browser, const cef_string_t* message);
int open_aux_link_in_tab(const AuxData& data, const cef_string_t* target_url);
void note_aux_created(const AuxData& data, cef_browser_t* browser);
void route_popup(const ViewData& data, cef_frame_t* frame, const cef_string_t* target_url,
                 cef_window_open_disposition_t disposition, bool user_gesture,
                 const std::optional<cef_popup_features_t>& features);
void collect_context_menu(const ViewData& data, cef_frame_t* frame, cef_context_menu_params_t* params,
                          cef_menu_model_t* model);
int decide_navigation(const ViewData& data, cef_browser_t* browser, cef_frame_t* frame, cef_request_t* request);
// `certificate_sha256` is the hex digest of the certificate's DER, empty when CEF gave none.
int accept_certificate_error(const ViewData& data, const cef_string_t* request_url,
                             const std::string& certificate_sha256, cef_callback_t* callback);
void report_page_crash(const ViewData& data, cef_termination_status_t status, int error_code,
                       const cef_string_t* error_text);
// `initiator`: the origin Chromium named as the request's initiator, empty
// when it named none.
cef_return_value_t filter_resource_request(const ViewData& data, cef_browser_t* browser, cef_frame_t* frame,
                                           cef_request_t* request, std::string_view initiator = {});
void detect_pdf_response(const ViewData& data, cef_frame_t* frame, cef_request_t* request, cef_response_t* response);
void start_download_handoff(const ViewData& data, cef_download_item_t* item, const cef_string_t* suggested_name);
int collect_download_cookie(const std::shared_ptr<EngineShared>& shared, uint64_t key, const OwnedCookie& cookie,
                            int count, int total);
// The cookie visit of download `key` is over: it is handed on at the next tick.
void end_download_cookie_visit(EngineShared& shared, uint64_t key);
void ask_permission(const ViewData& data, std::optional<uint64_t> prompt_id, const cef_string_t* origin,
                    uint32_t requested, cef_permission_prompt_callback_t* callback);
void ask_media_access(const ViewData& data, const cef_string_t* origin, uint32_t requested,
                      cef_media_access_callback_t* callback);
void dismiss_permission(const ViewData& data, uint64_t prompt_id);
// kind: 0 alert, 1 confirm, 2 prompt, 3 the leave-page question.
bool ask_page_dialog(const ViewData& data, uint8_t kind, const cef_string_t* origin, const cef_string_t* message,
                     const cef_string_t* default_text, cef_jsdialog_callback_t* callback);
void page_dialog_closed(const ViewData& data);
bool cookie_allowed(const ViewData& data, cef_request_t* request);
void inject_cosmetic_filters(const ViewData& data, cef_frame_t* frame);
std::string devtools_styling_script();
std::string popup_sizing_script();

}  // namespace kelvarin::engine::bodies
