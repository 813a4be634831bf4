// The scripted test back end of the engine layer.
//
// A test installs it before cef_initialize, lets the browser create its
// windowless browsers, then plays what an engine does: loads, addresses,
// titles, paints, console messages, requests, pop-ups, permission prompts,
// downloads, crashes. Everything the browser calls into the layer is kept
// in a call log.
//
// Threads, as with Chromium and an external message pump: the UI-thread
// events a script queues are delivered by the next cef_do_message_loop_work
// (pump() runs one), on the thread that calls it. Resource requests, cookie
// filters and pump-work requests are delivered on the back end's own IO
// thread ("cef-io"); those script calls wait for the answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/cef/cef_capi.h"

namespace kelvarin::cef::testing {

// What cef_initialize was given.
struct InitRecord {
  size_t size = 0;
  int no_sandbox = 0;
  int multi_threaded_message_loop = 0;
  int external_message_pump = 0;
  int windowless_rendering_enabled = 0;
  int command_line_args_disabled = 0;
  std::string cache_path;
  std::string root_cache_path;
  int persist_session_cookies = 0;
  std::string user_agent;
  std::string locale;
  int log_severity = 0;
  int log_items = 0;
  int remote_debugging_port = 0;
  uint32_t background_color = 0;
  std::string accept_language_list;
};

// What the back end knows of one browser.
struct BrowserRecord {
  int id = 0;
  std::string initial_url;  // "" when created without one
  bool url_was_null = false;
  int windowless_rendering_enabled = 0;
  int windowless_frame_rate = 0;
  size_t window_info_size = 0;
  size_t browser_settings_size = 0;
  bool hidden = false;
  bool focused = false;
  double zoom_level = 0.0;
  bool closed = false;              // on_before_close was delivered
  int close_requests = 0;           // close_browser calls
  int resized = 0;                  // was_resized calls
  int screen_info_changes = 0;      // notify_screen_info_changed calls
  cef_rect_t view_rect{};           // last answer of get_view_rect
  cef_screen_info_t screen_info{};  // last answer of get_screen_info
  int screen_info_answer = -1;
  std::vector<std::string> loaded_urls;  // frame load_url calls
  std::vector<std::string> scripts;      // frame execute_java_script codes
  std::vector<cef_key_event_t> key_events;
  std::vector<std::string> mouse_events;  // "click x y button up count", "move x y leave", "wheel x y dx dy"
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool secure = false;
  bool httponly = false;
};

struct RequestSpec {
  std::string url;
  cef_resource_type_t type = RT_SUB_RESOURCE;
  std::string method = "GET";
  bool main_frame = true;
  bool is_navigation = false;
  // The origin named as the request's initiator; empty for none.
  std::string initiator;
  std::map<std::string, std::string> headers;
  // The response played after the request was let through.
  std::optional<std::string> response_mime_type;
  int response_status = 200;
  std::optional<Cookie> cookie;  // asked of the cookie filter when set
};

struct RequestOutcome {
  bool had_handler = false;  // get_resource_request_handler gave one
  cef_return_value_t before_load = RV_CONTINUE;
  std::map<std::string, std::string> headers;  // after on_before_resource_load
  int response_answer = -1;                    // on_resource_response, -1 when not asked
  bool had_cookie_filter = false;
  int can_send_cookie = -1;
  int can_save_cookie = -1;
  bool ran_on_io_thread = false;
};

struct PopupSpec {
  std::string url;
  std::string frame_name;
  cef_window_open_disposition_t disposition = CEF_WOD_NEW_FOREGROUND_TAB;
  bool user_gesture = true;
  std::optional<cef_popup_features_t> features;
};

// A page's own dialog: alert, confirm or prompt, or (leave true) the
// leave-page question.
struct JsDialogSpec {
  cef_jsdialog_type_t type = JSDIALOGTYPE_ALERT;
  bool leave = false;
  std::string origin;
  std::string message;
  std::string default_text;
};

struct ContextMenuSpec {
  int x = 0;
  int y = 0;
  std::string link_url;
  std::string source_url;
  std::string page_url;
  std::string selection;
  cef_context_menu_media_type_t media_type = CM_MEDIATYPE_NONE;
  bool editable = false;
  int items = 5;  // entries of CEF's own menu before the handler runs
};

struct SecuritySpec {
  bool has_ssl_status = true;
  int secure_connection = 1;
  uint32_t cert_status = 0;
  int ssl_version = SSL_CONNECTION_VERSION_TLS1_3;
  int content_status = 0;
  bool has_certificate = true;
  std::string subject_name;
  std::vector<std::string> subject_organizations;
  std::string issuer_name;
  std::vector<std::string> issuer_organizations;
  int64_t valid_start = 0;  // cef_basetime_t value
  int64_t valid_expiry = 0;
  std::vector<uint8_t> serial_number;
  std::vector<uint8_t> der;
  size_t issuer_chain_size = 0;
};

struct ImageSpec {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width x height x 4
};

// An answer a handler slot gave back to the engine.
using Ticket = int;

class TestBackend {
 public:
  TestBackend() = default;  // a null handle
  // A fresh back end for the next cef_initialize of this process. The
  // handle stays valid after cef_shutdown.
  static TestBackend install();
  // The back end installed or running now (a null handle when none).
  static TestBackend current();
  // Objects of the layer alive in the process: browsers, hosts, frames,
  // requests, callbacks, command lines, cookie managers...
  static int64_t live_objects();

