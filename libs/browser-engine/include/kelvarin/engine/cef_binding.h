// Conversions and thin call wrappers between the browser and the engine
// layer. Stateless; text conversions may run on any thread, the call
// wrappers on the UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvarin/cef/cef_capi.h"
#include "kelvarin/engine/secret_text.h"

namespace kelvarin::engine {

// One counted reference to an engine object; released when dropped.
template <class T>
class CefPtr {
 public:
  CefPtr() = default;
  // Takes over a reference the caller owns.
  static CefPtr adopt(T* object) { return CefPtr(object); }
  // Adds a reference of its own.
  static CefPtr share(T* object) {
    if (object) object->base.add_ref(&object->base);
    return CefPtr(object);
  }
  CefPtr(const CefPtr&) = delete;
  CefPtr& operator=(const CefPtr&) = delete;
  CefPtr(CefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  CefPtr& operator=(CefPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~CefPtr() { reset(); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives the reference away (to CEF, as a slot's result or argument).
  T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (object_) object_->base.release(&object_->base);
    object_ = nullptr;
  }

 private:
  explicit CefPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// A CEF string in one of three forms: absent, borrowed (CEF owns it for
// the call) or owned (cleared exactly once, when dropped). A failed
// conversion is an owned value marked empty, passed to CEF as null.
class CefText {
 public:
  CefText() = default;
  static CefText borrowed(const cef_string_t* text);
  static CefText owned_empty();
  CefText(const CefText&) = delete;
  CefText& operator=(const CefText&) = delete;
  CefText(CefText&& other) noexcept;
  CefText& operator=(CefText&& other) noexcept;
  ~CefText();

  bool absent() const { return form_ == Form::Absent; }
  bool failed() const { return form_ == Form::Owned && !valid_; }
  // What CEF receives: null when absent or failed.
  const cef_string_t* get() const;
  cef_string_t* owned_string() { return &owned_; }
  void mark_valid(bool valid) { valid_ = valid; }

 private:
  enum class Form { Absent, Borrowed, Owned };
  Form form_ = Form::Absent;
  bool valid_ = false;
  const cef_string_t* borrowed_ = nullptr;
  cef_string_t owned_{};
};

// UTF-16 to UTF-8; absent, empty or invalid text gives "".
std::string cef_string_to_string(const cef_string_t* text);
std::string cef_string_to_string(const CefText& text);
// The same for text that may hold a password: no copy outlives the call
// unwiped.
SecretText cef_string_to_secret(const cef_string_t* text);
// An owned copy; invalid UTF-16 writes "Invalid UTF-16 string" to standard
// error and gives an empty owned value. Null gives an empty owned value.
CefText copy_cef_string(const cef_string_t* text);
// UTF-8 to an owned CEF string (failed for invalid UTF-8).
CefText to_cef_text(std::string_view utf8);
// Reads every value in order, skipping those that cannot be read; an
// owned list is freed afterwards, a borrowed one is left alone.
std::vector<std::string> cef_string_list_to_vec(cef_string_list_t list, bool owned);
// A user-free string as UTF-8; the CEF string is freed. Null gives "".
std::string take_userfree_string(cef_string_userfree_t text);
// get_size, then get_data from offset 0; no get_size gives no bytes.
std::vector<uint8_t> binary_value_to_bytes(cef_binary_value_t* value);

// Input of to_cef_settings: one text per string field, in field order.
struct EngineSettings {
  int no_sandbox = 0;
  std::optional<std::string> browser_subprocess_path;
  std::optional<std::string> framework_dir_path;
  std::optional<std::string> main_bundle_path;
  int multi_threaded_message_loop = 0;
  int external_message_pump = 0;
  int windowless_rendering_enabled = 0;
  int command_line_args_disabled = 0;
  std::optional<std::string> cache_path;
  std::optional<std::string> root_cache_path;
  int persist_session_cookies = 0;
  std::optional<std::string> user_agent;
  std::optional<std::string> user_agent_product;
  std::optional<std::string> locale;
  std::optional<std::string> log_file;
  int log_severity = 0;
  int log_items = 0;
  std::optional<std::string> javascript_flags;
  std::optional<std::string> resources_dir_path;
  std::optional<std::string> locales_dir_path;
  int remote_debugging_port = 0;
  int uncaught_exception_stack_size = 0;
  uint32_t background_color = 0;
  std::optional<std::string> accept_language_list;
  std::optional<std::string> cookieable_schemes_list;
  int cookieable_schemes_exclude_defaults = 0;
  std::optional<std::string> chrome_policy_id;
  int chrome_app_icon_id = 0;
};

// Converted texts that a cef_settings_t borrows; keep it alive while the
// structure is in use.
struct CefTexts {
  std::vector<CefText> texts;
};

// Field-by-field copy in header order; absent texts become empty strings.
cef_settings_t to_cef_settings(const EngineSettings& settings, CefTexts& texts);

// Converts the settings, adds one reference to the app (handed to CEF) and
// calls cef_initialize.
int initialize_cef(const cef_main_args_t* args, const EngineSettings* settings, cef_app_t* app, void* sandbox_info);

// cef_command_line_create, then init_from_string with the process's own
// arguments joined by single blanks (program first).
std::pair<bool, CefPtr<cef_command_line_t>> build_command_line(const std::vector<std::string>& arguments);

struct WindowInfo {
  uint32_t ex_style = 0;
  std::optional<std::string> window_name;
  uint32_t style = 0;
  cef_rect_t bounds{};
  cef_window_handle_t parent_window = nullptr;
  void* menu = nullptr;
  int windowless_rendering_enabled = 0;
  int shared_texture_enabled = 0;
  int external_begin_frame_enabled = 0;
  cef_window_handle_t window = nullptr;
  int runtime_style = 0;
};

struct BrowserSettings {
  int windowless_frame_rate = 0;
  std::optional<std::string> standard_font_family;
  std::optional<std::string> fixed_font_family;
  std::optional<std::string> serif_font_family;
  std::optional<std::string> sans_serif_font_family;
  std::optional<std::string> cursive_font_family;
  std::optional<std::string> fantasy_font_family;
  int default_font_size = 0;
  int default_fixed_font_size = 0;
  int minimum_font_size = 0;
  int minimum_logical_font_size = 0;
  std::optional<std::string> default_encoding;
  cef_state_t states[12]{};  // remote_fonts ... webgl, in header order
  uint32_t background_color = 0;
  cef_state_t chrome_status_bubble = STATE_DEFAULT;
  cef_state_t chrome_zoom_bubble = STATE_DEFAULT;
};

// The windowless browser every page, DevTools view and popup uses.
WindowInfo windowless_window_info();
BrowserSettings windowless_browser_settings();

// Adds one reference each to the client, the extra information and the
// request context (handed to CEF); the browser returned is the caller's.
std::pair<bool, CefPtr<cef_browser_t>> create_browser_sync(const WindowInfo* window_info, cef_client_t* client,
                                                           const std::optional<std::string>& url,
                                                           const BrowserSettings* settings,
                                                           cef_dictionary_value_t* extra_info,
                                                           cef_request_context_t* request_context);

struct PdfSettings {
  int landscape = 0;
  int print_background = 0;
  double scale = 0;
  double paper_width = 0;
  double paper_height = 0;
  int prefer_css_page_size = 0;
  int margin_type = 0;
  double margin_top = 0;
  double margin_right = 0;
  double margin_bottom = 0;
  double margin_left = 0;
  std::string page_ranges;
  int display_header_footer = 0;
  std::string header_template;
  std::string footer_template;
  int generate_tagged_pdf = 0;
  int generate_document_outline = 0;
};

// Adds a reference to the callback (handed to CEF) and calls the host's
// print_to_pdf; nothing when the host has no such method.
void print_to_pdf_call(cef_browser_host_t* host, std::string_view path, const PdfSettings* settings,
                       cef_pdf_print_callback_t* callback);

// Key event; type 4 means "no event" and reaches CEF as null.
struct KeyEvent {
  int type = 4;
  uint32_t modifiers = 0;
  int windows_key_code = 0;
  int native_key_code = 0;
  int is_system_key = 0;
  char16_t character = 0;
  char16_t unmodified_character = 0;
  int focus_on_editable_field = 0;
};
inline constexpr int kNoKeyEvent = 4;

void send_host_input(cef_browser_host_t* host, const std::optional<KeyEvent>& event);

// An owned copy of the shared-texture frame description.
struct AcceleratedPaintInfo {
  void* shared_texture_handle = nullptr;
  int format = 0;
  uint64_t timestamp = 0;
  cef_size_t coded_size{};
  cef_rect_t visible_rect{};
  cef_rect_t content_rect{};
  cef_size_t source_size{};
};
AcceleratedPaintInfo read_accelerated_paint_info(const cef_accelerated_paint_info_t* info);

struct OwnedCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  int secure = 0;
  int httponly = 0;
  int64_t creation = 0;
  int64_t last_access = 0;
  int has_expires = 0;
  int64_t expires = 0;
  int same_site = 0;
  int priority = 0;
};

OwnedCookie from_cef_cookie(const cef_cookie_t* cookie);
// The result borrows `texts`, which must outlive it.
cef_cookie_t to_cef_cookie(const OwnedCookie& cookie, CefTexts& texts);

}  // namespace kelvarin::engine
