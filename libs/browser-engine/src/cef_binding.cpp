/*
 * Converts between the engine's own records and the C structs and UTF-16 strings of CEF's C API,
 * and wraps the calls that start CEF, create a browser, print and send keys. Outgoing text is
 * converted into a CefText parked in a caller's CefTexts, and the CEF struct only points at its
 * buffer, so that CefTexts must outlive the struct's use. Incoming text is copied to UTF-8, so
 * results do not depend on CEF's memory. Ref-counted objects passed as arguments gain a reference
 * first, because the C API takes one over; returned ones are adopted without another.
 */
#include "kelvarin/engine/cef_binding.h"

#include <cstdio>
#include <cstring>

namespace kelvarin::engine {

// Keeps only the pointer, so the CEF string must outlive the result. A null text stays null
// through get(), unlike in copy_cef_string, which turns it into an empty string.
CefText CefText::borrowed(const cef_string_t* text) {
  CefText t;
  if (text) {
    t.form_ = Form::Borrowed;
    t.borrowed_ = text;
    t.valid_ = true;
  }
  return t;
}

// Starting point for conversions: the caller fills owned_string() and then reports the outcome
// with mark_valid, since get() hands out an owned buffer only when it is marked valid.
CefText CefText::owned_empty() {
  CefText t;
  t.form_ = Form::Owned;
  return t;
}

CefText::CefText(CefText&& other) noexcept
    : form_(other.form_), valid_(other.valid_), borrowed_(other.borrowed_), owned_(other.owned_) {
  other.form_ = Form::Absent;
  other.owned_ = cef_string_t{};
}

CefText& CefText::operator=(CefText&& other) noexcept {
  if (this != &other) {
    // Frees the buffer held so far before it is overwritten. The self-assignment test above
    // matters here, as clearing would otherwise destroy the very text being moved.
    cef_string_utf16_clear(&owned_);
    form_ = other.form_;
    valid_ = other.valid_;
    borrowed_ = other.borrowed_;
    owned_ = other.owned_;
    other.form_ = Form::Absent;
    other.owned_ = cef_string_t{};
  }
  return *this;
}

// Needs no test of the form: for a borrowed or moved-from text owned_ is blank, and clearing a
// blank string does nothing.
CefText::~CefText() { cef_string_utf16_clear(&owned_); }

// For an owned text the pointer leads into this object, so it ends when the CefText is moved or
// destroyed. An owned text whose conversion failed reads as null, which CEF takes as no string.
const cef_string_t* CefText::get() const {
  switch (form_) {
    case Form::Absent: return nullptr;
    case Form::Borrowed: return borrowed_;
    case Form::Owned: return valid_ ? &owned_ : nullptr;
  }
  return nullptr;
}

// Null, empty and unconvertible text all give an empty string, so a caller cannot tell them apart.
// The length is passed along, so a NUL inside the text does not cut it short.
std::string cef_string_to_string(const cef_string_t* text) {
  if (!text || !text->str || text->length == 0) return {};
  cef_string_utf8_t out{};
  std::string result;
  if (cef_string_utf16_to_utf8(text->str, text->length, &out) && out.str) result.assign(out.str, out.length);
  cef_string_utf8_clear(&out);
  return result;
}

std::string cef_string_to_string(const CefText& text) { return cef_string_to_string(text.get()); }

// Same conversion as cef_string_to_string, for text that must not linger in freed memory.
SecretText cef_string_to_secret(const cef_string_t* text) {
  if (!text || !text->str || text->length == 0) return {};
  cef_string_utf8_t out{};
  std::string plain;
  if (cef_string_utf16_to_utf8(text->str, text->length, &out) && out.str) {
    // Allocates once at the final size, so that filling the string never grows it and leaves an
    // older copy behind.
    plain.reserve(out.length);
    plain.assign(out.str, out.length);
    // Has to come before the clear below, which frees the buffer with its contents. explicit_bzero
    // is used because a compiler may drop a plain memset on memory about to be freed.
    explicit_bzero(out.str, out.length);
  }
  cef_string_utf8_clear(&out);
  return SecretText(std::move(plain));  // wipes what `plain` leaves behind
}

CefText copy_cef_string(const cef_string_t* text) {
  static const char16_t kEmpty[] = {0};
  CefText t = CefText::owned_empty();
  // The last argument, 1, asks CEF to allocate its own copy, so the result outlives `text`.
  if (text && cef_string_utf16_set(text->str, text->length, t.owned_string(), 1)) {
    t.mark_valid(true);
    return t;
  }
  if (text) std::fputs("Invalid UTF-16 string\n", stderr);
  // An empty owned value, not a null one.
  t.mark_valid(cef_string_utf16_set(kEmpty, 0, t.owned_string(), 1) == 1);
  return t;
}

// When the conversion fails the value is marked invalid and get() returns null, so callers pass no
// string rather than a partial one.
CefText to_cef_text(std::string_view utf8) {
  CefText t = CefText::owned_empty();
  t.mark_valid(cef_string_utf8_to_utf16(utf8.data(), utf8.size(), t.owned_string()) == 1);
  return t;
}

// Entries that cannot be read are skipped, so the result can be shorter than the list and
// positions may shift; empty entries stay as empty strings. With `owned` set the list is freed
// here and the caller must not touch it again.
std::vector<std::string> cef_string_list_to_vec(cef_string_list_t list, bool owned) {
  std::vector<std::string> out;
  if (!list) return out;
  size_t n = cef_string_list_size(list);
  for (size_t i = 0; i < n; ++i) {
    cef_string_t value{};
    if (cef_string_list_value(list, i, &value)) out.push_back(cef_string_to_string(&value));
    // cef_string_list_value allocates a copy for the entry, so it is released on each round.
    cef_string_utf16_clear(&value);
  }
  if (owned) cef_string_list_free(list);
  return out;
}

// Takes over a string that CEF allocated for the caller: the text is copied out first, then freed,
// and `text` is dangling afterwards.
std::string take_userfree_string(cef_string_userfree_t text) {
  if (!text) return {};
  std::string out = cef_string_to_string(text);
  cef_string_userfree_utf16_free(text);
  return out;
}

// The buffer is sized and zeroed up front, because get_data writes into memory the caller
// provides. The reference to `value` is not released here.
std::vector<uint8_t> binary_value_to_bytes(cef_binary_value_t* value) {
  if (!value || !value->get_size) return {};
  size_t size = value->get_size(value);
  std::vector<uint8_t> bytes(size, 0);
  if (size && value->get_data) value->get_data(value, bytes.data(), size, 0);
  return bytes;
}

namespace {

// Returns a struct copy that shares its character buffer with the entry just added to `texts`. The
// characters sit in their own allocation, so earlier fields stay valid even when the vector grows
// and moves its entries. An absent value, or one that failed to convert, gives a zeroed struct,
// which CEF reads as unset.
cef_string_t text_field(const std::optional<std::string>& value, CefTexts& texts) {
  if (!value) return cef_string_t{};
  texts.texts.push_back(to_cef_text(*value));
  const cef_string_t* s = texts.texts.back().get();
  return s ? *s : cef_string_t{};  // borrowed: no destructor
}

// Two structs now point at one buffer. With the destructor still set in both, clearing both would
// free it twice.
cef_string_t borrow_field(cef_string_t s) {
  s.dtor = nullptr;  // the texts keep ownership
  return s;
}

}  // namespace

// The string fields of the result point into `texts`, which must stay alive and unchanged until
// CEF has read the struct.
cef_settings_t to_cef_settings(const EngineSettings& s, CefTexts& texts) {
  // Room for the 15 text fields below in a single allocation.
  texts.texts.reserve(texts.texts.size() + 16);
  cef_settings_t out{};
  // CEF compares the size with the struct layout it was built with, so it must be set in every
  // struct passed to it.
  out.size = sizeof(cef_settings_t);
  out.no_sandbox = s.no_sandbox;
  out.browser_subprocess_path = borrow_field(text_field(s.browser_subprocess_path, texts));
  out.framework_dir_path = borrow_field(text_field(s.framework_dir_path, texts));
  out.main_bundle_path = borrow_field(text_field(s.main_bundle_path, texts));
  out.multi_threaded_message_loop = s.multi_threaded_message_loop;
  out.external_message_pump = s.external_message_pump;
  out.windowless_rendering_enabled = s.windowless_rendering_enabled;
  out.command_line_args_disabled = s.command_line_args_disabled;
  out.cache_path = borrow_field(text_field(s.cache_path, texts));
  out.root_cache_path = borrow_field(text_field(s.root_cache_path, texts));
  out.persist_session_cookies = s.persist_session_cookies;
  out.user_agent = borrow_field(text_field(s.user_agent, texts));
  out.user_agent_product = borrow_field(text_field(s.user_agent_product, texts));
  out.locale = borrow_field(text_field(s.locale, texts));
  out.log_file = borrow_field(text_field(s.log_file, texts));
  out.log_severity = static_cast<cef_log_severity_t>(s.log_severity);
  out.log_items = static_cast<cef_log_items_t>(s.log_items);
  out.javascript_flags = borrow_field(text_field(s.javascript_flags, texts));
  out.resources_dir_path = borrow_field(text_field(s.resources_dir_path, texts));
  out.locales_dir_path = borrow_field(text_field(s.locales_dir_path, texts));
  out.remote_debugging_port = s.remote_debugging_port;
  out.uncaught_exception_stack_size = s.uncaught_exception_stack_size;
  out.background_color = s.background_color;
  out.accept_language_list = borrow_field(text_field(s.accept_language_list, texts));
  out.cookieable_schemes_list = borrow_field(text_field(s.cookieable_schemes_list, texts));
  out.cookieable_schemes_exclude_defaults = s.cookieable_schemes_exclude_defaults;
  out.chrome_policy_id = borrow_field(text_field(s.chrome_policy_id, texts));
  out.chrome_app_icon_id = s.chrome_app_icon_id;
  // Fixed here rather than taken from the settings record.
  out.disable_signal_handlers = 0;
  return out;
}

// Null settings still give CEF a zeroed struct with its size set, so its defaults apply. `texts`
// is declared outside the branch because `converted` points into it during the call.
int initialize_cef(const cef_main_args_t* args, const EngineSettings* settings, cef_app_t* app, void* sandbox_info) {
  CefTexts texts;
  cef_settings_t converted{};
  converted.size = sizeof(converted);
  if (settings) converted = to_cef_settings(*settings, texts);
  // CEF takes over one reference to the app; this extra one leaves the caller's own count
  // untouched.
  if (app) app->base.add_ref(&app->base);
  return cef_initialize(args, &converted, app, sandbox_info);
}

// The flag is false only when CEF gives no command line object. Arguments are joined as they stand
// with a space between them: "app" and "--x" become "app --x".
std::pair<bool, CefPtr<cef_command_line_t>> build_command_line(const std::vector<std::string>& arguments) {
  auto line = CefPtr<cef_command_line_t>::adopt(cef_command_line_create());
  if (!line) return {false, CefPtr<cef_command_line_t>()};
  std::string joined;
  for (const auto& a : arguments) {
    if (!joined.empty()) joined += ' ';
    joined += a;
  }
  CefText text = to_cef_text(joined);
  if (line->init_from_string) line->init_from_string(line.get(), text.get());
  return {true, std::move(line)};
}

WindowInfo windowless_window_info() {
  WindowInfo info;
  info.windowless_rendering_enabled = 1;
  return info;
}

BrowserSettings windowless_browser_settings() {
  BrowserSettings settings;
  // Upper limit in frames per second for painting a windowless browser.
  settings.windowless_frame_rate = 60;
  return settings;
}

// Null window info or settings are passed on as null, not as zeroed structs. The converted strings
// live in `texts` until the function returns, which covers the synchronous call. The flag in the
// result tells whether a browser was made.
std::pair<bool, CefPtr<cef_browser_t>> create_browser_sync(const WindowInfo* window_info, cef_client_t* client,
                                                           const std::optional<std::string>& url,
                                                           const BrowserSettings* settings,
                                                           cef_dictionary_value_t* extra_info,
                                                           cef_request_context_t* request_context) {
  CefTexts texts;
  cef_window_info_t info{};
  info.size = sizeof(info);
  if (window_info) {
    info.ex_style = window_info->ex_style;
    info.window_name = borrow_field(text_field(window_info->window_name, texts));
    info.style = window_info->style;
    info.bounds = window_info->bounds;
    info.parent_window = window_info->parent_window;
    info.menu = window_info->menu;
    info.windowless_rendering_enabled = window_info->windowless_rendering_enabled;
    info.shared_texture_enabled = window_info->shared_texture_enabled;
    info.external_begin_frame_enabled = window_info->external_begin_frame_enabled;
    info.window = window_info->window;
    info.runtime_style = static_cast<cef_runtime_style_t>(window_info->runtime_style);
  }
  cef_browser_settings_t bs{};
  bs.size = sizeof(bs);
  if (settings) {
    bs.windowless_frame_rate = settings->windowless_frame_rate;
    bs.standard_font_family = borrow_field(text_field(settings->standard_font_family, texts));
    bs.fixed_font_family = borrow_field(text_field(settings->fixed_font_family, texts));
    bs.serif_font_family = borrow_field(text_field(settings->serif_font_family, texts));
    bs.sans_serif_font_family = borrow_field(text_field(settings->sans_serif_font_family, texts));
    bs.cursive_font_family = borrow_field(text_field(settings->cursive_font_family, texts));
    bs.fantasy_font_family = borrow_field(text_field(settings->fantasy_font_family, texts));
    bs.default_font_size = settings->default_font_size;
    bs.default_fixed_font_size = settings->default_fixed_font_size;
    bs.minimum_font_size = settings->minimum_font_size;
    bs.minimum_logical_font_size = settings->minimum_logical_font_size;
    bs.default_encoding = borrow_field(text_field(settings->default_encoding, texts));
    // The order must match the order of settings->states, as the loop pairs them by index alone:
    // states[1] sets javascript, for example. A new switch needs the same place in both and a
    // higher loop bound.
    cef_state_t* states[] = {&bs.remote_fonts,
                             &bs.javascript,
                             &bs.javascript_close_windows,
                             &bs.javascript_access_clipboard,
                             &bs.javascript_dom_paste,
                             &bs.image_loading,
                             &bs.image_shrink_standalone_to_fit,
                             &bs.text_area_resize,
                             &bs.tab_to_links,
                             &bs.local_storage,
                             &bs.databases,
                             &bs.webgl};
    for (size_t i = 0; i < 12; ++i) *states[i] = settings->states[i];
    bs.background_color = settings->background_color;
    bs.chrome_status_bubble = settings->chrome_status_bubble;
    bs.chrome_zoom_bubble = settings->chrome_zoom_bubble;
  }
  // Without a url the text is null, while an empty url is still converted and passed as a text.
  CefText url_text = url ? to_cef_text(*url) : CefText();
  if (client) client->base.add_ref(&client->base);
  if (extra_info) extra_info->base.add_ref(&extra_info->base);
  if (request_context) request_context->base.add_ref(&request_context->base);
  cef_browser_t* browser = cef_browser_host_create_browser_sync(window_info ? &info : nullptr, client, url_text.get(),
                                                                settings ? &bs : nullptr, extra_info, request_context);
  return {browser != nullptr, CefPtr<cef_browser_t>::adopt(browser)};
}

// Returns before taking a reference when the host cannot print, so the callback's count is
// unchanged and the callback is not called.
void print_to_pdf_call(cef_browser_host_t* host, std::string_view path, const PdfSettings* settings,
                       cef_pdf_print_callback_t* callback) {
  if (!host || !host->print_to_pdf) return;
  CefText path_text = to_cef_text(path);
  CefTexts texts;
  cef_pdf_print_settings_t s{};
  s.size = sizeof(s);
  if (settings) {
    s.landscape = settings->landscape;
    s.print_background = settings->print_background;
    s.scale = settings->scale;
    s.paper_width = settings->paper_width;
    s.paper_height = settings->paper_height;
    s.prefer_css_page_size = settings->prefer_css_page_size;
    s.margin_type = static_cast<cef_pdf_print_margin_type_t>(settings->margin_type);
    s.margin_top = settings->margin_top;
    s.margin_right = settings->margin_right;
    s.margin_bottom = settings->margin_bottom;
    s.margin_left = settings->margin_left;
    s.page_ranges = borrow_field(text_field(settings->page_ranges, texts));
    s.display_header_footer = settings->display_header_footer;
    s.header_template = borrow_field(text_field(settings->header_template, texts));
    s.footer_template = borrow_field(text_field(settings->footer_template, texts));
    s.generate_tagged_pdf = settings->generate_tagged_pdf;
    s.generate_document_outline = settings->generate_document_outline;
  }
  if (callback) callback->base.add_ref(&callback->base);
  host->print_to_pdf(host, path_text.get(), settings ? &s : nullptr, callback);
}

void send_host_input(cef_browser_host_t* host, const std::optional<KeyEvent>& event) {
  if (!host || !host->send_key_event) return;
  // The marker type must be caught before the cast below, as it stands for no event; both cases
  // send CEF a null event.
  if (!event || event->type == kNoKeyEvent) {
    host->send_key_event(host, nullptr);
    return;
  }
  cef_key_event_t e{};
  e.size = sizeof(e);
  e.type = static_cast<cef_key_event_type_t>(event->type);
  e.modifiers = event->modifiers;
  e.windows_key_code = event->windows_key_code;
  e.native_key_code = event->native_key_code;
  e.is_system_key = event->is_system_key;
  e.character = event->character;
  e.unmodified_character = event->unmodified_character;
  e.focus_on_editable_field = event->focus_on_editable_field;
  host->send_key_event(host, &e);
}

// Flattens the nested `extra` part into one record. Only the value of the texture handle is
// copied; the texture is neither duplicated nor kept alive by it.
AcceleratedPaintInfo read_accelerated_paint_info(const cef_accelerated_paint_info_t* info) {
  AcceleratedPaintInfo out;
  if (!info) return out;
  out.shared_texture_handle = info->shared_texture_handle;
  out.format = info->format;
  out.timestamp = info->extra.timestamp;
  out.coded_size = info->extra.coded_size;
  out.visible_rect = info->extra.visible_rect;
  out.content_rect = info->extra.content_rect;
  out.source_size = info->extra.source_size;
  return out;
}

// Copies the strings, so the record stays usable after CEF's cookie is gone. Times are carried as
// CEF's raw tick values, and `expires` is copied even when has_expires is 0, so check that flag
// before using it.
OwnedCookie from_cef_cookie(const cef_cookie_t* c) {
  OwnedCookie out;
  if (!c) return out;
  out.name = cef_string_to_string(&c->name);
  out.value = cef_string_to_string(&c->value);
  out.domain = cef_string_to_string(&c->domain);
  out.path = cef_string_to_string(&c->path);
  out.secure = c->secure;
  out.httponly = c->httponly;
  out.creation = c->creation.val;
  out.last_access = c->last_access.val;
  out.has_expires = c->has_expires;
  out.expires = c->expires.val;
  out.same_site = c->same_site;
  out.priority = c->priority;
  return out;
}

// The reverse of from_cef_cookie, with the same raw time values, so times survive a round trip
// unchanged. The four strings point into `texts`, which must outlive the use of the cookie.
cef_cookie_t to_cef_cookie(const OwnedCookie& c, CefTexts& texts) {
  texts.texts.reserve(texts.texts.size() + 4);
  cef_cookie_t out{};
  out.size = sizeof(out);
  out.name = borrow_field(text_field(c.name, texts));
  out.value = borrow_field(text_field(c.value, texts));
  out.domain = borrow_field(text_field(c.domain, texts));
  out.path = borrow_field(text_field(c.path, texts));
  out.secure = c.secure;
  out.httponly = c.httponly;
  out.creation.val = c.creation;
  out.last_access.val = c.last_access;
  out.has_expires = c.has_expires;
  out.expires.val = c.expires;
  out.same_site = static_cast<cef_cookie_same_site_t>(c.same_site);
  out.priority = static_cast<cef_cookie_priority_t>(c.priority);
  return out;
}

}  // namespace kelvarin::engine
