// The scripted back end's browsers, hosts and frames, and what Chromium
// would tell of a page: loads, addresses, titles, icons, pictures, console
// messages, crashes and closes, fetched images and printed files.
#include <utility>

#include "test_backend_objects.h"

namespace kelvarin::cef::testing {

// Records what the browser asks of its pages and plays Chromium's side back to it. The object
// slots log calls and update the browser's record, but load and draw nothing. The TestBackend
// methods post work that, once pumped, finds the client's handler through with_handler() and calls
// its slot. Both sides meet in Impl under the browser's id, so an object the client keeps can
// outlive the browser it names. Browser and frame arguments carry a new reference for the slot to
// release. Every way of closing ends in finish_close().
TBrowser::TBrowser(std::shared_ptr<Impl> i, int bid) : Logged(std::move(i)), id(bid) {
  cef.is_valid = [](cef_browser_t* s) {
    auto* b = from(s);
    std::lock_guard lock(b->impl->mu);
    // Answered from the record, not from the object: a client may keep its reference after the
    // close, and must then read 0.
    auto it = b->impl->browsers.find(b->id);
    return it != b->impl->browsers.end() && !it->second.record.closed ? 1 : 0;
  };
  cef.get_host = [](cef_browser_t* s) {
    auto* b = from(s);
    b->log("browser[" + std::to_string(b->id) + "].get_host");
    // The host holds a bare pointer to its browser, so it is given a reference that keeps
    // get_browser usable after the caller has released the browser.
    b->add_ref();
    return (new THost(b->impl, b))->get();
  };
  // No history is kept, so both directions read as unavailable however many pages were reported.
  cef.can_go_back = [](cef_browser_t* s) {
    from(s)->log("browser[" + std::to_string(from(s)->id) + "].can_go_back");
    return 0;
  };
  cef.go_back = [](cef_browser_t* s) { from(s)->log("browser[" + std::to_string(from(s)->id) + "].go_back"); };
  cef.can_go_forward = [](cef_browser_t* s) {
    from(s)->log("browser[" + std::to_string(from(s)->id) + "].can_go_forward");
    return 0;
  };
  cef.go_forward = [](cef_browser_t* s) { from(s)->log("browser[" + std::to_string(from(s)->id) + "].go_forward"); };
  cef.is_loading = [](cef_browser_t*) { return 0; };
  cef.reload = [](cef_browser_t* s) { from(s)->log("browser[" + std::to_string(from(s)->id) + "].reload"); };
  cef.stop_load = [](cef_browser_t* s) { from(s)->log("browser[" + std::to_string(from(s)->id) + "].stop_load"); };
  cef.get_identifier = [](cef_browser_t* s) { return from(s)->id; };
  cef.get_main_frame = [](cef_browser_t* s) {
    auto* b = from(s);
    b->log("browser[" + std::to_string(b->id) + "].get_main_frame");
    return (new TFrame(b->impl, b->id, true, ""))->get();
  };
  // The main frame is given as the focused one. Each call makes a new object, so two frames of one
  // browser cannot be matched by pointer.
  cef.get_focused_frame = [](cef_browser_t* s) {
    auto* b = from(s);
    b->log("browser[" + std::to_string(b->id) + "].get_focused_frame");
    return (new TFrame(b->impl, b->id, true, ""))->get();
  };
}

// Each get_host call makes a new host, so nothing lasting is kept in it. Zoom, focus and the like
// go to the record under the browser's id, and a level set through one host is read back through
// another.
THost::THost(std::shared_ptr<Impl> i, TBrowser* b) : Logged(std::move(i)), browser(b) {
  cef.get_browser = [](cef_browser_host_t* s) { return from(s)->browser->share(); };
  cef.close_browser = [](cef_browser_host_t* s, int force) {
    auto* h = from(s);
    h->log(h->name() + ".close_browser(" + std::to_string(force) + ")");
    // Counted at once, while the close itself waits for a pump. Two calls before it give
    // close_requests 2 but a single on_before_close, because finish_close() ignores a browser
    // already closed.
    h->record([](BrowserRecord& r) { ++r.close_requests; });
    int id = h->id();
    auto impl = h->impl;
    // The work takes the id and the Impl, not the host, which the client may have released before
    // the work runs.
    impl->post([impl, id, force] {
      // A forced close skips do_close and goes straight to the end.
      if (!force) {
        int keep = 0;
        impl->with_handler<&cef_client_t::get_life_span_handler>(id, [&](cef_life_span_handler_t* l) {
          if (l->do_close) keep = l->do_close(l, impl->browser_arg(id));
        });
        (void)keep;  // windowless browsers close either way
      }
      impl->finish_close(id);
    });
  };
  cef.set_focus = [](cef_browser_host_t* s, int focus) {
    auto* h = from(s);
    h->log(h->name() + ".set_focus(" + std::to_string(focus) + ")");
    h->record([&](BrowserRecord& r) { r.focused = focus != 0; });
  };
  cef.get_zoom_level = [](cef_browser_host_t* s) {
    auto* h = from(s);
    h->log(h->name() + ".get_zoom_level");
    double z = 0;
    h->record([&](BrowserRecord& r) { z = r.zoom_level; });
    return z;
  };
  cef.set_zoom_level = [](cef_browser_host_t* s, double level) {
    auto* h = from(s);
    // Logged with six decimals, as std::to_string writes a double: a level of 1.5 reads
    // "1.500000".
    h->log(h->name() + ".set_zoom_level(" + std::to_string(level) + ")");
    h->record([&](BrowserRecord& r) { r.zoom_level = level; });
  };
  cef.download_image = [](cef_browser_host_t* s, const cef_string_t* url, int is_favicon, uint32_t max_size, int bypass,
                          cef_download_image_callback_t* callback) {
    auto* h = from(s);
    std::string text = u8(url);
    h->log(h->name() + ".download_image(" + text + "," + std::to_string(is_favicon) + "," + std::to_string(max_size) +
           "," + std::to_string(bypass) + ")");
    if (!callback) return;
    std::lock_guard lock(h->impl->mu);
    // The reference that came with the callback stays in the list until finish_image_downloads()
    // or shutdown() releases it. No download starts by itself.
    h->impl->images.push_back({callback, text});
  };
  cef.print_to_pdf = [](cef_browser_host_t* s, const cef_string_t* path, const cef_pdf_print_settings_t* settings,
                        cef_pdf_print_callback_t* callback) {
    auto* h = from(s);
    std::string text = u8(path);
    std::string desc = settings ? ("landscape=" + std::to_string(settings->landscape) +
                                   ",background=" + std::to_string(settings->print_background) + ",paper=" +
                                   std::to_string(settings->paper_width) + "x" + std::to_string(settings->paper_height))
                                : std::string("null");
    h->log(h->name() + ".print_to_pdf(" + text + "," + desc + ")");
    if (!callback) return;
    std::lock_guard lock(h->impl->mu);
    // The requested path is kept beside the callback, because finish_pdf_prints() reports it when
    // the test names no other.
    h->impl->pdfs.push_back({callback, text});
  };
  cef.execute_dev_tools_method = [](cef_browser_host_t* s, int message_id, const cef_string_t* method,
                                    cef_dictionary_value_t* params) {
    auto* h = from(s);
    h->log(h->name() + ".execute_dev_tools_method(" + std::to_string(message_id) + "," + u8(method) + "," +
           (params ? "params" : "null") + ")");
    // The parameters are not read, only noted as present, but their reference was handed over with
    // the call.
    release_ref(params);
    // An id of 0 leaves the choice to the back end, which answers 1 each time. Another id comes
    // back as it is, so 7 gives 7.
    return message_id == 0 ? 1 : message_id;
  };
  cef.was_resized = [](cef_browser_host_t* s) {
    auto* h = from(s);
    h->log(h->name() + ".was_resized");
    h->record([](BrowserRecord& r) { ++r.resized; });
    int id = h->id();
    // The new size is asked for at the next pump, so the caller can finish its own resize first.
    h->impl->post([impl = h->impl, id] { impl->query_view(id); });
  };
  cef.was_hidden = [](cef_browser_host_t* s, int hidden) {
    auto* h = from(s);
    h->log(h->name() + ".was_hidden(" + std::to_string(hidden) + ")");
    h->record([&](BrowserRecord& r) { r.hidden = hidden != 0; });
  };
  cef.notify_screen_info_changed = [](cef_browser_host_t* s) {
    auto* h = from(s);
    h->log(h->name() + ".notify_screen_info_changed");
    h->record([](BrowserRecord& r) { ++r.screen_info_changes; });
    int id = h->id();
    h->impl->post([impl = h->impl, id] { impl->query_view(id); });
  };
  cef.invalidate = [](cef_browser_host_t* s, cef_paint_element_type_t type) {
    auto* h = from(s);
    // Only logged: no picture follows until the test calls paint().
    h->log(h->name() + ".invalidate(" + std::to_string(type) + ")");
  };
  cef.send_key_event = [](cef_browser_host_t* s, const cef_key_event_t* event) {
    auto* h = from(s);
    if (!event) {
      h->log(h->name() + ".send_key_event(null)");
      return;
    }
    // The character is written as its number, so "A" appears as char=65.
    h->log(h->name() + ".send_key_event(type=" + std::to_string(event->type) +
           ",code=" + std::to_string(event->windows_key_code) + ",native=" + std::to_string(event->native_key_code) +
           ",mods=" + std::to_string(event->modifiers) + ",char=" + std::to_string(event->character) + ")");
    // The event belongs to the caller and is good only during the call, so the record keeps a
    // copy.
    cef_key_event_t copy = *event;
    h->record([&](BrowserRecord& r) { r.key_events.push_back(copy); });
  };
  cef.send_mouse_click_event = [](cef_browser_host_t* s, const cef_mouse_event_t* e, cef_mouse_button_type_t type,
                                  int up, int count) {
    auto* h = from(s);
    // The order is x, y, button, up, count and modifiers: a single left press at 10,20 reads
    // "click 10 20 0 0 1 mods 0". A null event is written with zeros.
    std::string text = "click " + std::to_string(e ? e->x : 0) + " " + std::to_string(e ? e->y : 0) + " " +
                       std::to_string(type) + " " + std::to_string(up) + " " + std::to_string(count) + " mods " +
                       std::to_string(e ? e->modifiers : 0);
    h->log(h->name() + ".send_mouse_click_event(" + text + ")");
    h->record([&](BrowserRecord& r) { r.mouse_events.push_back(text); });
  };
  cef.send_mouse_move_event = [](cef_browser_host_t* s, const cef_mouse_event_t* e, int leave) {
    auto* h = from(s);
    std::string text = "move " + std::to_string(e ? e->x : 0) + " " + std::to_string(e ? e->y : 0) + " " +
                       std::to_string(leave) + " mods " + std::to_string(e ? e->modifiers : 0);
    h->log(h->name() + ".send_mouse_move_event(" + text + ")");
    h->record([&](BrowserRecord& r) { r.mouse_events.push_back(text); });
  };
  cef.send_mouse_wheel_event = [](cef_browser_host_t* s, const cef_mouse_event_t* e, int dx, int dy) {
    auto* h = from(s);
    // Unlike clicks and moves, wheel texts leave out the modifiers: "wheel 5 6 0 -120".
    std::string text = "wheel " + std::to_string(e ? e->x : 0) + " " + std::to_string(e ? e->y : 0) + " " +
                       std::to_string(dx) + " " + std::to_string(dy);
    h->log(h->name() + ".send_mouse_wheel_event(" + text + ")");
    h->record([&](BrowserRecord& r) { r.mouse_events.push_back(text); });
  };
  cef.ime_set_composition = [](cef_browser_host_t* s, const cef_string_t* text, size_t,
                               cef_composition_underline_t const*, const cef_range_t*, const cef_range_t*) {
    // Underlines and ranges are ignored, so a test sees the composed text only.
    from(s)->log(from(s)->name() + ".ime_set_composition(" + u8(text) + ")");
  };
  cef.ime_commit_text = [](cef_browser_host_t* s, const cef_string_t* text, const cef_range_t*, int) {
    from(s)->log(from(s)->name() + ".ime_commit_text(" + u8(text) + ")");
  };
  cef.ime_finish_composing_text = [](cef_browser_host_t* s, int keep) {
    from(s)->log(from(s)->name() + ".ime_finish_composing_text(" + std::to_string(keep) + ")");
  };
  cef.ime_cancel_composition = [](cef_browser_host_t* s) { from(s)->log(from(s)->name() + ".ime_cancel_composition"); };
  cef.get_visible_navigation_entry = [](cef_browser_host_t* s) -> cef_navigation_entry_t* {
    auto* h = from(s);
    h->log(h->name() + ".get_visible_navigation_entry");
    std::lock_guard lock(h->impl->mu);
    auto it = h->impl->browsers.find(h->id());
    if (it == h->impl->browsers.end()) return nullptr;
    // The last address in loaded_urls counts, or the first address if that list is empty.
    // address_change() does not add to the list, so an address that was only reported does not
    // show here.
    std::string url =
        it->second.record.loaded_urls.empty() ? it->second.record.initial_url : it->second.record.loaded_urls.back();
    return (new TNavigationEntry(url, it->second.security))->get();
  };
}

// Each call adds a reference for the slot that receives it. Call it only when that slot is known
// to exist, or the reference is never released and the browser object stays alive. After
// finish_close() has taken the browser out, the result is null.
cef_browser_t* Impl::browser_arg(int id) {
  std::lock_guard lock(mu);
  auto it = browsers.find(id);
  if (it == browsers.end() || !it->second.browser) return nullptr;
  return it->second.browser->share();
}

// Asks the client for its view and screen and stores both answers, so a test can check what
// Chromium would have been told. A slot that is missing leaves zeros, which replace the values of
// an earlier query.
void Impl::query_view(int id) {
  with_handler<&cef_client_t::get_render_handler>(id, [&](cef_render_handler_t* r) {
    cef_rect_t rect{};
    if (r->get_view_rect) r->get_view_rect(r, browser_arg(id), &rect);
    cef_screen_info_t info{};
    // CEF structs carry their own size, which tells the client which fields it may fill.
    info.size = sizeof(info);
    // A second browser_arg() is needed, since the reference given to get_view_rect is used up by
    // that call.
    int answer = r->get_screen_info ? r->get_screen_info(r, browser_arg(id), &info) : 0;
    with_record(id, [&](BrowserRecord& rec) {
      rec.view_rect = rect;
      rec.screen_info = info;
      rec.screen_info_answer = answer;
    });
  });
}

// Ends a browser once, in a fixed order. on_before_close comes first, while the state still holds
// the client and the browser that with_handler() and browser_arg() look up. Only then is the
// record marked closed and both pointers taken out. The entry itself stays, so that tests can
// still read the record.
void Impl::finish_close(int id) {
  {
    std::lock_guard lock(mu);
    auto it = browsers.find(id);
    if (it == browsers.end() || it->second.record.closed) return;
  }
  with_handler<&cef_client_t::get_life_span_handler>(id, [&](cef_life_span_handler_t* l) {
    if (l->on_before_close) l->on_before_close(l, browser_arg(id));
  });
  cef_client_t* client = nullptr;
  TBrowser* browser = nullptr;
  {
    std::lock_guard lock(mu);
    auto& state = browsers[id];
    state.record.closed = true;
    // Taken out under the lock but released after it, because the client's last release may run
    // code that calls back in.
    client = std::exchange(state.client, nullptr);
    browser = std::exchange(state.browser, nullptr);
  }
  release_ref(client);
  // Gives up the back end's reference only. If the client still holds one, the object lives on and
  // its is_valid answers 0.
  if (browser) browser->release();
}

void TestBackend::loading_state(int id, bool loading, bool back, bool forward) {
  // A local copy, so that [=] captures the Impl itself. Naming impl_ inside the work would capture
  // this handle's address, and the handle may be gone at the pump.
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_load_handler>(id, [&](cef_load_handler_t* h) {
      if (h->on_loading_state_change) h->on_loading_state_change(h, impl->browser_arg(id), loading, back, forward);
    });
  });
}

