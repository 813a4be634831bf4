/*
 * Builds the C callback tables through which CEF calls into the engine, each one a
 * reference-counted heap object holding a payload of shared pointers or plain values. A factory
 * packs the payload, make_handler puts it behind a table, and a fill function sets that table's
 * slots. When CEF calls a slot, the slot takes over the references passed in, casts the table
 * pointer back to its object to reach the payload, and usually runs a function from bodies inside
 * guarded. Handlers of one view meet in the EngineShared and PageView they point to. A slot must
 * name the same payload type its factory used, since the cast checks nothing.
 */
#include "kelvarin/engine/handlers.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "handler_bodies.h"
#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/engine/proxy_login.h"
#include "kelvarin/base/hash.h"

namespace kelvarin::engine {
namespace {

// Counts the handler objects alive in the process, across handler kinds. It goes up and down only
// in the HandlerObject constructor and destructor, and is atomic because the last release can come
// from whichever thread CEF is on.
std::atomic<int64_t> g_live_handlers{0};

// One handler object: the CEF table, the payload, a pointer to itself and
// the count. The table comes first so a table pointer is the object's.
template <class S, class P>
struct HandlerObject {
  // Value-initialised, so a slot that no fill function sets stays null rather than holding
  // garbage. It must remain the first member: of() turns a table pointer into an object pointer
  // without adjusting the address.
  S cef{};
  P payload;
  HandlerObject* self = nullptr;
  // Starts at 1 for the creator. make_handler adopts that reference without adding another, so the
  // object dies when the adopter and everyone who called add_ref have released.
  std::atomic<uint64_t> refs{1};

  explicit HandlerObject(P p) : payload(std::move(p)) { g_live_handlers.fetch_add(1); }
  ~HandlerObject() { g_live_handlers.fetch_sub(1); }

