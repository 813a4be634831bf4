// What drives the layer: one back end per process, chosen by cef_initialize.
//
// Threads: every method is called on the browser's UI thread (the thread
// that called cef_initialize). A back end runs UI-thread handler slots only
// inside do_message_loop_work; it may call on_schedule_message_pump_work and
// the resource-request and cookie-filter slots from a thread of its own (its
// IO thread), as Chromium does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kelvarin/cef/cef_capi.h"

namespace kelvarin::cef {

class Backend {
 public:
  virtual ~Backend() = default;

  // `app` is one reference the back end now owns (null allowed). It calls
  // app->on_before_command_line_processing on a command line it built from
  // the settings, and later on_context_initialized of the app's browser
  // process handler from do_message_loop_work. False: start failed (the
  // back end has released what it was given).
  virtual bool initialize(const cef_main_args_t* args, const cef_settings_t& settings, cef_app_t* app) = 0;
  virtual void do_message_loop_work() = 0;
  // Closes what is left, releases every handler object it holds.
  virtual void shutdown() = 0;
  // Takes over one reference to client, extra_info and request_context;
  // returns a browser reference for the caller, or null.
  virtual cef_browser_t* create_browser_sync(const cef_window_info_t* window_info, cef_client_t* client,
                                             const cef_string_t* url, const cef_browser_settings_t* settings,
                                             cef_dictionary_value_t* extra_info,
                                             cef_request_context_t* request_context) = 0;
  // A new reference to the global cookie manager, or null.
  virtual cef_cookie_manager_t* global_cookie_manager() = 0;
  // Opens the DevTools target list for a view's lookup (see
  // kelvarin_cef_open_devtools_list); true when it listens. A back end
  // that keeps no list of its own has nothing to open.
  virtual bool open_devtools_list() { return true; }
  // Where page pictures come from, for the stability log; "" when the back
  // end has nothing to say.
  virtual const char* frame_source() { return ""; }
  // Null while the engine's own process runs; once it has gone, words for
  // the stability log (see kelvarin_cef_engine_gone).
  virtual const char* gone_reason() { return nullptr; }
  // The engine's own name and version as it reports them; "" while unknown.
  virtual const char* engine_product() { return ""; }
  // How the start fared with extension folder `index` (see
  // kelvarin_cef_extension_outcome); a back end that loads none knows none.
  virtual int extension_outcome(std::size_t /*index*/, const char** /*text*/) { return -1; }
  virtual unsigned extension_outcomes_version() { return 0; }
  // A line for the back end's call log (the test back end keeps them).
  virtual void note_call(const std::string& /*line*/) {}
};

// The scripted in-process back end (kelvarin/cef/test_backend.h).
std::unique_ptr<Backend> take_installed_test_backend();
// Calls made before any back end runs go to an installed test back end.
void note_call_before_initialize(const std::string& line);
// Chromium over its DevTools pipe; null while it is not built in.
std::unique_ptr<Backend> make_chromium_backend();

// The folders of kelvarin_cef_set_extension_folders; UI thread.
const std::vector<std::string>& requested_extension_folders();

// The running back end, or null; UI thread.
Backend* active_backend();

}  // namespace kelvarin::cef