  explicit operator bool() const { return impl_ != nullptr; }

  // Options, before cef_initialize.
  void defer_context_initialized();  // on_context_initialized only when played
  void fail_initialize();            // cef_initialize answers 0
  void fail_browser_creation();      // create_browser_sync answers null
  void without_cookie_manager();     // the global cookie manager is null

  bool running() const;
  bool shut_down() const;
  InitRecord init() const;
  // The command line after on_before_command_line_processing: "name" or
  // "name=value", in the order added.
  std::vector<std::string> switches() const;
  std::vector<std::string> calls() const;
  size_t count_calls(std::string_view prefix) const;
  void clear_calls();

  std::vector<int> browsers() const;  // every browser created, in order
  BrowserRecord browser(int id) const;
  std::optional<int> browser_id(cef_browser_t* browser) const;
  // References to the browser object now (the back end holds one until the
  // browser closes); 0 once it is gone.
  int64_t browser_references(int id) const;

  // One cef_do_message_loop_work.
  void pump();

  // ---- UI-thread events (delivered by the next pump) ----
  void context_initialized();
  void loading_state(int id, bool loading, bool can_go_back = false, bool can_go_forward = false);
  void load_start(int id, bool main_frame = true, cef_transition_type_t transition = TT_EXPLICIT);
  void load_end(int id, int http_status = 200, bool main_frame = true);
  void load_error(int id, int error_code, std::string error_text, std::string failed_url, bool main_frame = true);
  void address_change(int id, std::string url, bool main_frame = true);
  void title_change(int id, std::string title);
  void favicon_urls(int id, std::vector<std::string> urls);
  // Loading state, load start, address, title (when given), load end,
  // loading state, in Chromium's order.
  void load(int id, std::string url, std::string title = "", int http_status = 200);
  void paint(int id, cef_paint_element_type_t type, int width, int height, std::vector<uint8_t> bgra,
             std::vector<cef_rect_t> dirty = {});
  void popup_show(int id, bool show);
  void popup_size(int id, std::optional<cef_rect_t> rect);
  Ticket console_message(int id, std::string message, cef_log_severity_t level = LOGSEVERITY_INFO,
                         std::string source = "", int line = 0);
  Ticket before_browse(int id, std::string url, bool main_frame = true, bool user_gesture = true,
                       bool is_redirect = false);
  Ticket popup(int id, PopupSpec spec);
  Ticket permission_prompt(int id, uint64_t prompt_id, std::string origin, uint32_t permissions);
  Ticket media_access(int id, std::string origin, uint32_t permissions);
  void dismiss_permission_prompt(int id, uint64_t prompt_id,
                                 cef_permission_request_result_t result = CEF_PERMISSION_RESULT_DISMISS);
  // can_download, then on_before_download when allowed; the answer is
  // on_before_download's, or -1 when can_download said no.
  Ticket download(int id, std::string url, std::string suggested_name, std::string mime_type = "");
  // The answer is the handler's (1: it will answer through the callback,
  // whose answer is logged "dialog 1 <text>" or "dialog 0 <text>").
  Ticket js_dialog(int id, JsDialogSpec spec);
  // The page's dialog went away without the handler's answer.
  void js_dialog_closed(int id);
  // The answer is the number of entries left in CEF's menu.
  Ticket context_menu(int id, ContextMenuSpec spec);
  Ticket certificate_error(int id, int error_code, std::string url);
  void crash(int id, cef_termination_status_t status = TS_PROCESS_CRASHED, int error_code = 0,
             std::string error_text = "");
  // The engine's whole process goes, as Chromium dying would: every open
  // browser hears a crash with code -1 and kelvarin_cef_engine_gone says why.
  void engine_gone(std::string reason);
  // The engine closes a browser itself (window.close and the like).
  void close_by_page(int id);
  // Delivers every download_image the browser asked for; no image when absent.
  void finish_image_downloads(std::optional<ImageSpec> image);
  // Delivers every print_to_pdf; reported_path "" reports the path asked for.
  void finish_pdf_prints(bool ok, std::string reported_path = "");

