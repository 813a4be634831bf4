/*
 * Drives the CEF callback tables that the engine hands to the browser, against a fake backend that
 * counts objects and references. One group checks the tables themselves: filled slots, correct
 * reference counts, and release of each object passed in. The other plays browser reports through
 * the backend and checks the answers, the queued events and the repaint requests. Reports are
 * often delivered only by pump(), so tests pump before they look at results. Leak checks compare
 * live counts with a baseline taken earlier in the same test, which therefore has to be read once
 * earlier work has settled.
 */
#include "kelvarin/engine/handlers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixture.h"
#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/engine/permission_callbacks.h"

namespace kelvarin::engine {
namespace {

using test::Page;
using test::RunningEngine;
using test::TestBackend;
using namespace std::chrono_literals;

// Every slot after the reference header must be filled.
template <class S>
void expect_every_slot(S* table, const char* name) {
  ASSERT_NE(table, nullptr) << name;
  // The C API carries each structure's size in its header, so a table must state the size of its
  // own full type and not that of the base.
  EXPECT_EQ(table->base.size, sizeof(S)) << name;
  EXPECT_NE(table->base.add_ref, nullptr) << name;
  EXPECT_NE(table->base.release, nullptr) << name;
  EXPECT_NE(table->base.has_one_ref, nullptr) << name;
  EXPECT_NE(table->base.has_at_least_one_ref, nullptr) << name;
  // The rest of the table is read as an array of pointers. If its size were not a multiple of the
  // pointer size, the slot count would be rounded down and the tail left unchecked.
  static_assert((sizeof(S) - sizeof(cef_base_ref_counted_t)) % sizeof(void*) == 0);
  size_t slots = (sizeof(S) - sizeof(cef_base_ref_counted_t)) / sizeof(void*);
  const auto* bytes = reinterpret_cast<const unsigned char*>(table) + sizeof(cef_base_ref_counted_t);
  for (size_t i = 0; i < slots; ++i) {
    void* slot = nullptr;
    // Copying the bytes avoids reading function pointers of many different types through a void*
    // lvalue.
    std::memcpy(&slot, bytes + i * sizeof(void*), sizeof(void*));
    EXPECT_NE(slot, nullptr) << name << " slot " << i;
  }
}

// Takes over the reference that a getter returned without adding another, so leaving the scope
// gives back exactly that one.
template <class T>
CefPtr<T> adopt(T* object) {
  return CefPtr<T>::adopt(object);
}

TEST(HandlerTables, EveryKindFillsEverySlot) {
  // Read outside the inner block, so that every pointer made there has been released by the time
  // the count is compared.
  int64_t before = live_handler_objects();
  {
    auto shared = std::make_shared<EngineShared>();
    auto view = std::make_shared<PageView>(5);
    auto cell = std::make_shared<CreatedCell>();
    auto app = new_engine_app(EngineAppData{{"/ext/a"}, shared, 9222});
    expect_every_slot(app.get(), "app");
    auto process = adopt(app->get_browser_process_handler(app.get()));
    expect_every_slot(process.get(), "browser process handler");

    auto page = new_page_client(shared, view);
    expect_every_slot(page.get(), "page client");
    auto render = adopt(page->get_render_handler(page.get()));
    expect_every_slot(render.get(), "render handler");
    auto load = adopt(page->get_load_handler(page.get()));
    expect_every_slot(load.get(), "page load handler");
    auto display = adopt(page->get_display_handler(page.get()));
    expect_every_slot(display.get(), "page display handler");
    auto life = adopt(page->get_life_span_handler(page.get()));
    expect_every_slot(life.get(), "page life-span handler");
    auto permission = adopt(page->get_permission_handler(page.get()));
    expect_every_slot(permission.get(), "permission handler");
    auto download = adopt(page->get_download_handler(page.get()));
    expect_every_slot(download.get(), "download handler");
    auto menu = adopt(page->get_context_menu_handler(page.get()));
    expect_every_slot(menu.get(), "context-menu handler");
    auto request = adopt(page->get_request_handler(page.get()));
    expect_every_slot(request.get(), "request handler");
    // Null browser, frame and request are enough here, since only the shape of the returned table
    // is looked at.
    auto resource =
        adopt(request->get_resource_request_handler(request.get(), nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr));
    expect_every_slot(resource.get(), "resource-request handler");
    auto cookies = adopt(resource->get_cookie_access_filter(resource.get(), nullptr, nullptr, nullptr));
    expect_every_slot(cookies.get(), "cookie access filter");

    CefPtr<cef_client_t> aux_clients[] = {new_devtools_client(shared, view, cell),
                                          new_popup_client(shared, view, cell)};
    for (auto& client : aux_clients) {
      expect_every_slot(client.get(), "aux client");
      // The adopted temporary lives until the end of the full statement, so the table still exists
      // while its slots are read.
      expect_every_slot(adopt(client->get_render_handler(client.get())).get(), "aux render handler");
      expect_every_slot(adopt(client->get_load_handler(client.get())).get(), "aux load handler");
      expect_every_slot(adopt(client->get_display_handler(client.get())).get(), "aux display handler");
      expect_every_slot(adopt(client->get_life_span_handler(client.get())).get(), "aux life-span handler");
      // Kinds an auxiliary browser leaves to CEF.
      EXPECT_EQ(client->get_request_handler(client.get()), nullptr);
      EXPECT_EQ(client->get_download_handler(client.get()), nullptr);
      EXPECT_EQ(client->get_permission_handler(client.get()), nullptr);
      EXPECT_EQ(client->get_context_menu_handler(client.get()), nullptr);
    }
    expect_every_slot(new_favicon_image_callback(shared, 5).get(), "favicon callback");
    expect_every_slot(new_download_cookie_visitor(shared, 1).get(), "cookie visitor");
    expect_every_slot(new_pdf_print_callback("/tmp/x.pdf", shared).get(), "pdf callback");
  }
  EXPECT_EQ(live_handler_objects(), before);
}

TEST(HandlerTables, ReferenceCountsFollowTheRules) {
  int64_t before = live_handler_objects();
  auto shared = std::make_shared<EngineShared>();
  auto app = new_engine_app(EngineAppData{{}, shared, 0});
  cef_base_ref_counted_t* base = &app->base;
  // A new object starts with one reference, the one its creator holds.
  EXPECT_EQ(base->has_one_ref(base), 1);
  base->add_ref(base);
  EXPECT_EQ(base->has_one_ref(base), 0);
  EXPECT_EQ(base->has_at_least_one_ref(base), 1);
  EXPECT_EQ(base->release(base), 0);  // not the last one
  EXPECT_EQ(base->has_one_ref(base), 1);

  // Each call builds a new process handler with a count of its own.
  auto first = adopt(app->get_browser_process_handler(app.get()));
  auto second = adopt(app->get_browser_process_handler(app.get()));
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->base.has_one_ref(&first->base), 1);
  // A result of 1 means that this was the last reference and the object is gone.
  EXPECT_EQ(second->base.release(&second->base), 1);
  // Gives up the pointer without another release; letting the CefPtr do its usual work would
  // release a destroyed object.
  second.release();
  EXPECT_EQ(first->base.has_one_ref(&first->base), 1);