  // The same address serves as the base struct, the table and the whole object, because base opens
  // the table and the table opens the object. That is why slots and the counting functions can
  // share this one cast. The S and P must be those the object was built with.
  static HandlerObject* of(const void* table) { return reinterpret_cast<HandlerObject*>(const_cast<void*>(table)); }
  static void add_ref(cef_base_ref_counted_t* b) { of(b)->refs.fetch_add(1, std::memory_order_seq_cst); }
  static int release(cef_base_ref_counted_t* b) {
    auto* h = of(b);
    // fetch_sub returns the count from before the subtraction, so 1 means this call dropped the
    // last reference. With two holders, the first release sees 2 and returns 0, the second sees 1,
    // deletes and returns 1. Reading the count in a separate step would let two threads both miss
    // the end or both delete.
    if (h->refs.fetch_sub(1, std::memory_order_seq_cst) == 1) {
      delete h;  // the payload gives back what it holds
      return 1;
    }
    return 0;
  }
  static int has_one_ref(cef_base_ref_counted_t* b) { return of(b)->refs.load() == 1 ? 1 : 0; }
  static int has_at_least_one_ref(cef_base_ref_counted_t* b) { return of(b)->refs.load() != 0 ? 1 : 0; }
};

// Creates the object with its one reference and returns it as an owning pointer. P is deduced from
// the argument, so the type passed here decides what payload<P>() must name in the slots that fill
// sets.
template <class S, class P>
CefPtr<S> make_handler(P payload, void (*fill)(S&)) {
  auto* h = new HandlerObject<S, P>(std::move(payload));
  // CEF uses the size to check which layout of the struct it was handed, so it has to be the size
  // of the whole table S and not of the base part alone.
  h->cef.base.size = sizeof(S);
  h->cef.base.add_ref = &HandlerObject<S, P>::add_ref;
  h->cef.base.release = &HandlerObject<S, P>::release;
  h->cef.base.has_one_ref = &HandlerObject<S, P>::has_one_ref;
  h->cef.base.has_at_least_one_ref = &HandlerObject<S, P>::has_at_least_one_ref;
  // The base functions and the slots are in place before the pointer leaves this function, so CEF
  // never sees a half-filled table.
  fill(h->cef);
  h->self = h;
  return CefPtr<S>::adopt(&h->cef);
}

// Reaches the payload from the self pointer a slot is given. S is deduced from that pointer but P
// is the caller's word: a wrong P reads the memory as another type and nothing reports it. The
// result is const, so slots running on different threads share it without a lock; what changes
// lives behind its shared pointers.
template <class P, class S>
const P& payload(S* self) {
  return HandlerObject<S, P>::of(self)->payload;
}

// Takes over a reference CEF passed in; released when the slot returns.
template <class T>
CefPtr<T> take(T* object) {
  // Adopting adds no reference, so the destructor gives back exactly the one CEF passed. A bare
  // take(x); statement destroys the temporary at once and releases x there; a slot that still
  // needs the object must keep the result in a named variable.
  return CefPtr<T>::adopt(object);
}

// The counterpart of take for returned handlers: it adds one reference and lets go of the pointer
// without dropping it, so the caller owns that reference. The holder's own stays put, which lets
// the client hand out the same handler again and again.
template <class T>
T* give(const CefPtr<T>& held) {
  return CefPtr<T>::share(held.get()).release();
}

// A failure inside a slot must not unwind into the engine.
template <class F>
auto guarded(const char* slot, F&& body) noexcept -> decltype(body()) {
  // The catch branches return no value, so they rely on fail_invariant not coming back. Because
  // the function is noexcept, a second exception thrown while the message is being built ends in
  // std::terminate and still does not reach CEF.
  try {
    return body();
  } catch (const std::exception& e) {
    fail_invariant(std::string("engine callback ") + slot + " failed: " + e.what());
  } catch (...) { fail_invariant(std::string("engine callback ") + slot + " failed"); }
}

// The hex SHA-256 of the certificate's DER, or empty.
std::string certificate_sha256(cef_sslinfo_t* info) {
  // The certificate and its DER value each come with a reference of their own, which take gives
  // back on return. The info object is only borrowed, so the caller has to keep it alive. A
  // missing object, an unset slot or zero bytes gives an empty string; otherwise the 32-byte
  // digest becomes 64 hex digits.
  if (!info || !info->get_x509_certificate) return {};
  auto cert = take(info->get_x509_certificate(info));
  if (!cert || !cert->get_derencoded) return {};
  auto der = take(cert->get_derencoded(cert.get()));
  const std::vector<uint8_t> bytes = binary_value_to_bytes(der.get());
  if (bytes.empty()) return {};
  return base::to_hex(base::sha256(std::span<const uint8_t>(bytes)));
}

using bodies::AuxData;
using bodies::ViewData;

// Payload for handlers whose slots need no state, such as the load handlers of DevTools views and
// the extension popup.
struct Empty {};
// Payload for handlers that deal with the engine as a whole and not with one view: the browser
// process handler and the popup's display handler.
struct SharedOnly {
  std::shared_ptr<EngineShared> shared;
};
// Ties an image download to the tab that asked for it, since the image callback itself does not
// say which tab it belongs to.
struct FaviconData {
  std::shared_ptr<EngineShared> shared;
  uint64_t tab = 0;
};
// The visitor is let go once the visit is over, with cookies or none: its
// download waits no longer. Moved-from data has no `shared` and tells nothing.
struct CookieVisitorData {
  std::shared_ptr<EngineShared> shared;
  uint64_t key = 0;
  CookieVisitorData(std::shared_ptr<EngineShared> s, uint64_t k) : shared(std::move(s)), key(k) {}
  // Declaring the destructor would otherwise suppress the moves, and a copy would end the visit
  // once for each copy. The value is moved several times on its way into the handler object; each
  // move leaves the source's shared pointer null, so of all these destructors only the last one
  // reports.
  CookieVisitorData(CookieVisitorData&&) noexcept = default;
  CookieVisitorData& operator=(CookieVisitorData&&) noexcept = default;
  ~CookieVisitorData() {
    // Runs when the last reference to the visitor goes. This covers the case of no cookies, in
    // which visit is not called at all and nothing else would tell the download that the wait is
    // over.
    if (shared) bodies::end_download_cookie_visit(*shared, key);
  }
};
// The target path is kept here so that the result can be matched to the print that was started. A
// null shared means the outcome is dropped.
struct PdfData {
  std::string path;
  std::shared_ptr<EngineShared> shared;
};
// A client holds one reference to each handler it serves; null for the
// kinds it leaves to CEF.
struct ClientData {
  CefPtr<cef_render_handler_t> render;
  CefPtr<cef_load_handler_t> load;
  CefPtr<cef_display_handler_t> display;
  CefPtr<cef_life_span_handler_t> life_span;
  CefPtr<cef_permission_handler_t> permission;
  CefPtr<cef_jsdialog_handler_t> jsdialog;
  CefPtr<cef_request_handler_t> request;
  CefPtr<cef_context_menu_handler_t> context_menu;
  CefPtr<cef_download_handler_t> download;
};

// ------------------------------------------------------------ the app

void fill_app(cef_app_t& t) {
  // Slots are plain C function pointers, so these lambdas cannot capture; whatever a slot needs
  // has to come from self or from its arguments. The process type, the second argument, is ignored
  // here.
  t.on_before_command_line_processing = [](cef_app_t* self, const cef_string_t*, cef_command_line_t* line) {
    auto held = take(line);
    guarded("on_before_command_line_processing",
            [&] { bodies::append_engine_switches(payload<EngineAppData>(self), held.get()); });
  };
  t.on_register_custom_schemes = [](cef_app_t*, cef_scheme_registrar_t*) {};
  t.get_resource_bundle_handler = [](cef_app_t*) -> cef_resource_bundle_handler_t* { return nullptr; };
  t.get_browser_process_handler = [](cef_app_t* self) -> cef_browser_process_handler_t* {
    // Each call builds a fresh handler around the same shared state. release() passes the new
    // object's only reference to CEF, so it is not leaked and nothing is kept on this side.
    return guarded("get_browser_process_handler",
                   [&] { return new_engine_process_handler(payload<EngineAppData>(self)).release(); });
  };
  t.get_render_process_handler = [](cef_app_t*) -> cef_render_process_handler_t* { return nullptr; };
}

void fill_process_handler(cef_browser_process_handler_t& t) {
  t.on_register_custom_preferences = [](cef_browser_process_handler_t*, cef_preferences_type_t,
                                        cef_preference_registrar_t*) {};
  t.on_context_initialized = [](cef_browser_process_handler_t* self) {
    if (auto& shared = payload<SharedOnly>(self).shared) shared->context_ready.exchange(true);
  };
  t.on_before_child_process_launch = [](cef_browser_process_handler_t*, cef_command_line_t* line) { take(line); };
  t.on_already_running_app_relaunch = [](cef_browser_process_handler_t*, cef_command_line_t* line,
                                         const cef_string_t*) {
    // The command line is released without being read, and 0 tells CEF that the relaunch was not
    // handled here.
    take(line);
    return 0;
  };
  t.on_schedule_message_pump_work = [](cef_browser_process_handler_t* self, int64_t delay_ms) {
    // CEF asks for its message loop to be run after delay_ms. The request is turned into a delayed
    // repaint request, with the delay first bounded by pump_work_delay. CEF may call this off the
    // main thread, so request_repaint has to cope with that.
    if (auto& shared = payload<SharedOnly>(self).shared) shared->request_repaint(pump_work_delay(delay_ms));
  };
  t.get_default_client = [](cef_browser_process_handler_t*) -> cef_client_t* { return nullptr; };
  t.get_default_request_context_handler = [](cef_browser_process_handler_t*) -> cef_request_context_handler_t* {
    return nullptr;
  };
}

// ------------------------------------------------------------- clients

void fill_client(cef_client_t& t) {
  // A null handler leaves that area to CEF's default behaviour. The other getters go through give,
  // since CEF releases each pointer it gets: returning the stored pointer without an added
  // reference would free the handler while the client still holds it.
  t.get_audio_handler = [](cef_client_t*) -> cef_audio_handler_t* { return nullptr; };
  t.get_command_handler = [](cef_client_t*) -> cef_command_handler_t* { return nullptr; };
  t.get_context_menu_handler = [](cef_client_t* self) { return give(payload<ClientData>(self).context_menu); };
  t.get_dialog_handler = [](cef_client_t*) -> cef_dialog_handler_t* { return nullptr; };
  t.get_display_handler = [](cef_client_t* self) { return give(payload<ClientData>(self).display); };
  t.get_download_handler = [](cef_client_t* self) { return give(payload<ClientData>(self).download); };
  t.get_drag_handler = [](cef_client_t*) -> cef_drag_handler_t* { return nullptr; };
  t.get_find_handler = [](cef_client_t*) -> cef_find_handler_t* { return nullptr; };
  t.get_focus_handler = [](cef_client_t*) -> cef_focus_handler_t* { return nullptr; };
  t.get_frame_handler = [](cef_client_t*) -> cef_frame_handler_t* { return nullptr; };
  t.get_permission_handler = [](cef_client_t* self) { return give(payload<ClientData>(self).permission); };
  t.get_jsdialog_handler = [](cef_client_t* self) { return give(payload<ClientData>(self).jsdialog); };
  t.get_keyboard_handler = [](cef_client_t*) -> cef_keyboard_handler_t* { return nullptr; };
  t.get_life_span_handler = [](cef_client_t* self) { return give(payload<ClientData>(self).life_span); };
  t.get_load_handler = [](cef_client_t* self) { return give(payload<ClientData>(self).load); };
  t.get_print_handler = [](cef_client_t*) -> cef_print_handler_t* { return nullptr; };
  t.get_render_handler = [](cef_client_t* self) { return give(payload<ClientData>(self).render); };
  t.get_request_handler = [](cef_client_t* self) { return give(payload<ClientData>(self).request); };
  t.on_process_message_received = [](cef_client_t*, cef_browser_t* browser, cef_frame_t* frame, cef_process_id_t,
                                     cef_process_message_t* message) {
    // Messages from the renderer are not used, but the three references still have to be given
    // back, or each message would keep its browser, frame and message alive. Returning 0 says the
    // message was not handled.
    take(browser);
    take(frame);
    take(message);
    return 0;
  };
}

// ------------------------------------------------------------- render

void fill_render(cef_render_handler_t& t) {
  t.get_accessibility_handler = [](cef_render_handler_t*) -> cef_accessibility_handler_t* { return nullptr; };
  t.get_root_screen_rect = [](cef_render_handler_t*, cef_browser_t* browser, cef_rect_t*) {
    take(browser);
    // 0 means no rectangle was supplied, so CEF falls back on the view rectangle from
    // get_view_rect.
    return 0;
  };
  t.get_view_rect = [](cef_render_handler_t* self, cef_browser_t* browser, cef_rect_t* rect) {
    take(browser);
    if (!rect) return;
    auto& view = *payload<ViewData>(self).view;
    int32_t w, h;
    {
      // Both numbers are read under one lock, so a resize on another thread cannot give a new
      // width with an old height. The lock ends before the rectangle is written. CEF needs a
      // rectangle that is not empty, hence the lower bound of 1: a view of 0 by 600 is reported as
      // 1 by 600.
      std::lock_guard lock(view.geometry_mutex);
      w = view.view_width;
      h = view.view_height;
    }
    *rect = cef_rect_t{0, 0, std::max(w, 1), std::max(h, 1)};
  };
  t.get_screen_point = [](cef_render_handler_t*, cef_browser_t* browser, int, int, int*, int*) {
    take(browser);
    return 0;
  };
  t.get_screen_info = [](cef_render_handler_t* self, cef_browser_t* browser, cef_screen_info_t* info) {
    take(browser);
    return guarded("get_screen_info", [&] { return bodies::provide_screen_info(payload<ViewData>(self), info); });
  };
  t.on_popup_show = [](cef_render_handler_t* self, cef_browser_t* browser, int show) {
    take(browser);
    guarded("on_popup_show", [&] { bodies::show_popup_widget(payload<ViewData>(self), show != 0); });
  };
  t.on_popup_size = [](cef_render_handler_t* self, cef_browser_t* browser, const cef_rect_t* rect) {
    take(browser);
    std::optional<cef_rect_t> copy;
    // Copied into an optional so that the body works on its own value, and a null rectangle
    // arrives as an absent one instead of a pointer to check.
    if (rect) copy = *rect;
    guarded("on_popup_size", [&] { bodies::size_popup_widget(payload<ViewData>(self), copy); });
  };
  // The pixel buffer belongs to CEF and is valid only during this call, so the body has to finish
  // with it before returning. The type says whether the pixels are the page or a pop-up widget
  // such as an open select list, whose place comes through on_popup_size.
  t.on_paint = [](cef_render_handler_t* self, cef_browser_t* browser, cef_paint_element_type_t type, size_t count,
                  const cef_rect_t* rects, const void* buffer, int width, int height) {
    auto held = take(browser);
    guarded("on_paint", [&] {
      // An owned copy of the dirty rectangles; null stays absent. A failed
      // allocation here ends the process like any failure in a slot.
      std::vector<cef_rect_t> dirty;
      // With a count of 2 the body gets two rectangles. Null rects are passed on as a null
      // pointer, so the body can tell "not given" from an empty list.
      if (rects) dirty.assign(rects, rects + count);
      bodies::copy_paint_frame(payload<ViewData>(self), type, rects ? &dirty : nullptr, buffer, width, height);
    });
  };
  t.on_accelerated_paint = [](cef_render_handler_t*, cef_browser_t* browser, cef_paint_element_type_t, size_t,
                              const cef_rect_t*, const cef_accelerated_paint_info_t* info) {
    take(browser);
    // Shared-texture frames are not shown; read and drop the description.
    (void)read_accelerated_paint_info(info);
  };
  t.get_touch_handle_size = [](cef_render_handler_t*, cef_browser_t* browser, cef_horizontal_alignment_t, cef_size_t*) {
    take(browser);
  };
  t.on_touch_handle_state_changed = [](cef_render_handler_t*, cef_browser_t* browser, const cef_touch_handle_state_t*) {
    take(browser);
  };
  t.start_dragging = [](cef_render_handler_t*, cef_browser_t* browser, cef_drag_data_t* data,
                        cef_drag_operations_mask_t, int, int) {
    take(browser);
    take(data);
    return 0;  // the drag is cancelled
  };
  t.update_drag_cursor = [](cef_render_handler_t*, cef_browser_t* browser, cef_drag_operations_mask_t) {
    take(browser);
  };
  t.on_scroll_offset_changed = [](cef_render_handler_t*, cef_browser_t* browser, double, double) { take(browser); };
  t.on_ime_composition_range_changed = [](cef_render_handler_t*, cef_browser_t* browser, const cef_range_t*, size_t,
                                          const cef_rect_t*) { take(browser); };
  t.on_text_selection_changed = [](cef_render_handler_t*, cef_browser_t* browser, const cef_string_t*,
                                   const cef_range_t*) { take(browser); };
  t.on_virtual_keyboard_requested = [](cef_render_handler_t*, cef_browser_t* browser, cef_text_input_mode_t) {
    take(browser);
  };
}

// --------------------------------------------------------------- load

void fill_page_load(cef_load_handler_t& t) {
  t.on_loading_state_change = [](cef_load_handler_t* self, cef_browser_t* browser, int loading, int, int) {
    // The browser is not needed by the body, so its reference goes back right away. Of the three
    // flags only loading is passed on; whether the page can go back or forward is ignored.
    take(browser);
    guarded("on_loading_state_change", [&] { bodies::report_loading_state(payload<ViewData>(self), loading != 0); });
  };
  t.on_load_start = [](cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame, cef_transition_type_t) {
    auto b = take(browser);
    auto f = take(frame);
    // CEF calls this for subframes too. Without the check, an embedded frame that starts loading
    // would count as a new document of the tab. An unset is_main slot is treated as not the main
    // frame.
    if (!f || !f->is_main || !f->is_main(f.get())) return;
    guarded("on_load_start", [&] {
      const auto& data = payload<ViewData>(self);
      // A new main document: what the old one still sends is not about it,
      // and the window hears of the change in the same queue as its reports.
      const PageDocument document = start_document(*data.view);
      // start_document has to come first, because its serial goes into the event below. The
      // filters are injected while the frame is only starting to load, before the event is queued.
      bodies::inject_cosmetic_filters(data, f.get());
      push_engine_event(*data.shared, LoadingStarted{data.view->tab_id, true, document.serial});
    });
  };
  t.on_load_end = [](cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame, int status) {
    auto b = take(browser);
    auto f = take(frame);
    // There is no main-frame check here: the body is called for each frame that finishes, with its
    // status, and has to choose for itself.
    guarded("on_load_end", [&] { bodies::inject_page_agent(payload<ViewData>(self), b.get(), f.get(), status); });
  };
  t.on_load_error = [](cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame, cef_errorcode_t code,
                       const cef_string_t* text, const cef_string_t* url) {
    take(browser);
    auto f = take(frame);
    // The error text and the URL are CEF's strings and are lent for this call only, so the body
    // must copy what it wants to keep.
    guarded("on_load_error", [&] { bodies::show_load_error_page(payload<ViewData>(self), f.get(), code, text, url); });
  };
}

// Load handlers of DevTools views and the extension popup: they only run
// their script in the main frame once it has loaded.
template <std::string (*Script)()>
void fill_aux_load(cef_load_handler_t& t) {
  // Script is a template argument because a slot lambda cannot capture a function pointer. Each
  // script therefore gets its own set of slots at compile time, and the handler needs no payload.
  t.on_loading_state_change = [](cef_load_handler_t*, cef_browser_t* browser, int, int, int) { take(browser); };
  t.on_load_start = [](cef_load_handler_t*, cef_browser_t* browser, cef_frame_t* frame, cef_transition_type_t) {
    take(browser);
    take(frame);
  };
  t.on_load_end = [](cef_load_handler_t*, cef_browser_t* browser, cef_frame_t* frame, int) {
    take(browser);
    auto f = take(frame);
    // Subframes are left alone, and the execute_java_script slot is checked since it is called
    // directly below. The load status is ignored, so the script also runs on a page that came with
    // an error status.
    if (!f || !f->is_main || !f->is_main(f.get()) || !f->execute_java_script) return;
    guarded("on_load_end", [&] {
      std::string script = Script();
      if (script.empty()) return;          // no script built in yet
      CefText code = to_cef_text(script);  // a failed conversion runs no code
      f->execute_java_script(f.get(), code.get(), nullptr, 0);
    });
  };
  t.on_load_error = [](cef_load_handler_t*, cef_browser_t* browser, cef_frame_t* frame, cef_errorcode_t,
                       const cef_string_t*, const cef_string_t*) {
    take(browser);
    take(frame);
  };
}

// ------------------------------------------------------------ display

enum class DisplayKind { Page, DevTools, Popup };

// One set of slots serves three kinds of view, with the differences settled at compile time. Page
// reports address, title, favicon and console messages; the other two act on the title alone. Data
// follows the kind: Popup reads SharedOnly, while Page and DevTools read ViewData, so the
// factories must pair kind and payload in the same way.
template <DisplayKind Kind>
void fill_display(cef_display_handler_t& t) {
  using Data = std::conditional_t<Kind == DisplayKind::Popup, SharedOnly, ViewData>;
  t.on_address_change = [](cef_display_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                           const cef_string_t* url) {
    auto b = take(browser);
    auto f = take(frame);
    // The choice is made with if constexpr because the bodies take different payload types; with a
    // plain if, the unused branch would still have to compile and would fail for Popup.
    if constexpr (Kind == DisplayKind::Page)
      guarded("on_address_change", [&] { bodies::report_address(payload<Data>(self), b.get(), f.get(), url); });
    else
      (void)self, (void)url;
  };
  t.on_title_change = [](cef_display_handler_t* self, cef_browser_t* browser, const cef_string_t* title) {
    take(browser);
    guarded("on_title_change", [&] {
      // The title means something different for each kind. For a page it is the tab's title, for
      // DevTools it goes to the docking report and for the popup to the size report, so a title
      // from those two is not shown as text by this slot.
      if constexpr (Kind == DisplayKind::Page)
        bodies::report_title(payload<Data>(self), title);
      else if constexpr (Kind == DisplayKind::DevTools)
        bodies::report_devtools_dock(payload<Data>(self), title);
      else
        bodies::report_popup_size(payload<Data>(self).shared, title);
    });
  };
  t.on_favicon_urlchange = [](cef_display_handler_t* self, cef_browser_t* browser, cef_string_list_t urls) {
    auto b = take(browser);
    if constexpr (Kind == DisplayKind::Page) {
      auto list = cef_string_list_to_vec(urls, false);  // CEF owns the list
      guarded("on_favicon_urlchange", [&] { bodies::fetch_favicon(payload<Data>(self), b.get(), list); });
    } else {
      (void)self, (void)urls;
    }
  };
  t.on_fullscreen_mode_change = [](cef_display_handler_t*, cef_browser_t* browser, int) { take(browser); };
  t.on_tooltip = [](cef_display_handler_t*, cef_browser_t* browser, cef_string_t*) {
    take(browser);
    return 0;
  };
  t.on_status_message = [](cef_display_handler_t*, cef_browser_t* browser, const cef_string_t*) { take(browser); };
  t.on_console_message = [](cef_display_handler_t* self, cef_browser_t* browser, cef_log_severity_t,
                            const cef_string_t* message, const cef_string_t*, int) {
    auto b = take(browser);
    if constexpr (Kind == DisplayKind::Page) {
      // The body's answer goes back to CEF, where a non-zero value keeps the message out of CEF's
      // own console output. The other kinds return 0 and leave their messages to CEF.
      return guarded("on_console_message",
                     [&] { return bodies::handle_console_message(payload<Data>(self), b.get(), message); });
    } else {
      (void)self, (void)message;
      return 0;
    }
  };
  t.on_auto_resize = [](cef_display_handler_t*, cef_browser_t* browser, const cef_size_t*) {
    take(browser);
    return 0;
  };
  t.on_loading_progress_change = [](cef_display_handler_t*, cef_browser_t* browser, double) { take(browser); };
  t.on_cursor_change = [](cef_display_handler_t*, cef_browser_t* browser, cef_cursor_handle_t, cef_cursor_type_t,
                          const cef_cursor_info_t*) {
    take(browser);
    // 0 leaves the cursor change to CEF, as nothing here handles it.
    return 0;
  };
  t.on_media_access_change = [](cef_display_handler_t*, cef_browser_t* browser, int, int) { take(browser); };
  t.on_contents_bounds_change = [](cef_display_handler_t*, cef_browser_t* browser, const cef_rect_t*) {
    take(browser);
    return 0;
  };
  t.get_root_window_screen_rect = [](cef_display_handler_t*, cef_browser_t* browser, cef_rect_t*) {
    take(browser);
    return 0;
  };
}

// ---------------------------------------------------------- life span

template <bool Aux>
void fill_life_span(cef_life_span_handler_t& t) {
  using Data = std::conditional_t<Aux, AuxData, ViewData>;
  // Both kinds refuse the new browser and turn the request into something the engine opens itself.
  // Aux views pass on just the target URL to be opened in a tab; page views also pass the frame,
  // the disposition, whether the user acted, and the window features, so that route_popup can
  // decide.
  t.on_before_popup = [](cef_life_span_handler_t* self, cef_browser_t* browser, cef_frame_t* frame, int,
                         const cef_string_t* target_url, const cef_string_t*, cef_window_open_disposition_t disposition,
                         int user_gesture, const cef_popup_features_t* features, cef_window_info_t*, cef_client_t**,
                         cef_browser_settings_t*, cef_dictionary_value_t**, int*) {
    // The out-parameters stay as CEF passed them.
    take(browser);
    auto f = take(frame);
    guarded("on_before_popup", [&] {
      if constexpr (Aux) {
        (void)disposition, (void)user_gesture, (void)features;
        bodies::open_aux_link_in_tab(payload<Data>(self), target_url);
      } else {
        std::optional<cef_popup_features_t> copy;
        // Copied so that the body does not depend on CEF's struct, with null features becoming an
        // empty optional.
        if (features) copy = *features;
        bodies::route_popup(payload<Data>(self), f.get(), target_url, disposition, user_gesture != 0, copy);
      }
    });
    return 1;  // CEF never opens a pop-up browser of its own
  };
  t.on_before_popup_aborted = [](cef_life_span_handler_t*, cef_browser_t* browser, int) { take(browser); };
  t.on_before_dev_tools_popup = [](cef_life_span_handler_t*, cef_browser_t* browser, cef_window_info_t*, cef_client_t**,
                                   cef_browser_settings_t*, cef_dictionary_value_t**, int*) { take(browser); };
  t.on_after_created = [](cef_life_span_handler_t* self, cef_browser_t* browser) {
    auto b = take(browser);
    // Both branches add one to live_browsers: a page does it here, an aux view does it inside
    // note_aux_created. on_before_close takes one off for either kind, so adding a count to only
    // one side would upset the balance.
    const auto& data = payload<Data>(self);
    if constexpr (Aux)
      guarded("on_after_created", [&] { bodies::note_aux_created(data, b.get()); });
    else
      data.shared->live_browsers.fetch_add(1);
  };
  t.do_close = [](cef_life_span_handler_t*, cef_browser_t* browser) {
    take(browser);
    // 0 lets CEF go on with its normal close, which later leads to on_before_close.
    return 0;
  };
  t.on_before_close = [](cef_life_span_handler_t* self, cef_browser_t* browser) {
    take(browser);
    const auto& data = payload<Data>(self);
    // This is the last call CEF makes about the browser, so the count drops here and not in
    // do_close, where the browser still exists.
    data.shared->live_browsers.fetch_sub(1);
    data.view->closed.store(true);
    // Requested after closed has been set, so the repaint it causes already finds the flag true.
    // Page views ask for no repaint here.
    if constexpr (Aux) data.shared->request_repaint();
  };
}

// ----------------------------------------------------------- download

void fill_download(cef_download_handler_t& t) {
  t.can_download = [](cef_download_handler_t*, cef_browser_t* browser, const cef_string_t*, const cef_string_t*) {
    take(browser);
    // Every download may start; what happens to it is settled in on_before_download.
    return 1;
  };
  t.on_before_download = [](cef_download_handler_t* self, cef_browser_t* browser, cef_download_item_t* item,
                            const cef_string_t* suggested, cef_before_download_callback_t* callback) {
    take(browser);
    // The item is kept for the body, which reads the download from it together with the suggested
    // name. It is released when the slot returns, so a body that needs it later must take a
    // reference of its own.
    auto i = take(item);
    take(callback);  // never continued: CEF writes nothing itself
    guarded("on_before_download", [&] { bodies::start_download_handoff(payload<ViewData>(self), i.get(), suggested); });
    // 1 tells CEF the download is dealt with here. With 0 CEF would apply its default handling, on
    // top of the hand-off that has just begun.
    return 1;
  };
  t.on_download_updated = [](cef_download_handler_t*, cef_browser_t* browser, cef_download_item_t* item,
                             cef_download_item_callback_t* callback) {
    // The engine does not follow CEF's progress reports, as CEF does not carry the download out.
    // The three references are still owed back on each update.
    take(browser);
    take(item);
    take(callback);
  };
}

// --------------------------------------------------------- permission

void fill_permission(cef_permission_handler_t& t) {
  t.on_request_media_access_permission = [](cef_permission_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                            const cef_string_t* origin, uint32_t requested,
                                            cef_media_access_callback_t* callback) {
    take(browser);
    take(frame);
    // The user may answer long after this slot has returned, while cb gives its reference back at
    // the end of the slot. The body therefore has to take its own reference to keep the callback.
    // A uint32_t mask says which kinds of access the page wants.
    auto cb = take(callback);
    guarded("on_request_media_access_permission",
            [&] { bodies::ask_media_access(payload<ViewData>(self), origin, requested, cb.get()); });
    // 1 promises CEF an answer through the callback, whatever the body decided. Each path in the
    // body thus has to answer it or pass it on to something that will.
    return 1;
  };
  t.on_show_permission_prompt = [](cef_permission_handler_t* self, cef_browser_t* browser, uint64_t prompt_id,
                                   const cef_string_t* origin, uint32_t requested,
                                   cef_permission_prompt_callback_t* callback) {
    take(browser);
    auto cb = take(callback);
    // prompt_id is what links this prompt to a later on_dismiss_permission_prompt, so it has to be
    // stored with the question.
    guarded("on_show_permission_prompt",
            [&] { bodies::ask_permission(payload<ViewData>(self), prompt_id, origin, requested, cb.get()); });
    return 1;
  };
  t.on_dismiss_permission_prompt = [](cef_permission_handler_t* self, cef_browser_t* browser, uint64_t prompt_id,
                                      cef_permission_request_result_t) {
    take(browser);
    // CEF has withdrawn the prompt, for instance after a navigation. Only the id is passed on; the
    // result CEF reports is ignored.
    guarded("on_dismiss_permission_prompt", [&] { bodies::dismiss_permission(payload<ViewData>(self), prompt_id); });
  };
}

// ------------------------------------------------------- page dialogs

void fill_jsdialog(cef_jsdialog_handler_t& t) {
  t.on_jsdialog = [](cef_jsdialog_handler_t* self, cef_browser_t* browser, const cef_string_t* origin,
                     cef_jsdialog_type_t type, const cef_string_t* message, const cef_string_t* default_text,
                     cef_jsdialog_callback_t* callback, int* suppress) {
    take(browser);
    auto cb = take(callback);
    // Leaves the dialog unsuppressed. CEF reads this value when the slot returns 0, so it is set
    // before the body gets to decide.
    if (suppress) *suppress = 0;
    // The numbers form one scale with the 3 used by on_before_unload_dialog: a confirm becomes 1,
    // a prompt 2, and the remaining type, an alert, 0. ask_page_dialog must know the same values.
    const uint8_t kind = type == JSDIALOGTYPE_CONFIRM ? 1 : type == JSDIALOGTYPE_PROMPT ? 2 : 0;
    // True from the body becomes 1, meaning the dialog is shown here and answered through the
    // callback. False becomes 0, which hands it back to CEF.
    return guarded("on_jsdialog",
                   [&] {
                     return bodies::ask_page_dialog(payload<ViewData>(self), kind, origin, message, default_text,
                                                    cb.get());
                   })
               ? 1
               : 0;
  };
  t.on_before_unload_dialog = [](cef_jsdialog_handler_t* self, cef_browser_t* browser, const cef_string_t* message, int,
                                 cef_jsdialog_callback_t* callback) {
    take(browser);
    auto cb = take(callback);
    return guarded(
               "on_before_unload_dialog",
               [&] { return bodies::ask_page_dialog(payload<ViewData>(self), 3, nullptr, message, nullptr, cb.get()); })
               ? 1
               : 0;
  };
  t.on_reset_dialog_state = [](cef_jsdialog_handler_t*, cef_browser_t* browser) { take(browser); };
  // CEF reports that a dialog is gone, which can also happen without an answer from the user, so
  // the body can clear away what ask_page_dialog put up.
  t.on_dialog_closed = [](cef_jsdialog_handler_t* self, cef_browser_t* browser) {
    take(browser);
    guarded("on_dialog_closed", [&] { bodies::page_dialog_closed(payload<ViewData>(self)); });
  };
}

// ------------------------------------------------------------ request

// A request's own handler: the page's, and the origin Chromium named as
// the request's initiator (empty when it named none).
struct RequestData {
  // A copy of the page's payload, not a reference to it. Its shared pointers keep the engine state
  // and the view alive for as long as CEF holds the request's handler, even when the tab's client
  // is already gone.
  ViewData view;
  std::string initiator;
};

// Declared ahead because the fill functions below call them, while their definitions need the
// address of fill functions that come later: a request handler creates a resource handler, and
// that one creates a cookie filter.
CefPtr<cef_resource_request_handler_t> new_resource_request_handler(RequestData data);
CefPtr<cef_cookie_access_filter_t> new_cookie_access_filter(const ViewData& data);

void fill_request(cef_request_handler_t& t) {
  t.on_before_browse = [](cef_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                          cef_request_t* request, int, int) {
    auto b = take(browser);
    auto f = take(frame);
    auto r = take(request);
    // All three objects stay held while the body decides. Its result goes straight to CEF, where a
    // non-zero value cancels the navigation and 0 lets it proceed.
    return guarded("on_before_browse",
                   [&] { return bodies::decide_navigation(payload<ViewData>(self), b.get(), f.get(), r.get()); });
  };
  t.on_open_urlfrom_tab = [](cef_request_handler_t*, cef_browser_t* browser, cef_frame_t* frame, const cef_string_t*,
                             cef_window_open_disposition_t, int) {
    take(browser);
    take(frame);
    return 0;
  };
  t.get_resource_request_handler = [](cef_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                      cef_request_t* request, int, int, const cef_string_t* request_initiator,
                                      int*) -> cef_resource_request_handler_t* {
    take(browser);
    take(frame);
    take(request);
    // Every request gets a handler of its own, since the initiator differs between requests. The
    // initiator is converted to a std::string here because CEF's string is not valid after the
    // call. CEF receives the only reference, so the handler ends with the request.
    return guarded("get_resource_request_handler", [&] {
      return new_resource_request_handler(RequestData{payload<ViewData>(self), cef_string_to_string(request_initiator)})
          .release();
    });
  };
  t.get_auth_credentials = [](cef_request_handler_t*, cef_browser_t* browser, const cef_string_t*, int is_proxy,
                              const cef_string_t* host, int port, const cef_string_t*, const cef_string_t*,
                              cef_auth_callback_t* callback) {
    take(browser);
    auto cb = take(callback);
    // The payload is not used: the answer depends on the proxy flag, host and port alone. The
    // origin URL, realm and scheme are not passed on. The result tells CEF whether the callback
    // will be answered or the login is given up.
    return guarded("get_auth_credentials",
                   [&] { return answer_proxy_login(is_proxy != 0, cef_string_to_string(host), port, cb.get()); });
  };
  t.on_certificate_error = [](cef_request_handler_t* self, cef_browser_t* browser, cef_errorcode_t,
                              const cef_string_t* url, cef_sslinfo_t* info, cef_callback_t* callback) {
    take(browser);
    // The info object has to stay held until the hash has been computed, as certificate_sha256
    // only borrows it. When the certificate cannot be read, the body receives an empty string in
    // place of the hash.
    auto held_info = take(info);
    auto cb = take(callback);
    return guarded("on_certificate_error", [&] {
      return bodies::accept_certificate_error(payload<ViewData>(self), url, certificate_sha256(held_info.get()),
                                              cb.get());
    });
  };
  t.on_select_client_certificate = [](cef_request_handler_t*, cef_browser_t* browser, int, const cef_string_t*, int,
                                      size_t count, cef_x509certificate_t* const* certificates,
                                      cef_select_client_certificate_callback_t* callback) {
    take(browser);
    take(callback);
    // Each array element carries its own reference, so releasing only the callback and the browser
    // would leak the certificates. With a count of 3 the loop gives back three. A null array skips
    // the loop whatever the count says.
    for (size_t i = 0; certificates && i < count; ++i) take(certificates[i]);
    return 0;  // CEF's default choice
  };
  t.on_render_view_ready = [](cef_request_handler_t*, cef_browser_t* browser) { take(browser); };
  t.on_render_process_unresponsive = [](cef_request_handler_t*, cef_browser_t* browser,
                                        cef_unresponsive_process_callback_t* callback) {
    take(browser);
    take(callback);
    // 0 leaves the hung renderer to CEF's default handling; the callback that could end it or wait
    // longer is released unused.
    return 0;
  };
  t.on_render_process_responsive = [](cef_request_handler_t*, cef_browser_t* browser) { take(browser); };
  t.on_render_process_terminated = [](cef_request_handler_t* self, cef_browser_t* browser,
                                      cef_termination_status_t status, int code, const cef_string_t* text) {
    take(browser);
    // The status, exit code and text are passed on as CEF gave them. The text is lent for this
    // call only.
    guarded("on_render_process_terminated",
            [&] { bodies::report_page_crash(payload<ViewData>(self), status, code, text); });
  };
  t.on_document_available_in_main_frame = [](cef_request_handler_t*, cef_browser_t* browser) { take(browser); };
}

// Runs on CEF's IO thread.
void fill_resource_request(cef_resource_request_handler_t& t) {
  t.get_cookie_access_filter = [](cef_resource_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                  cef_request_t* request) -> cef_cookie_access_filter_t* {
    take(browser);
    take(frame);
    take(request);
    // The payload here is RequestData, not ViewData, so the view has to be picked out of it. The
    // filter gets a copy and does not depend on this handler's lifetime.
    return guarded("get_cookie_access_filter",
                   [&] { return new_cookie_access_filter(payload<RequestData>(self).view).release(); });
  };
  t.on_before_resource_load = [](cef_resource_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                 cef_request_t* request, cef_callback_t* callback) {
    auto b = take(browser);
    auto f = take(frame);
    auto r = take(request);
    // The callback serves answers given later. Since it is released before the body runs, the body
    // must decide on the spot and return a final value, not one that asks CEF to wait.
    take(callback);
    return guarded("on_before_resource_load", [&] {
      const RequestData& data = payload<RequestData>(self);
      // The initiator was saved when the handler was created, as this slot's arguments do not
      // carry it. The browser, frame and request stay held until the decision is made.
      return bodies::filter_resource_request(data.view, b.get(), f.get(), r.get(), data.initiator);
    });
  };
  t.get_resource_handler = [](cef_resource_request_handler_t*, cef_browser_t* browser, cef_frame_t* frame,
                              cef_request_t* request) -> cef_resource_handler_t* {
    take(browser);
    take(frame);
    take(request);
    // Null lets the request load from its usual source, the network or the cache.
    return nullptr;
  };
  t.on_resource_redirect = [](cef_resource_request_handler_t*, cef_browser_t* browser, cef_frame_t* frame,
                              cef_request_t* request, cef_response_t* response, cef_string_t*) {
    take(browser);
    take(frame);
    take(request);
    take(response);
  };
  t.on_resource_response = [](cef_resource_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                              cef_request_t* request, cef_response_t* response) {
    take(browser);
    auto f = take(frame);
    auto r = take(request);
    auto s = take(response);
    guarded("on_resource_response",
            [&] { bodies::detect_pdf_response(payload<RequestData>(self).view, f.get(), r.get(), s.get()); });
    // 0 lets the response go on unchanged. The body only looks at it and cannot stop or restart
    // the load through this slot.
    return 0;
  };
  t.get_resource_response_filter = [](cef_resource_request_handler_t*, cef_browser_t* browser, cef_frame_t* frame,
                                      cef_request_t* request, cef_response_t* response) -> cef_response_filter_t* {
    take(browser);
    take(frame);
    take(request);
    take(response);
    // Null means the response body reaches the page unfiltered.
    return nullptr;
  };
  t.on_resource_load_complete = [](cef_resource_request_handler_t*, cef_browser_t* browser, cef_frame_t* frame,
                                   cef_request_t* request, cef_response_t* response, cef_urlrequest_status_t, int64_t) {
    take(browser);
    take(frame);
    take(request);
    take(response);
  };
  t.on_protocol_execution = [](cef_resource_request_handler_t*, cef_browser_t* browser, cef_frame_t* frame,
                               cef_request_t* request, int*) {
    // The last argument, which would allow an external program to be started, is left as CEF set
    // it.
    take(browser);
    take(frame);
    take(request);
  };
}

// Runs on CEF's IO thread; both questions get the same answer for a
// request, whatever the cookie.
void fill_cookie_filter(cef_cookie_access_filter_t& t) {
  t.can_send_cookie = [](cef_cookie_access_filter_t* self, cef_browser_t* browser, cef_frame_t* frame,
                         cef_request_t* request, const cef_cookie_t* cookie) {
    take(browser);
    take(frame);
    // The request alone is kept, because it is what cookie_allowed judges by, along with the
    // view's data. True becomes 1 and lets the cookie be sent.
    auto r = take(request);
    (void)from_cef_cookie(cookie);
    return guarded("can_send_cookie", [&] { return bodies::cookie_allowed(payload<ViewData>(self), r.get()) ? 1 : 0; });
  };
  t.can_save_cookie = [](cef_cookie_access_filter_t* self, cef_browser_t* browser, cef_frame_t* frame,
                         cef_request_t* request, cef_response_t* response, const cef_cookie_t* cookie) {
    take(browser);
    take(frame);
    auto r = take(request);
    take(response);
    (void)from_cef_cookie(cookie);
    // The same question as in can_send_cookie, so a request that may not send cookies cannot store
    // them either.
    return guarded("can_save_cookie", [&] { return bodies::cookie_allowed(payload<ViewData>(self), r.get()) ? 1 : 0; });
  };
}

// ------------------------------------------------------- context menu

void fill_context_menu(cef_context_menu_handler_t& t) {
  t.on_before_context_menu = [](cef_context_menu_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                cef_context_menu_params_t* params, cef_menu_model_t* model) {
    take(browser);
    auto f = take(frame);
    auto p = take(params);
    auto m = take(model);
    // Frame, parameters and menu model are lent to the body and released when the slot returns.
    // What the menu needs has to be read out of them here, before CEF goes on to run_context_menu.
    guarded("on_before_context_menu",
            [&] { bodies::collect_context_menu(payload<ViewData>(self), f.get(), p.get(), m.get()); });
  };
  t.run_context_menu = [](cef_context_menu_handler_t*, cef_browser_t* browser, cef_frame_t* frame,
                          cef_context_menu_params_t* params, cef_menu_model_t* model,
                          cef_run_context_menu_callback_t* callback) {
    take(browser);
    take(frame);
    take(params);
    take(model);
    take(callback);
    // 0 means no menu was shown from here and leaves the menu to CEF. The callback is released
    // without choosing a command.
    return 0;
  };
  t.on_context_menu_command = [](cef_context_menu_handler_t*, cef_browser_t* browser, cef_frame_t* frame,
                                 cef_context_menu_params_t* params, int, cef_event_flags_t) {
    take(browser);
    take(frame);
    take(params);
    return 0;
  };
  t.on_context_menu_dismissed = [](cef_context_menu_handler_t*, cef_browser_t* browser, cef_frame_t* frame) {
    take(browser);
    take(frame);
  };
  t.run_quick_menu = [](cef_context_menu_handler_t*, cef_browser_t* browser, cef_frame_t* frame, const cef_point_t*,
                        const cef_size_t*, cef_quick_menu_edit_state_flags_t, cef_run_quick_menu_callback_t* callback) {
    take(browser);
    take(frame);
    take(callback);
    return 0;
  };
  t.on_quick_menu_command = [](cef_context_menu_handler_t*, cef_browser_t* browser, cef_frame_t* frame, int,
                               cef_event_flags_t) {
    take(browser);
    take(frame);
    return 0;
  };
  t.on_quick_menu_dismissed = [](cef_context_menu_handler_t*, cef_browser_t* browser, cef_frame_t* frame) {
    take(browser);
    take(frame);
  };
}

// -------------------------------------------------- one-method objects

void fill_favicon(cef_download_image_callback_t& t) {
  t.on_download_image_finished = [](cef_download_image_callback_t* self, const cef_string_t*, int, cef_image_t* image) {
    // The image is held until the body has finished with it. The URL and the HTTP status are
    // ignored, so the body has only the image to judge whether the download worked.
    auto i = take(image);
    const auto& data = payload<FaviconData>(self);
    guarded("on_download_image_finished", [&] { bodies::deliver_favicon(data.shared, data.tab, i.get()); });
  };
}

void fill_cookie_visitor(cef_cookie_visitor_t& t) {
  // Called once for each cookie, with count as the index from 0 and total as the number found: for
  // three cookies, count runs 0, 1, 2 with total 3. With no cookies it is not called, and the end
  // of the visit is told by the payload's destructor.
  t.visit = [](cef_cookie_visitor_t* self, const cef_cookie_t* cookie, int count, int total, int* delete_cookie) {
    const auto& data = payload<CookieVisitorData>(self);
    // The value CEF passed in is remembered and written back after the body has run, so the visit
    // leaves the delete decision as it was. A null pointer is skipped both times.
    int keep = delete_cookie ? *delete_cookie : 0;
    OwnedCookie copy = from_cef_cookie(cookie);
    int answer =
        guarded("visit", [&] { return bodies::collect_download_cookie(data.shared, data.key, copy, count, total); });
    if (delete_cookie) *delete_cookie = keep;  // nothing is deleted
    // A non-zero answer asks for the next cookie and 0 ends the visit early. In both cases CEF
    // lets go of the visitor afterwards, which ends the wait.
    return answer;
  };
}

void fill_pdf(cef_pdf_print_callback_t& t) {
  t.on_pdf_print_finished = [](cef_pdf_print_callback_t* self, const cef_string_t*, int ok) {
    const auto& data = payload<PdfData>(self);
    // The path the print was started with, whatever CEF reports.
    if (data.shared) push_engine_event(*data.shared, PdfSaved{data.path, ok != 0});
  };
}

CefPtr<cef_resource_request_handler_t> new_resource_request_handler(RequestData data) {
  // The data is moved, so the view's shared pointers and the initiator string pass into the
  // handler without another copy.
  return make_handler<cef_resource_request_handler_t>(std::move(data), &fill_resource_request);
}

CefPtr<cef_cookie_access_filter_t> new_cookie_access_filter(const ViewData& data) {
  return make_handler<cef_cookie_access_filter_t>(data, &fill_cookie_filter);
}

}  // namespace

namespace bodies {

// Does for aux views what the page branch of on_after_created does directly, and also hands the
// new browser to whoever waits on the created cell. Without a cell, the browser is still counted
// and a repaint still requested.
void note_aux_created(const AuxData& data, cef_browser_t* browser) {
  data.shared->live_browsers.fetch_add(1);
  if (data.created) {
    CreatedCell& cell = *data.created;
    // Guards the cell against being entered twice. The assignment below may release an older
    // browser, and such a release can run other code; if that code came back here, the cell would
    // be changed halfway through.
    if (cell.in_use) fail_invariant("created cell used while in use");
    cell.in_use = true;
    cell.browser = CefPtr<cef_browser_t>::share(browser);  // a browser held before is released
    // Set only after the browser is stored, so code that finds ready true also finds a browser in
    // the cell.
    cell.ready = true;
    cell.in_use = false;
  }
  // Comes last, so that the repaint it triggers already sees the filled cell.
  data.shared->request_repaint();
}

}  // namespace bodies

std::chrono::nanoseconds pump_work_delay(int64_t delay_ms) {
  // A negative delay becomes 0, meaning at once, and a long one is cut to a second, so the pump
  // may run earlier than CEF asked but not much later than a second. For example, -5 gives 0, 16
  // gives 16,000,000 ns, and 5000 gives 1 s and 0 ns. Clamping first also keeps the multiplication
  // far from overflow.
  int64_t d = std::clamp<int64_t>(delay_ms, 0, 1000);
  return std::chrono::seconds(d / 1000) + std::chrono::nanoseconds((d % 1000) * 1'000'000);
}

// The app keeps its EngineAppData for later, because CEF asks it for the command-line switches and
// the process handler only after this function has returned.
CefPtr<cef_app_t> new_engine_app(EngineAppData data) { return make_handler<cef_app_t>(std::move(data), &fill_app); }

CefPtr<cef_browser_process_handler_t> new_engine_process_handler(const EngineAppData& data) {
  // Only the shared state is copied out of the app's data, so the process handler does not depend
  // on the app object staying alive.
  return make_handler<cef_browser_process_handler_t>(SharedOnly{data.shared}, &fill_process_handler);
}

CefPtr<cef_client_t> new_page_client(std::shared_ptr<EngineShared> shared, std::shared_ptr<PageView> view) {
  // Each handler below gets its own copy of these two pointers. CEF may keep a handler longer than
  // the client, and the view and engine state then stay alive with it.
  ViewData data{std::move(shared), std::move(view)};
  ClientData handlers;
  handlers.render = make_handler<cef_render_handler_t>(data, &fill_render);
  handlers.load = make_handler<cef_load_handler_t>(data, &fill_page_load);
  handlers.display = make_handler<cef_display_handler_t>(data, &fill_display<DisplayKind::Page>);
  handlers.life_span = make_handler<cef_life_span_handler_t>(data, &fill_life_span<false>);
  handlers.permission = make_handler<cef_permission_handler_t>(data, &fill_permission);
  handlers.jsdialog = make_handler<cef_jsdialog_handler_t>(data, &fill_jsdialog);
  handlers.request = make_handler<cef_request_handler_t>(data, &fill_request);
  handlers.context_menu = make_handler<cef_context_menu_handler_t>(data, &fill_context_menu);
  handlers.download = make_handler<cef_download_handler_t>(data, &fill_download);
  // The client takes over the handler references and hands out more of them through give. Once CEF
  // drops the client, its share of each handler is released with the payload.
  return make_handler<cef_client_t>(std::move(handlers), &fill_client);
}

namespace {

// DevTools views and the extension popup differ only in their load and
// display handlers.
CefPtr<cef_client_t> new_aux_client(const std::shared_ptr<EngineShared>& shared, const std::shared_ptr<PageView>& view,
                                    std::shared_ptr<CreatedCell> created, CefPtr<cef_load_handler_t> load,
                                    CefPtr<cef_display_handler_t> display) {
  // Permission, dialog, request, context menu and download handlers stay null for aux views, so
  // CEF's defaults apply there: these views get no request filtering, cookie filter or download
  // hand-off from here.
  ClientData handlers;
  handlers.render = make_handler<cef_render_handler_t>(ViewData{shared, view}, &fill_render);
  // The life-span handler takes AuxData instead of ViewData because it also needs the created
  // cell. fill_life_span<true> reads the payload as AuxData, so the two must change together.
  handlers.life_span =
      make_handler<cef_life_span_handler_t>(AuxData{shared, view, std::move(created)}, &fill_life_span<true>);
  handlers.load = std::move(load);
  handlers.display = std::move(display);
  return make_handler<cef_client_t>(std::move(handlers), &fill_client);
}

}  // namespace

CefPtr<cef_client_t> new_devtools_client(std::shared_ptr<EngineShared> shared, std::shared_ptr<PageView> view,
                                         std::shared_ptr<CreatedCell> created) {
  // The load handler needs no state beyond its script, while the display handler gets ViewData
  // because the docking report belongs to one view.
  return new_aux_client(
      shared, view, std::move(created),
      make_handler<cef_load_handler_t>(Empty{}, &fill_aux_load<&bodies::devtools_styling_script>),
      make_handler<cef_display_handler_t>(ViewData{shared, view}, &fill_display<DisplayKind::DevTools>));
}

CefPtr<cef_client_t> new_popup_client(std::shared_ptr<EngineShared> shared, std::shared_ptr<PageView> view,
                                      std::shared_ptr<CreatedCell> created) {
  // The display handler gets SharedOnly, the type fill_display expects for Popup. The view is used
  // by the render and life-span handlers alone.
  return new_aux_client(shared, view, std::move(created),
                        make_handler<cef_load_handler_t>(Empty{}, &fill_aux_load<&bodies::popup_sizing_script>),
                        make_handler<cef_display_handler_t>(SharedOnly{shared}, &fill_display<DisplayKind::Popup>));
}

CefPtr<cef_download_image_callback_t> new_favicon_image_callback(std::shared_ptr<EngineShared> shared, uint64_t tab) {
  // The tab is kept as a number and not as a pointer to the view, so a download that finishes late
  // does not keep a closed tab's view alive.
  return make_handler<cef_download_image_callback_t>(FaviconData{std::move(shared), tab}, &fill_favicon);
}

CefPtr<cef_cookie_visitor_t> new_download_cookie_visitor(std::shared_ptr<EngineShared> shared, uint64_t key) {
  // The key names the waiting download. If the visitor is dropped before a visit begins,
  // destroying its payload still ends the wait for that key.
  return make_handler<cef_cookie_visitor_t>(CookieVisitorData{std::move(shared), key}, &fill_cookie_visitor);
}

CefPtr<cef_pdf_print_callback_t> new_pdf_print_callback(std::string path, std::shared_ptr<EngineShared> shared) {
  return make_handler<cef_pdf_print_callback_t>(PdfData{std::move(path), std::move(shared)}, &fill_pdf);
}

// A value above zero after CEF has let go of everything means that some handler reference was not
// given back. While other threads create or release handlers, the number is only a snapshot.
int64_t live_handler_objects() { return g_live_handlers.load(); }

}  // namespace kelvarin::engine