void TestBackend::load_start(int id, bool main, cef_transition_type_t transition) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_load_handler>(id, [&](cef_load_handler_t* h) {
      // The slot is checked before the arguments are built, since a frame made for a missing slot
      // would have no one to release it.
      if (h->on_load_start)
        h->on_load_start(h, impl->browser_arg(id), (new TFrame(impl, id, main, ""))->get(), transition);
    });
  });
}

void TestBackend::load_end(int id, int status, bool main) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_load_handler>(id, [&](cef_load_handler_t* h) {
      if (h->on_load_end) h->on_load_end(h, impl->browser_arg(id), (new TFrame(impl, id, main, ""))->get(), status);
    });
  });
}

void TestBackend::load_error(int id, int code, std::string text, std::string url, bool main) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_load_handler>(id, [&](cef_load_handler_t* h) {
      // These strings must stay in named variables during the call: borrow() points into them and
      // copies nothing.
      auto t = u16(text), u = u16(url);
      cef_string_t ts = kelvarin::cef::borrow(t), us = kelvarin::cef::borrow(u);
      if (h->on_load_error)
        h->on_load_error(h, impl->browser_arg(id), (new TFrame(impl, id, main, url))->get(),
                         static_cast<cef_errorcode_t>(code), &ts, &us);
    });
  });
}