  // A handler CEF still holds outlives its client; the client releases the
  // others once each.
  auto view = std::make_shared<PageView>(3);
  // The view is now shared by the client's handlers as well, which the use counts below make
  // visible.
  auto client = new_page_client(shared, view);
  EXPECT_EQ(live_handler_objects(), before + 2 + 10);  // app, process handler, client and its nine
  auto load = adopt(client->get_load_handler(client.get()));
  EXPECT_EQ(load->base.has_one_ref(&load->base), 0);  // the client's and ours
  client.reset();
  EXPECT_EQ(load->base.has_one_ref(&load->base), 1);
  // Of the twelve objects, the client and eight of its handlers are gone. The app, the first
  // process handler and the load handler still held here remain.
  EXPECT_EQ(live_handler_objects(), before + 3);
  EXPECT_EQ(view.use_count(), 2);  // the load handler's share
  load.reset();
  EXPECT_EQ(view.use_count(), 1);
  first.reset();
  app.reset();
  EXPECT_EQ(live_handler_objects(), before);
  EXPECT_EQ(shared.use_count(), 1);
}

// Calls every slot of every table with fresh engine objects; afterwards no
// object that was passed in may be left alive.
TEST(HandlerTables, EverySlotReleasesWhatItIsGiven) {
  RunningEngine engine;
  ASSERT_TRUE(engine.started);
  Page page = engine.open_page(4);
  // Work left over from opening the page must finish first, or the baselines below would include
  // objects that go away later.
  engine.backend.pump();
  auto& b = engine.backend;
  const int64_t objects = TestBackend::live_objects();
  const int64_t handlers = live_handler_objects();
  const int64_t browser_refs = b.browser_references(page.id);
  {
    // These helpers make a new reference or object on each call. An object argument passes to the
    // slot that receives it, so a slot that forgets to release one shows up in the counts at the
    // end.
    auto B = [&] { return b.browser_ref(page.id); };
    auto F = [&](bool main = true) { return b.make_frame(page.id, main, "https://example.test/"); };
    cef::testing::RequestSpec script;
    script.url = "https://example.test/a.js";
    script.type = RT_SCRIPT;
    auto R = [&] { return b.make_request(script); };
    auto S = [&] { return b.make_response("text/html"); };
    std::u16string text16 = u"https://example.test/";
    // The null destructor marks the text as borrowed: no one frees it through s, and text16 has to
    // outlive each use.
    cef_string_t s{text16.data(), text16.size(), nullptr};
    cef_string_t mutable_s{};
    cef_rect_t rect{1, 2, 3, 4};
    cef_size_t size{10, 10};
    cef_point_t point{1, 1};
    cef_range_t range{0, 1};
    cef_screen_info_t screen{};
    screen.size = sizeof(screen);
    uint8_t pixels[4] = {1, 2, 3, 4};
    cef_accelerated_paint_info_t accel{};
    cef_touch_handle_state_t touch{};
    cef_cookie_t cookie{};
    cookie.size = sizeof(cookie);
    cookie.name = s;
    cef_popup_features_t features{};
    int x = 0, y = 0;

    auto view = std::make_shared<PageView>(4);  // separate, so closing it leaves the page alone
    auto cell = std::make_shared<CreatedCell>();

    auto app = new_engine_app(EngineAppData{{}, engine.shared, 0});
    // The new command line is passed on with its only reference, so the slot must release it; the
    // same holds for the process handler calls below.
    app->on_before_command_line_processing(app.get(), &s, cef_command_line_create());
    app->on_register_custom_schemes(app.get(), nullptr);
    EXPECT_EQ(app->get_resource_bundle_handler(app.get()), nullptr);
    EXPECT_EQ(app->get_render_process_handler(app.get()), nullptr);
    auto ph = adopt(app->get_browser_process_handler(app.get()));
    ph->on_register_custom_preferences(ph.get(), CEF_PREFERENCES_TYPE_GLOBAL, nullptr);
    ph->on_before_child_process_launch(ph.get(), cef_command_line_create());
    EXPECT_EQ(ph->on_already_running_app_relaunch(ph.get(), cef_command_line_create(), &s), 0);
    ph->on_schedule_message_pump_work(ph.get(), 5);
    EXPECT_EQ(ph->get_default_client(ph.get()), nullptr);
    EXPECT_EQ(ph->get_default_request_context_handler(ph.get()), nullptr);

    auto client = new_page_client(engine.shared, view);
    // Zero says that the message was not handled, but the browser, frame and message must be
    // released all the same.
    EXPECT_EQ(client->on_process_message_received(client.get(), B(), F(), PID_RENDERER, b.make_process_message()), 0);
    // The casts bring nine different pointer types into one list. A null handler leaves that area
    // to CEF's default behaviour.
    for (auto* null_getter :
         {(void*)client->get_audio_handler(client.get()), (void*)client->get_command_handler(client.get()),
          (void*)client->get_dialog_handler(client.get()), (void*)client->get_drag_handler(client.get()),
          (void*)client->get_find_handler(client.get()), (void*)client->get_focus_handler(client.get()),
          (void*)client->get_frame_handler(client.get()), (void*)client->get_keyboard_handler(client.get()),
          (void*)client->get_print_handler(client.get())})
      EXPECT_EQ(null_getter, nullptr);

    // The walks borrow the handler and never release it; the caller's adopted pointer keeps it
    // alive. They are lambdas so that the page client and both auxiliary clients go through the
    // same calls.
    auto walk_render = [&](cef_render_handler_t* r) {
      EXPECT_EQ(r->get_accessibility_handler(r), nullptr);
      EXPECT_EQ(r->get_root_screen_rect(r, B(), &rect), 0);
      r->get_view_rect(r, B(), &rect);
      EXPECT_EQ(r->get_screen_point(r, B(), 1, 2, &x, &y), 0);
      r->get_screen_info(r, B(), &screen);
      r->on_popup_show(r, B(), 1);
      r->on_popup_size(r, B(), &rect);
      // A frame of one by one pixel needs four bytes, which is just what pixels holds.
      r->on_paint(r, B(), PET_VIEW, 1, &rect, pixels, 1, 1);
      r->on_accelerated_paint(r, B(), PET_VIEW, 0, nullptr, &accel);
      r->get_touch_handle_size(r, B(), CEF_HORIZONTAL_ALIGNMENT_LEFT, &size);
      r->on_touch_handle_state_changed(r, B(), &touch);
      // Zero refuses the drag, yet the drag data was still handed over and has to be released.
      EXPECT_EQ(r->start_dragging(r, B(), b.make_drag_data(), DRAG_OPERATION_EVERY, 0, 0), 0);
      r->update_drag_cursor(r, B(), DRAG_OPERATION_NONE);
      r->on_scroll_offset_changed(r, B(), 0, 0);
      r->on_ime_composition_range_changed(r, B(), &range, 0, nullptr);
      r->on_text_selection_changed(r, B(), &s, &range);
      r->on_virtual_keyboard_requested(r, B(), CEF_TEXT_INPUT_MODE_TEXT);
    };
    auto walk_load = [&](cef_load_handler_t* l) {
      l->on_loading_state_change(l, B(), 1, 0, 0);
      // Main frame and subframe take different paths, since only the main frame is reported, and
      // both paths must release the frame.
      l->on_load_start(l, B(), F(true), TT_LINK);
      l->on_load_start(l, B(), F(false), TT_LINK);
      l->on_load_end(l, B(), F(), 200);
      l->on_load_error(l, B(), F(), ERR_FAILED, &s, &s);
    };
    auto walk_display = [&](cef_display_handler_t* d) {
      d->on_address_change(d, B(), F(), &s);
      d->on_title_change(d, B(), &s);
      cef_string_list_t list = cef_string_list_alloc();
      cef_string_list_append(list, &s);
      d->on_favicon_urlchange(d, B(), list);
      EXPECT_EQ(cef_string_list_size(list), 1u);  // CEF's list is left alone
      cef_string_list_free(list);
      d->on_fullscreen_mode_change(d, B(), 1);
      EXPECT_EQ(d->on_tooltip(d, B(), &mutable_s), 0);
      d->on_status_message(d, B(), &s);
      d->on_console_message(d, B(), LOGSEVERITY_INFO, &s, &s, 1);
      EXPECT_EQ(d->on_auto_resize(d, B(), &size), 0);
      d->on_loading_progress_change(d, B(), 0.5);
      EXPECT_EQ(d->on_cursor_change(d, B(), nullptr, 0, nullptr), 0);
      d->on_media_access_change(d, B(), 0, 0);
      EXPECT_EQ(d->on_contents_bounds_change(d, B(), &rect), 0);
      EXPECT_EQ(d->get_root_window_screen_rect(d, B(), &rect), 0);
    };
    auto walk_life_span = [&](cef_life_span_handler_t* ls) {
      cef_window_info_t wi{};
      cef_browser_settings_t bs{};
      // A plain pointer that adds no reference. A handler that replaced or released it would upset
      // the count of the client still in use.
      cef_client_t* out_client = client.get();
      cef_dictionary_value_t* extra = nullptr;
      int no_js = 0, use_default = 1;
      // The answer 1 cancels the popup, so no browser is created and none of the output settings
      // should change.
      EXPECT_EQ(ls->on_before_popup(ls, B(), F(), 1, &s, &s, CEF_WOD_NEW_POPUP, 1, &features, &wi, &out_client, &bs,
                                    &extra, &no_js),
                1);
      EXPECT_EQ(out_client, client.get());  // out-parameters untouched
      ls->on_before_popup_aborted(ls, B(), 1);
      ls->on_before_dev_tools_popup(ls, B(), &wi, &out_client, &bs, &extra, &use_default);
      EXPECT_EQ(use_default, 1);
      // Creation and close come as a pair, because the first raises the live browser count and the
      // second lowers it. Leaving one out would break the final check on live_browsers.
      ls->on_after_created(ls, B());
      // Zero lets CEF go on with its normal close.
      EXPECT_EQ(ls->do_close(ls, B()), 0);
      ls->on_before_close(ls, B());
    };

    walk_render(adopt(client->get_render_handler(client.get())).get());
    walk_load(adopt(client->get_load_handler(client.get())).get());
    walk_display(adopt(client->get_display_handler(client.get())).get());
    walk_life_span(adopt(client->get_life_span_handler(client.get())).get());

    auto dh = adopt(client->get_download_handler(client.get()));
    EXPECT_EQ(dh->can_download(dh.get(), B(), &s, &s), 1);
    // The answer 1 says that the client deals with the download itself; the item and the callback
    // are released without the slot's caller doing so.
    EXPECT_EQ(dh->on_before_download(dh.get(), B(), b.make_download_item("https://example.test/f.zip", "f.zip"), &s,
                                     b.make_before_download_callback()),
              1);
    dh->on_download_updated(dh.get(), B(), b.make_download_item("https://example.test/f.zip"),
                            b.make_download_item_callback());

    auto p = adopt(client->get_permission_handler(client.get()));
    // The answer 1 promises a later reply, so this callback stays alive until the permission event
    // is answered at the end of the test.
    EXPECT_EQ(p->on_request_media_access_permission(p.get(), B(), F(), &s, 1, b.make_media_access_callback()), 1);
    EXPECT_EQ(p->on_show_permission_prompt(p.get(), B(), 7, &s, 0x10, b.make_permission_prompt_callback(7)), 1);
    // Uses the same prompt id, 7, as the request above, so the kept callback is dropped here and
    // needs no reply later.
    p->on_dismiss_permission_prompt(p.get(), B(), 7, CEF_PERMISSION_RESULT_DISMISS);

    auto rq = adopt(client->get_request_handler(client.get()));
    EXPECT_EQ(rq->on_before_browse(rq.get(), B(), F(), R(), 1, 0), 0);
    EXPECT_EQ(rq->on_open_urlfrom_tab(rq.get(), B(), F(), &s, CEF_WOD_NEW_FOREGROUND_TAB, 1), 0);
    int disable_default = 0;
    // The handler returned here serves the resource calls further down, so it is held until the
    // end of the block.
    auto rh = adopt(rq->get_resource_request_handler(rq.get(), B(), F(), R(), 1, 0, &s, &disable_default));
    // Zero gives no credentials, and the unused callback must still be released.
    EXPECT_EQ(rq->get_auth_credentials(rq.get(), B(), &s, 0, &s, 80, &s, &s, b.make_auth_callback()), 0);
    EXPECT_EQ(
        rq->on_certificate_error(rq.get(), B(), ERR_CERT_AUTHORITY_INVALID, &s, b.make_sslinfo(4), b.make_callback()),
        0);
    // The array itself is borrowed but each certificate in it is a reference of its own. The slot
    // has to release both, and the count of 2 passed below must match the array.
    cef_x509certificate_t* certs[] = {b.make_certificate({}), b.make_certificate({})};
    EXPECT_EQ(rq->on_select_client_certificate(rq.get(), B(), 0, &s, 443, 2, certs,
                                               b.make_select_client_certificate_callback()),
              0);
    rq->on_render_view_ready(rq.get(), B());
    EXPECT_EQ(rq->on_render_process_unresponsive(rq.get(), B(), b.make_unresponsive_process_callback()), 0);
    rq->on_render_process_responsive(rq.get(), B());
    rq->on_render_process_terminated(rq.get(), B(), TS_PROCESS_CRASHED, 1, &s);
    rq->on_document_available_in_main_frame(rq.get(), B());

    auto cf = adopt(rh->get_cookie_access_filter(rh.get(), B(), F(), R()));
    // The request goes ahead at once, so the callback for a delayed answer is not needed and must
    // not be kept.
    EXPECT_EQ(rh->on_before_resource_load(rh.get(), B(), F(), R(), b.make_callback()), RV_CONTINUE);
    EXPECT_EQ(rh->get_resource_handler(rh.get(), B(), F(), R()), nullptr);
    rh->on_resource_redirect(rh.get(), B(), F(), R(), S(), &mutable_s);
    EXPECT_EQ(rh->on_resource_response(rh.get(), B(), F(), R(), S()), 0);
    EXPECT_EQ(rh->get_resource_response_filter(rh.get(), B(), F(), R(), S()), nullptr);
    rh->on_resource_load_complete(rh.get(), B(), F(), R(), S(), UR_SUCCESS, 10);
    int allow = 0;
    rh->on_protocol_execution(rh.get(), B(), F(), R(), &allow);
    // The answers are ignored because only ownership matters in this walk; the request test
    // further down compares sending with saving.
    cf->can_send_cookie(cf.get(), B(), F(), R(), &cookie);
    cf->can_save_cookie(cf.get(), B(), F(), R(), S(), &cookie);

    auto cm = adopt(client->get_context_menu_handler(client.get()));
    cm->on_before_context_menu(cm.get(), B(), F(), b.make_context_menu_params({}), b.make_menu_model(3));
    // Zero leaves the menu to CEF, so the callback that would report a choice is released unused.
    EXPECT_EQ(cm->run_context_menu(cm.get(), B(), F(), b.make_context_menu_params({}), b.make_menu_model(3),
                                   b.make_run_context_menu_callback()),
              0);
    EXPECT_EQ(cm->on_context_menu_command(cm.get(), B(), F(), b.make_context_menu_params({}), 1, EVENTFLAG_NONE), 0);
    cm->on_context_menu_dismissed(cm.get(), B(), F());
    EXPECT_EQ(cm->run_quick_menu(cm.get(), B(), F(), &point, &size, QM_EDITFLAG_NONE, b.make_run_quick_menu_callback()),
              0);
    EXPECT_EQ(cm->on_quick_menu_command(cm.get(), B(), F(), 1, EVENTFLAG_NONE), 0);
    cm->on_quick_menu_dismissed(cm.get(), B(), F());

    CefPtr<cef_client_t> aux_clients[] = {new_devtools_client(engine.shared, view, cell),
                                          new_popup_client(engine.shared, view, cell)};
    // Both clients share one view and one cell, and go through the same walks as the page client.
    for (auto& aux : aux_clients) {
      walk_render(adopt(aux->get_render_handler(aux.get())).get());
      walk_load(adopt(aux->get_load_handler(aux.get())).get());
      walk_display(adopt(aux->get_display_handler(aux.get())).get());
      walk_life_span(adopt(aux->get_life_span_handler(aux.get())).get());
    }
    // Both auxiliary clients were given this cell, so whichever browser it holds, one reset has to
    // bring the reference count back into balance.
    EXPECT_TRUE(cell->ready);
    cell->browser.reset();  // the reference on_after_created stored

    auto fc = new_favicon_image_callback(engine.shared, 4);
    // A picture of one by one pixel; the slot owns it and must release it after use.
    fc->on_download_image_finished(fc.get(), &s, 200, b.make_image(cef::testing::ImageSpec{1, 1, {1, 2, 3, 4}}));
    auto cv = new_download_cookie_visitor(engine.shared, 1);
    int del = 0;
    // The answer 1 asks for the next cookie, and del staying 0 means that visiting does not delete
    // the cookie.
    EXPECT_EQ(cv->visit(cv.get(), &cookie, 0, 1, &del), 1);
    EXPECT_EQ(del, 0);
    auto pc = new_pdf_print_callback("/tmp/out.pdf", engine.shared);
    pc->on_pdf_print_finished(pc.get(), &s, 1);
  }
  // What the walk left waiting on the user or the engine: the favicon
  // download, the download's cookie visit and the media request.
  b.finish_image_downloads(std::nullopt);
  b.pump();
  // Refusing each remaining request releases its kept callback; without this the object count
  // below would stay too high.
  for (auto& event : engine.take_events())
    if (auto* asked = std::get_if<PermissionRequested>(&event)) reply_permission_request(asked->request_id, false);
  EXPECT_EQ(TestBackend::live_objects(), objects);
  EXPECT_EQ(live_handler_objects(), handlers);
  EXPECT_EQ(b.browser_references(page.id), browser_refs);
  // The page opened at the start is the only browser left.
  EXPECT_EQ(engine.shared->live_browsers.load(), 1u);  // each walked creation met its close
}

// Plays every kind of engine report at a page and checks what the handlers
// answered; nothing the engine passed may be left behind.
TEST(HandlerBehaviour, ScriptedReportsReachTheirSlotsAndLeaveNothing) {
  RunningEngine engine;
  Page page = engine.open_page(9);
  auto& b = engine.backend;
  // The counts that follow are taken after the pump so that they describe a settled page.
  b.pump();
  const int64_t objects = TestBackend::live_objects();
  const int64_t refs = b.browser_references(page.id);

  b.load(page.id, "https://example.test/", "Example");
  b.load_error(page.id, ERR_NAME_NOT_RESOLVED, "ERR_NAME_NOT_RESOLVED", "https://nowhere.test/");
  b.favicon_urls(page.id, {"https://example.test/favicon.ico"});
  std::vector<uint8_t> pixels(2 * 2 * 4, 0x7f);
  b.paint(page.id, PET_VIEW, 2, 2, pixels, {{0, 0, 2, 2}});
  // An empty popup picture must be tolerated, as must the missing rectangle passed to popup_size
  // below.
  b.paint(page.id, PET_POPUP, 0, 0, {});
  b.popup_show(page.id, true);
  b.popup_size(page.id, cef_rect_t{1, 2, 3, 4});
  b.popup_size(page.id, std::nullopt);
  // The scripted calls return a ticket at once; the handler's answer can be read from it only
  // after the pump further down has delivered the report.
  auto console = b.console_message(page.id, "hello from the page");
  auto browse = b.before_browse(page.id, "https://example.test/next");
  auto prompt = b.permission_prompt(page.id, 9, "https://example.test", CEF_PERMISSION_TYPE_GEOLOCATION);
  auto media = b.media_access(page.id, "https://example.test", CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE);
  // Withdraws the location prompt by its id, 9, and leaves the camera request as the only one
  // still open.
  b.dismiss_permission_prompt(page.id, 9);
  cef::testing::ContextMenuSpec menu;
  menu.link_url = "https://example.test/link";
  auto menu_left = b.context_menu(page.id, menu);
  auto certificate = b.certificate_error(page.id, ERR_CERT_AUTHORITY_INVALID, "https://self-signed.test/");
  b.crash(page.id, TS_PROCESS_CRASHED, 1, "crashed");
  // Delivers the reports in the order in which they were scripted, before any answer is read.
  b.pump();

  EXPECT_EQ(b.answer(console), 0);  // left to the console
  EXPECT_EQ(b.answer(browse), 0);   // navigation goes ahead
  EXPECT_EQ(b.answer(prompt), 1);   // handled, and
  EXPECT_EQ(b.answer(media), 1);
  EXPECT_EQ(b.answer(menu_left), 0);    // CEF's own menu is emptied
  EXPECT_EQ(b.answer(certificate), 0);  // the load fails
  // Prompts wait for the user; the withdrawn one is forgotten unanswered.
  EXPECT_TRUE(b.callback_answers().empty());
  // Completes the favicon download started by favicon_urls, this time with a real image.
  b.finish_image_downloads(cef::testing::ImageSpec{1, 1, {1, 2, 3, 4}});
  b.pump();
  for (auto& event : engine.take_events())
    if (auto* asked = std::get_if<PermissionRequested>(&event)) reply_permission_request(asked->request_id, false);
  // Only the camera request is cancelled: prompt 9 was withdrawn earlier and so gets no reply,
  // even though each permission event is refused here.
  EXPECT_EQ(b.callback_answers(), (std::vector<std::string>{"media cancel"}));
  EXPECT_EQ(TestBackend::live_objects(), objects);
  EXPECT_EQ(b.browser_references(page.id), refs);
}

TEST(HandlerBehaviour, ViewRectIsNeverEmpty) {
  auto shared = std::make_shared<EngineShared>();
  auto view = std::make_shared<PageView>(1);
  auto client = new_page_client(shared, view);
  auto render = adopt(client->get_render_handler(client.get()));
  struct Case {
    int32_t width, height;
    // Each side is raised to at least 1 on its own: -5 by 40 becomes 1 by 40, so a good height
    // survives a bad width. CEF can't lay out a page in an empty rectangle.
    cef_rect_t expected;
  } cases[] = {{0, 0, {0, 0, 1, 1}}, {800, 600, {0, 0, 800, 600}}, {-5, 40, {0, 0, 1, 40}}};
  for (auto& c : cases) {
    {
      // The view's size is shared between threads, so it is written under the geometry lock. The
      // lock is released before get_view_rect is called, which would otherwise wait on it if it
      // takes the same one.
      std::lock_guard lock(view->geometry_mutex);
      view->view_width = c.width;
      view->view_height = c.height;
    }
    // Starting from 7 in each field shows that the slot writes all four values, the zero origin
    // included.
    cef_rect_t rect{7, 7, 7, 7};
    render->get_view_rect(render.get(), nullptr, &rect);
    EXPECT_EQ(rect.x, c.expected.x);
    EXPECT_EQ(rect.y, c.expected.y);
    EXPECT_EQ(rect.width, c.expected.width);
    EXPECT_EQ(rect.height, c.expected.height);
  }
  render->get_view_rect(render.get(), nullptr, nullptr);  // tolerated
}

TEST(HandlerBehaviour, PumpRequestsBecomeClampedRepaints) {
  struct Case {
    int64_t delay_ms;
    // Delays are held between zero and one second: -5 becomes 0, 999 passes unchanged and 3000
    // becomes 1 s. A late or overdue request thus still gives a usable repaint time.
    std::chrono::nanoseconds expected;
  } cases[] = {{-5, 0ms}, {0, 0ms}, {16, 16ms}, {250, 250ms}, {999, 999ms}, {1000, 1s}, {3000, 1s}, {60000, 1s}};
  for (auto& c : cases) EXPECT_EQ(pump_work_delay(c.delay_ms), c.expected) << c.delay_ms;

  // The request arrives on the engine's IO thread and only asks for a frame.
  RunningEngine engine;
  ASSERT_TRUE(engine.started);
  // Throws away the repaints asked for during start-up, so that the list below holds just the two
  // requests made here.
  engine.repaints.taken();
  engine.backend.schedule_pump_work(3000);
  engine.backend.schedule_pump_work(-5);
  EXPECT_EQ(engine.repaints.taken(), (std::vector<std::chrono::nanoseconds>{1s, 0ms}));
}

TEST(HandlerBehaviour, ContextReadyOnlyOnceTheEngineSaysSo) {
  // Deferring keeps the backend from reporting a ready context during start-up, so the flag can be
  // watched before and after the report.
  RunningEngine engine(/*defer_context=*/true);
  ASSERT_TRUE(engine.started);
  engine.backend.pump();
  EXPECT_FALSE(engine.shared->context_ready.load());
  engine.backend.context_initialized();
  EXPECT_FALSE(engine.shared->context_ready.load());  // delivered by the pump
  engine.backend.pump();
  EXPECT_TRUE(engine.shared->context_ready.load());
}

TEST(HandlerBehaviour, LoadStartOfTheMainFrameOnlyIsReported) {
  RunningEngine engine;
  Page page = engine.open_page(12);
  // The subframe starts first, so if it were reported by mistake there would be two events instead
  // of one.
  engine.backend.load_start(page.id, /*main_frame=*/false);
  engine.backend.load_start(page.id, /*main_frame=*/true);
  engine.backend.pump();
  auto events = engine.take_events();
  ASSERT_EQ(events.size(), 1u);
  // The event carries the serial of the document now in the view, which lets the window tell
  // reports about this page from those about the one before it.
  EXPECT_EQ(events[0], EngineEvent(LoadingStarted{12, true, document_serial(*page.view)}));
}

TEST(HandlerBehaviour, PopupsAndDownloadsNeverRunInsideTheEngine) {
  RunningEngine engine;
  Page page = engine.open_page(2);
  cef_popup_features_t features{};
  features.size = sizeof(features);
  cef::testing::PopupSpec spec;
  spec.url = "https://ads.test/";
  spec.features = features;
  // The popup is refused and the download is taken over, both by answering 1; the backend then has
  // nothing to open or save by itself.
  auto popup = engine.backend.popup(page.id, spec);
  auto download = engine.backend.download(page.id, "https://example.test/file.zip", "file.zip");
  engine.backend.pump();
  EXPECT_EQ(engine.backend.answer(popup), 1);
  EXPECT_EQ(engine.backend.answer(download), 1);
  // Searching backwards from position 0 can only match at the start of the string, so this checks
  // that no answer begins with "download cont".
  for (auto& a : engine.backend.callback_answers()) EXPECT_NE(a.rfind("download cont", 0), 0u) << a;
  EXPECT_EQ(engine.backend.count_calls("popup client replaced"), 0u);
}

TEST(HandlerBehaviour, RequestSlotsRunOnTheIoThreadAndCookieAnswersAgree) {
  RunningEngine engine;
  Page page = engine.open_page(3);
  // With all the flags false, the policy lets the tracker address through, which is why
  // RV_CONTINUE is expected. It is set before the request because the handlers run on another
  // thread.
  engine.shared->privacy = privacy::PrivacyPolicy{false, false, false, false, false, false, false};
  engine.backend.address_change(page.id, "https://example.test/");  // a request needs its page
  engine.backend.pump();
  const int64_t objects = TestBackend::live_objects();
  cef::testing::RequestSpec spec;
  spec.url = "https://tracker.test/pixel.gif";
  spec.type = RT_IMAGE;
  spec.response_mime_type = "image/gif";
  cef::testing::Cookie cookie;
  cookie.name = "id";
  cookie.value = "1";
  spec.cookie = cookie;
  auto outcome = engine.backend.request(page.id, spec);
  // The backend notes the thread on which it ran the slots; handlers for requests must not assume
  // that they run on the engine's main thread.
  EXPECT_TRUE(outcome.ran_on_io_thread);
  EXPECT_TRUE(outcome.had_handler);
  EXPECT_TRUE(outcome.had_cookie_filter);
  EXPECT_EQ(outcome.before_load, RV_CONTINUE);
  EXPECT_EQ(outcome.response_answer, 0);
  // The two answers are compared with each other and not with a fixed value: a cookie that may be
  // stored but not sent, or the reverse, would be a contradiction.
  EXPECT_EQ(outcome.can_send_cookie, outcome.can_save_cookie);
  EXPECT_EQ(TestBackend::live_objects(), objects);
}

TEST(HandlerBehaviour, LiveBrowsersAndClosedViewsFollowTheLifeSpan) {
  // Taken before the engine exists, so the final comparison covers start-up and shutdown as well
  // as the browsers.
  int64_t objects = TestBackend::live_objects();
  int64_t handlers = live_handler_objects();
  {
    RunningEngine engine;
    Page page = engine.open_page(8);
    EXPECT_EQ(engine.shared->live_browsers.load(), 1u);  // before create returned

    // A DevTools view: its life-span handler keeps the new browser for the
    // next tick and asks for a frame.
    auto view = std::make_shared<PageView>(devtools_key(8));
    auto cell = std::make_shared<CreatedCell>();
    auto client = new_devtools_client(engine.shared, view, cell);
    WindowInfo info = windowless_window_info();
    BrowserSettings settings = windowless_browser_settings();
    // Clears earlier requests, so that the repaint checked after creation can only come from the
    // new browser.
    engine.repaints.taken();
    auto [created, browser] =
        create_browser_sync(&info, client.get(), "devtools://devtools/x", &settings, nullptr, nullptr);
    // The browser holds its own reference to the client, so the test can drop this one right after
    // creation.
    client.reset();
    ASSERT_TRUE(created);
    EXPECT_TRUE(cell->ready);
    // The cell receives the same browser that the call returned, so there are now two references
    // to it, and both have to be dropped further down.
    EXPECT_EQ(cell->browser.get(), browser.get());
    EXPECT_EQ(engine.shared->live_browsers.load(), 2u);
    EXPECT_FALSE(engine.repaints.taken().empty());

    int devtools_id = browser->get_identifier(browser.get());
    // Closes from the page's side, without a close_browser call from the engine; the life-span
    // handler must mark the view closed all the same.
    engine.backend.close_by_page(devtools_id);
    engine.backend.pump();
    EXPECT_TRUE(view->closed.load());
    // Closing the DevTools view must leave the page it belongs to open.
    EXPECT_FALSE(page.view->closed.load());
    EXPECT_EQ(engine.shared->live_browsers.load(), 1u);
    EXPECT_FALSE(engine.repaints.taken().empty());
    // Either reference, if kept, would hold the browser beyond shutdown and fail the object count
    // at the end.
    cell->browser.reset();
    browser.reset();

    auto host = CefPtr<cef_browser_host_t>::adopt(page.browser->get_host(page.browser.get()));
    // The 1 forces the close, so the page gets no chance to hold it up.
    host->close_browser(host.get(), 1);
    engine.backend.pump();
    EXPECT_TRUE(page.view->closed.load());
    // Reaches zero only when each creation has been matched by one close report.
    EXPECT_EQ(engine.shared->live_browsers.load(), 0u);
  }
  // Shutting down gives back every handler and every engine object.
  EXPECT_EQ(TestBackend::live_objects(), objects);
  EXPECT_EQ(live_handler_objects(), handlers);
}

TEST(HandlerBehaviour, PdfSavedNamesThePathThePrintStartedWith) {
  RunningEngine engine;
  Page page = engine.open_page(6);
  auto host = CefPtr<cef_browser_host_t>::adopt(page.browser->get_host(page.browser.get()));
  PdfSettings settings;
  settings.print_background = 1;
  settings.paper_width = 8.27;
  settings.paper_height = 11.69;
  auto callback = new_pdf_print_callback("/tmp/kelvarin-page.pdf", engine.shared);
  print_to_pdf_call(host.get(), "/tmp/kelvarin-page.pdf", &settings, callback.get());
  callback.reset();  // CEF holds its own reference now
  // The backend records the call as text, so the path, orientation, background and paper size are
  // all checked in one comparison. Landscape was not set and shows as 0, and the paper size is
  // written with six decimals.
  EXPECT_EQ(engine.backend.count_calls(
                "host[" + std::to_string(page.id) +
                "].print_to_pdf(/tmp/kelvarin-page.pdf,landscape=0,background=1,paper=8.270000x11.690000)"),
            1u);
  // Reports a different path on purpose: the event must carry the path given to the callback when
  // printing started, since that is the one the rest of the program asked for.
  engine.backend.finish_pdf_prints(true, "/somewhere/else.pdf");
  engine.backend.pump();
  auto events = engine.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], EngineEvent(PdfSaved{"/tmp/kelvarin-page.pdf", true}));
}

}  // namespace
}  // namespace kelvarin::engine