  // ---- IO-thread events (the call waits for the answer) ----
  RequestOutcome request(int id, RequestSpec spec);
  void schedule_pump_work(int64_t delay_ms);

  // ---- State the engine reads ----
  void set_cookies(std::string url, std::vector<Cookie> cookies);
  void set_security(int id, SecuritySpec spec);

  std::optional<int> answer(Ticket ticket) const;
  // Answers the engine gave through callbacks: "prompt 7 cont 1",
  // "media cont 2", "media cancel", "callback cont", "callback cancel",
  // "download cont", in the order given.
  std::vector<std::string> callback_answers() const;

  // ---- Loose objects, for calling handler slots directly ----
  // Each carries one reference for the receiver and logs its method calls.
  cef_browser_t* browser_ref(int id);  // a new reference to a live browser
  cef_frame_t* make_frame(int browser_id, bool main_frame, std::string url = "");
  cef_request_t* make_request(RequestSpec spec);
  cef_response_t* make_response(std::string mime_type, int status = 200);
  cef_callback_t* make_callback();
  cef_auth_callback_t* make_auth_callback();
  cef_media_access_callback_t* make_media_access_callback();
  cef_permission_prompt_callback_t* make_permission_prompt_callback(uint64_t prompt_id);
  cef_before_download_callback_t* make_before_download_callback();
  cef_download_item_callback_t* make_download_item_callback();
  cef_download_item_t* make_download_item(std::string url, std::string suggested_name = "");
  cef_menu_model_t* make_menu_model(int items);
  cef_context_menu_params_t* make_context_menu_params(ContextMenuSpec spec);
  cef_run_context_menu_callback_t* make_run_context_menu_callback();
  cef_run_quick_menu_callback_t* make_run_quick_menu_callback();
  cef_select_client_certificate_callback_t* make_select_client_certificate_callback();
  cef_unresponsive_process_callback_t* make_unresponsive_process_callback();
  cef_sslinfo_t* make_sslinfo(uint32_t cert_status);
  cef_x509certificate_t* make_certificate(SecuritySpec spec);
  cef_image_t* make_image(std::optional<ImageSpec> image);
  cef_binary_value_t* make_binary(std::vector<uint8_t> bytes);
  cef_process_message_t* make_process_message();
  cef_drag_data_t* make_drag_data();
  cef_dictionary_value_t* make_dictionary();
  cef_request_context_t* make_request_context();

  struct Impl;
  explicit TestBackend(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kelvarin::cef::testing