void TestBackend::address_change(int id, std::string url, bool main) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_display_handler>(id, [&](cef_display_handler_t* h) {
      auto u = u16(url);
      cef_string_t us = kelvarin::cef::borrow(u);
      if (h->on_address_change)
        h->on_address_change(h, impl->browser_arg(id), (new TFrame(impl, id, main, url))->get(), &us);
    });
  });
}

void TestBackend::title_change(int id, std::string title) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_display_handler>(id, [&](cef_display_handler_t* h) {
      auto t = u16(title);
      cef_string_t ts = kelvarin::cef::borrow(t);
      if (h->on_title_change) h->on_title_change(h, impl->browser_arg(id), &ts);
    });
  });
}

void TestBackend::favicon_urls(int id, std::vector<std::string> urls) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_display_handler>(id, [&](cef_display_handler_t* h) {
      // The list stays the back end's and is freed below whether or not the slot exists, so a
      // client that wants the addresses must copy them.
      cef_string_list_t list = cef_string_list_alloc();
      for (auto& u : urls) {
        auto t = u16(u);
        cef_string_t ts = kelvarin::cef::borrow(t);
        // The list copies the text, which is why the borrowed string may end with each turn of the
        // loop.
        cef_string_list_append(list, &ts);
      }
      if (h->on_favicon_urlchange) h->on_favicon_urlchange(h, impl->browser_arg(id), list);
      cef_string_list_free(list);
    });
  });
}

