// What the scripted back end's pages ask of the user: windows of their own
// (pop-ups), permission and media prompts, their own dialogs, and context
// menus.
#include "test_backend_objects.h"

namespace kelvarin::cef::testing {

// Asks the life span handler about a window a page wants to open. The arguments are captured by
// value, so the lambda never depends on the caller's strings.
Ticket TestBackend::popup(int id, PopupSpec spec) {
  auto impl = impl_;
  return ask_handler<&cef_client_t::get_life_span_handler>(impl, id, [=](cef_life_span_handler_t* h, Ticket t) {
    auto u = u16(spec.url), n = u16(spec.frame_name);
    cef_string_t us = kelvarin::cef::borrow(u), ns = kelvarin::cef::borrow(n);
    cef_window_info_t info{};
    info.size = sizeof(info);
    cef_browser_settings_t settings{};
    settings.size = sizeof(settings);
    cef_client_t* client = nullptr;
    {
      // The lock covers only the lookup and the extra reference. It is released before the handler
      // runs, because code called from there may need impl->mu itself.
      std::lock_guard lock(impl->mu);
      client = add_ref(impl->browsers[id].client);
    }
    // Kept only to compare addresses after the call; it owns no reference.
    cef_client_t* client_before = client;
    cef_dictionary_value_t* extra = nullptr;
    int no_js = 0;
    if (h->on_before_popup) {
      int r = h->on_before_popup(h, impl->browser_arg(id), (new TFrame(impl, id, true, ""))->get(), 1, &us, &ns,
                                 spec.disposition, spec.user_gesture ? 1 : 0, spec.features ? &*spec.features : nullptr,
                                 &info, &client, &settings, &extra, &no_js);
      // The raw return value is the answer. In CEF's convention nonzero cancels the pop-up and 0
      // lets it open.
      impl->set_answer(t, r);
      if (client != client_before) impl->log("popup client replaced");
    }
    // Drops one reference on whatever client now points to. A handler that swaps the client must
    // therefore release the old one and leave a reference on the new one.
    release_ref(client);
    release_ref(extra);
  });
}

// The ticket receives only the handler's return value, that is, whether it takes on the prompt.
// The decision itself comes through TPromptCallback and shows up in the log, possibly later.
Ticket TestBackend::permission_prompt(int id, uint64_t prompt_id, std::string origin, uint32_t permissions) {
  auto impl = impl_;
  return ask_handler<&cef_client_t::get_permission_handler>(impl, id, [=](cef_permission_handler_t* h, Ticket t) {
    auto o = u16(origin);
    cef_string_t os = kelvarin::cef::borrow(o);
    if (h->on_show_permission_prompt)
      impl->set_answer(t, h->on_show_permission_prompt(h, impl->browser_arg(id), prompt_id, &os, permissions,
                                                       (new TPromptCallback(impl, prompt_id))->get()));
  });
}

// Works like permission_prompt, but TMediaCallback carries no id, so its log lines don't tell two
// requests apart.
Ticket TestBackend::media_access(int id, std::string origin, uint32_t permissions) {
  auto impl = impl_;
  return ask_handler<&cef_client_t::get_permission_handler>(impl, id, [=](cef_permission_handler_t* h, Ticket t) {
    auto o = u16(origin);
    cef_string_t os = kelvarin::cef::borrow(o);
    if (h->on_request_media_access_permission)
      impl->set_answer(t, h->on_request_media_access_permission(h, impl->browser_arg(id),
                                                                (new TFrame(impl, id, true, origin))->get(), &os,
                                                                permissions, (new TMediaCallback(impl))->get()));
  });
}

// There is no ticket, since the handler's method returns nothing. The inner lambda captures by
// reference and is valid only while the posted task runs.
void TestBackend::dismiss_permission_prompt(int id, uint64_t prompt_id, cef_permission_request_result_t result) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_permission_handler>(id, [&](cef_permission_handler_t* h) {
      if (h->on_dismiss_permission_prompt) h->on_dismiss_permission_prompt(h, impl->browser_arg(id), prompt_id, result);
    });
  });
}

// spec.leave picks the "leave this page?" question, which uses only the message; otherwise origin,
// type and default text are passed as well.
Ticket TestBackend::js_dialog(int id, JsDialogSpec spec) {
  auto impl = impl_;
  return ask_handler<&cef_client_t::get_jsdialog_handler>(impl, id, [=](cef_jsdialog_handler_t* h, Ticket t) {
    auto m = u16(spec.message), o = u16(spec.origin), d = u16(spec.default_text);
    cef_string_t ms = kelvarin::cef::borrow(m), os = kelvarin::cef::borrow(o), ds = kelvarin::cef::borrow(d);
    auto* cb = new TJsDialogCallback(impl);
    if (spec.leave && h->on_before_unload_dialog) {
      impl->set_answer(t, h->on_before_unload_dialog(h, impl->browser_arg(id), &ms, 0, cb->get()));
    } else if (!spec.leave && h->on_jsdialog) {
      int suppress = 0;
      impl->set_answer(t, h->on_jsdialog(h, impl->browser_arg(id), &os, spec.type, &ms, &ds, cb->get(), &suppress));
    } else {
      // No handler method received cb, so its reference has to be dropped here.
      cb->release();
    }
  });
}

void TestBackend::js_dialog_closed(int id) {
  auto impl = impl_;
  impl->post([=] {
    impl->with_handler<&cef_client_t::get_jsdialog_handler>(id, [&](cef_jsdialog_handler_t* h) {
      if (h->on_dialog_closed) h->on_dialog_closed(h, impl->browser_arg(id));
    });
  });
}

// The handler's method returns nothing, so the answer is the number of entries left in the model.
// With spec.items at 5, an untouched menu answers 5 and a cleared one 0.
Ticket TestBackend::context_menu(int id, ContextMenuSpec spec) {
  auto impl = impl_;
  return ask_handler<&cef_client_t::get_context_menu_handler>(impl, id, [=](cef_context_menu_handler_t* h, Ticket t) {
    auto* model = new TMenuModel(impl, spec.items);
    model->add_ref();  // the back end reads it afterwards
    if (h->on_before_context_menu)
      h->on_before_context_menu(h, impl->browser_arg(id), (new TFrame(impl, id, true, spec.page_url))->get(),
                                (new ContextMenuParams(menu_facts(spec)))->get(), model->get());
    impl->set_answer(t, static_cast<int>(model->count.load()));
    model->release();
  });
}

}  // namespace kelvarin::cef::testing
