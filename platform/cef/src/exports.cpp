// The exported entry points; each hands over to the back end chosen at
// cef_initialize.
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend.h"
#include "command_line.h"
#include "object.h"
#include "text.h"

namespace kelvarin::cef {
namespace {

// UI thread only, like every entry point below except the string functions.
std::unique_ptr<Backend>& running() {
  // Empty until cef_initialize has succeeded and again after cef_shutdown; the other entry points
  // test this to learn whether there is a back end to call.
  static std::unique_ptr<Backend> backend;
  return backend;
}

// UI thread: set before cef_initialize, read by the back end as it starts.
std::vector<std::string>& extension_folder_list() {
  // Kept apart from the back end because the folders are given before one exists. Shutdown leaves
  // the list as it is.
  static std::vector<std::string> folders;
  return folders;
}

void log_call(const std::string& line) {
  // Some entry points may be called before a back end runs, so their notes need a second place to
  // go.
  if (running()) {
    running()->note_call(line);
  } else {
    note_call_before_initialize(line);
  }
}

}  // namespace

std::atomic<int64_t>& live_layer_objects() {
  static std::atomic<int64_t> count{0};
  return count;
}

// The pointer is lent, not owned. It is still null while a back end's initialize runs, but stays
// set during its shutdown.
Backend* active_backend() { return running().get(); }

const std::vector<std::string>& requested_extension_folders() { return extension_folder_list(); }

}  // namespace kelvarin::cef

using namespace kelvarin::cef;

extern "C" {

const char* cef_api_hash(int version, int entry) {
  log_call("cef_api_hash(" + std::to_string(version) + "," + std::to_string(entry) + ")");
  // The same literal whatever version and entry are; the caller must not free it.
  return "kelvarin-cef-layer-15400";
}

int cef_execute_process(const cef_main_args_t*, cef_app_t* application, void*) {
  log_call("cef_execute_process");
  // Helper processes belong to the Chromium back end's own executable; this
  // process is always the browser.
  release_ref(application);
  // In CEF's convention -1 tells the caller that this is the browser process and it should carry
  // on.
  return -1;
}

int cef_initialize(const cef_main_args_t* args, const cef_settings_t* settings, cef_app_t* application, void*) {
  log_call("cef_initialize");
  // A second start while one back end runs is refused. The application reference came with the
  // call, so each early return gives it back.
  if (running() || !settings) {
    release_ref(application);
    return 0;
  }
  // An installed test back end wins, and the environment variable is then not read.
  std::unique_ptr<Backend> backend = take_installed_test_backend();
  if (!backend) {
    const char* chosen = std::getenv("KELVARIN_CEF_BACKEND");
    // Unset means "chromium"; any other value, even an empty one, leaves no back end and the call
    // returns 0.
    std::string_view name = chosen ? chosen : "chromium";
    if (name == "chromium") backend = make_chromium_backend();
  }
  if (!backend) {
    release_ref(application);
    return 0;
  }
  // The application reference goes to the back end here and is not released afterwards, even when
  // initialize fails.
  if (!backend->initialize(args, *settings, application)) return 0;
  // Stored only after success, so a failed back end is destroyed on return and cef_initialize can
  // be tried again.
  running() = std::move(backend);
  return 1;
}

void cef_do_message_loop_work(void) {
  if (running()) running()->do_message_loop_work();
}

void cef_shutdown(void) {
  if (!running()) return;
  running()->note_call("cef_shutdown");
  // The back end is shut down while running() still holds it, so code that asks for
  // active_backend() meanwhile finds it; only then is it destroyed.
  running()->shutdown();
  running().reset();
}

cef_browser_t* cef_browser_host_create_browser_sync(const cef_window_info_t* window_info, cef_client_t* client,
                                                    const cef_string_t* url, const cef_browser_settings_t* settings,
                                                    cef_dictionary_value_t* extra_info,
                                                    cef_request_context_t* request_context) {
  // With no back end to take them, the three counted references are released here; the other
  // parameters are plain structs that carry none.
  if (!running()) {
    release_ref(client);
    release_ref(extra_info);
    release_ref(request_context);
    return nullptr;
  }
  return running()->create_browser_sync(window_info, client, url, settings, extra_info, request_context);
}

cef_command_line_t* cef_command_line_create(void) {
  log_call("cef_command_line_create");
  return new_command_line();
}

cef_cookie_manager_t* cef_cookie_manager_get_global_manager(cef_completion_callback_t* callback) {
  // Released before the check so that both returns have given the reference back.
  release_ref(callback);
  if (!running()) return nullptr;
  running()->note_call("cef_cookie_manager_get_global_manager");
  return running()->global_cookie_manager();
}

int kelvarin_cef_open_devtools_list(void) {
  if (!running()) return 0;
  running()->note_call("kelvarin_cef_open_devtools_list");
  return running()->open_devtools_list() ? 1 : 0;
}

const char* kelvarin_cef_frame_source(void) { return running() ? running()->frame_source() : ""; }

// Null when no back end runs, where the product and frame source give an empty string.
const char* kelvarin_cef_engine_gone(void) { return running() ? running()->gone_reason() : nullptr; }
const char* kelvarin_cef_engine_product(void) { return running() ? running()->engine_product() : ""; }

void kelvarin_cef_set_extension_folders(const char* const* folders, size_t count) {
  auto& list = extension_folder_list();
  // Each call replaces the whole list, and a null folders or a zero count just clears it. Null
  // entries are skipped and later ones move up: {"a", null, "b"} is kept as "a", "b". The strings
  // are copied.
  list.clear();
  for (size_t i = 0; folders && i < count; ++i)
    if (folders[i]) list.emplace_back(folders[i]);
}

int kelvarin_cef_extension_outcome(size_t index, const char** text) {
  // Cleared first so that a caller who gets -1 with no back end running does not read an old
  // pointer; text itself may be null.
  if (text) *text = nullptr;
  return running() ? running()->extension_outcome(index, text) : -1;
}

unsigned kelvarin_cef_extension_outcomes_version(void) {
  return running() ? running()->extension_outcomes_version() : 0;
}

}  // extern "C"