// Posts a whole page load in the order a client expects, and nothing reaches the client before a
// pump. With a title that makes six events; an empty title leaves out title_change() and makes
// five.
void TestBackend::load(int id, std::string url, std::string title, int status) {
  loading_state(id, true);
  load_start(id, true);
  address_change(id, url, true);
  if (!title.empty()) title_change(id, title);
  load_end(id, status, true);
  loading_state(id, false);
}

// The picture and the rectangles are copied into the work, and the client may use the pointers
// only during on_paint. The slot gets no byte count, so the test must supply width * height * 4
// bytes, which is 16 for a picture of 2 by 2. Empty vectors are passed as null.
void TestBackend::paint(int id, cef_paint_element_type_t type, int width, int height, std::vector<uint8_t> bgra,
                        std::vector<cef_rect_t> dirty) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_render_handler>(id, [&](cef_render_handler_t* h) {
      if (h->on_paint)
        h->on_paint(h, impl->browser_arg(id), type, dirty.size(), dirty.empty() ? nullptr : dirty.data(),
                    bgra.empty() ? nullptr : bgra.data(), width, height);
    });
  });
}

void TestBackend::popup_show(int id, bool show) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_render_handler>(id, [&](cef_render_handler_t* h) {
      if (h->on_popup_show) h->on_popup_show(h, impl->browser_arg(id), show ? 1 : 0);
    });
  });
}

void TestBackend::popup_size(int id, std::optional<cef_rect_t> rect) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_render_handler>(id, [&](cef_render_handler_t* h) {
      // Without a rectangle the slot is called with null, which lets a test check how the client
      // takes that.
      if (h->on_popup_size) h->on_popup_size(h, impl->browser_arg(id), rect ? &*rect : nullptr);
    });
  });
}

Ticket TestBackend::console_message(int id, std::string message, cef_log_severity_t level, std::string source,
                                    int line) {
  auto impl = impl_;
  // The ticket comes back at once, and the client's answer can be read through answer() after a
  // pump. If the client has no on_console_message, no answer is set here.
  return ask_handler<&cef_client_t::get_display_handler>(impl, id, [=](cef_display_handler_t* h, Ticket t) {
    auto m = u16(message), s = u16(source);
    cef_string_t ms = kelvarin::cef::borrow(m), ss = kelvarin::cef::borrow(s);
    if (h->on_console_message)
      impl->set_answer(t, h->on_console_message(h, impl->browser_arg(id), level, &ms, &ss, line));
  });
}

// Reports the end of the page's process and nothing more. The browser stays open in the records
// until something closes it.
void TestBackend::crash(int id, cef_termination_status_t status, int code, std::string text) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_request_handler>(id, [&](cef_request_handler_t* h) {
      auto e = u16(text);
      cef_string_t es = kelvarin::cef::borrow(e);
      if (h->on_render_process_terminated) h->on_render_process_terminated(h, impl->browser_arg(id), status, code, &es);
    });
  });
}

void TestBackend::engine_gone(std::string reason) {
  std::vector<int> open;
  {
    std::lock_guard lock(impl_->mu);
    // Set before the crashes are posted, so gone_reason() already gives the reason when the client
    // hears of the first one.
    impl_->gone = reason;
    for (auto& [id, b] : impl_->browsers)
      if (!b.record.closed) open.push_back(id);
  }
  // Called outside the lock with ids gathered under it. Each open browser gets its own report,
  // with code -1 and the reason as its text, while closed ones get none.
  for (int id : open) crash(id, TS_PROCESS_CRASHED, -1, reason);
}

// A close that the page itself starts: do_close is asked but its answer changes nothing, and
// close_requests is not raised, as no host call was made.
void TestBackend::close_by_page(int id) {
  auto impl = impl_;
  impl->post([impl, id] {
    impl->with_handler<&cef_client_t::get_life_span_handler>(id, [&](cef_life_span_handler_t* l) {
      if (l->do_close) l->do_close(l, impl->browser_arg(id));
    });
    impl->finish_close(id);
  });
}

void TestBackend::finish_image_downloads(std::optional<ImageSpec> image) {
  auto impl = impl_;
  impl->post([impl, image] {
    std::vector<Impl::PendingImage> images;
    {
      std::lock_guard lock(impl->mu);
      // Taking the whole list at once lets the callbacks run without the lock. A download asked
      // for from inside a callback goes into the emptied list and waits for the next call.
      images.swap(impl->images);
    }
    for (auto& p : images) {
      auto u = u16(p.url);
      cef_string_t us = kelvarin::cef::borrow(u);
      // Each callback gets an image object of its own, because the slot takes over its reference.
      // Without an image the client gets null and status 404 instead of 200.
      cef_image_t* img = image ? (new TImage(image))->get() : nullptr;
      // If the slot is missing, nobody takes the image over, so its reference is released here.
      if (p.callback->on_download_image_finished)
        p.callback->on_download_image_finished(p.callback, &us, image ? 200 : 404, img);
      else
        release_ref(img);
      // Ends the reference that download_image stored with the entry.
      release_ref(p.callback);
    }
  });
}

// Completes all waiting prints with the same result. No file is written, so a test that needs one
// must make it.
void TestBackend::finish_pdf_prints(bool ok, std::string reported_path) {
  auto impl = impl_;
  impl->post([impl, ok, reported_path] {
    std::vector<Impl::PendingPdf> pdfs;
    {
      std::lock_guard lock(impl->mu);
      pdfs.swap(impl->pdfs);
    }
    for (auto& p : pdfs) {
      // An empty reported_path means the path asked for: a print to "a.pdf" reports "a.pdf",
      // unless the test gives another name, which then goes to every waiting callback.
      auto path = u16(reported_path.empty() ? p.path : reported_path);
      cef_string_t ps = kelvarin::cef::borrow(path);
      if (p.callback->on_pdf_print_finished) p.callback->on_pdf_print_finished(p.callback, &ps, ok ? 1 : 0);
      release_ref(p.callback);
    }
  });
}

}  // namespace kelvarin::cef::testing
