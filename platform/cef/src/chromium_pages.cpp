// A page's own life as the engine hears it: loads starting and ending,
// documents committing (the frame tree kept for frame objects), addresses,
// titles and history, console messages, and the loads and scripts the
// engine asks for.
#include "chromium_browser.h"
#include "chromium_navigation.h"
#include "chromium_scripts.h"
#include "text.h"

namespace kelvarin::cef::chromium {

// Reader thread: the frame tree and each frame's main world, kept for frame
// objects, and a script's move of the top document; everything else of the
// page goes to the UI thread as the engine hears it.
void Core::page_event(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params) {
  if (method == "Page.frameAttached") {
    std::lock_guard lock(tab->mu);
    tab->frames[jstr(params, "frameId")].parent = jstr(params, "parentFrameId");
    return;
  }
  if (method == "Page.frameDetached") {
    // A frame moved to a renderer of its own stays in the tree.
    if (jstr(params, "reason") == "swap") return;
    std::lock_guard lock(tab->mu);
    tab->frames.erase(jstr(params, "frameId"));
    tab->frame_contexts.erase(jstr(params, "frameId"));
    return;
  }
  if (method == "Page.frameNavigated") {
    auto& frame = jget(params, "frame");
    if (jstr(frame, "parentId").empty()) mark_new_document(tab);
    std::lock_guard lock(tab->mu);
    auto& f = tab->frames[jstr(frame, "id")];
    f.url = jstr(frame, "url") + jstr(frame, "urlFragment");
    f.name = jstr(frame, "name");
    f.parent = jstr(frame, "parentId");
  }
  if (method == "Runtime.executionContextCreated") {
    note_world(tab->session_id, jget(params, "context"));
    auto& context = jget(params, "context");
    auto& aux = jget(context, "auxData");
    if (jbool(aux, "isDefault") && !jstr(aux, "frameId").empty()) {
      std::lock_guard lock(tab->mu);
      tab->frame_contexts[jstr(aux, "frameId")] = static_cast<int>(jnum(context, "id"));
    }
  }
  if (method == "Runtime.executionContextDestroyed") {
    int id = static_cast<int>(jnum(params, "executionContextId"));
    forget_worlds(tab->session_id, id);
    std::lock_guard lock(tab->mu);
    for (auto it = tab->frame_contexts.begin(); it != tab->frame_contexts.end();)
      it = it->second == id ? tab->frame_contexts.erase(it) : std::next(it);
  }
  if (method == "Runtime.executionContextsCleared") {
    forget_worlds(tab->session_id, std::nullopt);
    std::lock_guard lock(tab->mu);
    tab->frame_contexts.clear();
  }
  if (method == "Page.frameRequestedNavigation") {
    std::string url = jstr(params, "url"), reason = jstr(params, "reason");
    int back_to = -1;
    {
      std::lock_guard lock(tab->mu);
      tab->requested_reason = reason;
      // A script sending the top document to an about: address: nothing
      // can hold it back, so the browser is asked as it goes and a refusal
      // returns to the entry it left.
      if (url.rfind("about:", 0) == 0 && url != "about:srcdoc" && jstr(params, "frameId") == tab->main_frame_id &&
          jstr(params, "disposition") == "currentTab" && tab->history_index >= 0 &&
          tab->history_index < static_cast<int>(tab->history_ids.size()))
        back_to = tab->history_ids[static_cast<size_t>(tab->history_index)];
    }
    if (back_to >= 0) {
      bool gesture = reason == "anchorClick" || reason.rfind("formSubmission", 0) == 0;
      std::weak_ptr<Core> weak = weak_from_this();
      post_ui([weak, tab, url, gesture, back_to] {
        auto c = weak.lock();
        if (!c) return;
        if (!c->refuse_local_navigation(tab, url, TT_LINK, gesture)) return;
        bool committed;
        {
          std::lock_guard lock(tab->mu);
          committed = tab->url == url;
          if (!committed) tab->revert_entry = back_to;
        }
        if (committed) c->send_to_page("Page.navigateToHistoryEntry", {{"entryId", back_to}}, tab->session_id);
      });
    }
    return;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak, tab, method, params = Json(params)]() mutable {
    if (auto c = weak.lock()) c->ui_event(tab, method, params);
    wipe(params);  // a console message may carry a form's password
  });
}

// UI thread. Chromium's own target title lags behind and names the address
// until the page has a title; the page script's report wins for a document.
void Core::title_change(const std::shared_ptr<Tab>& tab, const std::string& title, bool from_page) {
  {
    std::lock_guard lock(tab->mu);
    if (tab->closed || tab->title == title) return;
    if (!from_page && tab->title_from_page) return;
    if (from_page) tab->title_from_page = true;
    tab->title = title;
  }
  with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
    auto text = u16(title);
    cef_string_t s = borrow(text);
    if (h->on_title_change) h->on_title_change(h, browser_arg(*tab), &s);
  });
}

// UI thread: page, runtime and security events of one tab.
void Core::ui_event(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params) {
  {
    std::lock_guard lock(tab->mu);
    if (tab->closed) return;
  }
  shim_event(tab, method, params);
  auto is_main = [&](const std::string& frame_id) {
    std::lock_guard lock(tab->mu);
    return frame_id == tab->main_frame_id;
  };
  auto address_change = [&](const std::string& url) {
    {
      std::lock_guard lock(tab->mu);
      if (tab->url == url) return;
      tab->url = url;
    }
    with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
      auto text = u16(url);
      cef_string_t s = borrow(text);
      if (h->on_address_change) h->on_address_change(h, browser_arg(*tab), frame_arg(tab), &s);
    });
  };
  auto loading_state = [&](bool loading) {
    int back, fwd;
    {
      std::lock_guard lock(tab->mu);
      if (tab->loading == loading) return;
      tab->loading = loading;
      back = tab->history_index > 0;
      fwd = tab->history_index + 1 < tab->history_count;
    }
    with_handler<&cef_client_t::get_load_handler>(tab, [&](cef_load_handler_t* h) {
      if (h->on_loading_state_change) h->on_loading_state_change(h, browser_arg(*tab), loading ? 1 : 0, back, fwd);
    });
  };

  bool retry = false;
  if (method == "Page.domContentEventFired" || method == "Page.loadEventFired" ||
      method == "Page.frameStoppedLoading") {
    bool held;
    {
      std::lock_guard lock(tab->mu);
      tab->document_ready = true;
      held = !tab->held_input.empty() && tab->frames_since_commit > 0;
    }
    if (held) release_input(tab);
  }
  if (method == "Page.domContentEventFired" || method == "Page.loadEventFired" ||
      method == "Page.frameStoppedLoading") {
    std::lock_guard lock(tab->mu);
    retry = tab->cast_retry && !tab->hidden;
    tab->cast_retry = false;
  }
  if (retry) start_screencast(tab);

  if (method == "Page.frameStartedLoading") {
    if (is_main(jstr(params, "frameId"))) loading_state(true);
  } else if (method == "Page.frameStoppedLoading") {
    std::string id = jstr(params, "frameId");
    if (is_main(id)) {
      refresh_history(tab);
      loading_state(false);
    } else {
      // A sub-frame's document is in: its own load end.
      int status = 0;
      bool known;
      {
        std::lock_guard lock(tab->mu);
        auto it = tab->frames.find(id);
        known = it != tab->frames.end();
        if (known) status = it->second.status;
      }
      if (known)
        with_handler<&cef_client_t::get_load_handler>(tab, [&](cef_load_handler_t* h) {
          if (h->on_load_end) h->on_load_end(h, browser_arg(*tab), frame_of(tab, id), status ? status : 200);
        });
    }
  } else if (method == "Page.frameNavigated") {
    auto& frame = jget(params, "frame");
    std::string id = jstr(frame, "id");
    bool main = jstr(frame, "parentId").empty();
    std::string url = jstr(frame, "url") + jstr(frame, "urlFragment");
    if (frame.contains("unreachableUrl")) url = jstr(frame, "unreachableUrl");
    cef_transition_type_t transition;
    {
      std::lock_guard lock(tab->mu);
      if (main) {
        tab->main_frame_id = id;
        tab->frames_since_commit = 0;
        tab->document_ready = false;
        tab->title_from_page = false;
      }
      transition = tab->next_transition;
      if (main) {
        tab->next_transition = TT_LINK;
        tab->crash_reported = false;
        tab->crashed = false;
      }
    }
    int revert = -1;
    if (main && url.rfind("about:", 0) == 0) {
      std::lock_guard lock(tab->mu);
      std::swap(revert, tab->revert_entry);
    } else if (main) {
      std::lock_guard lock(tab->mu);
      tab->revert_entry = -1;
    }
    if (revert >= 0) send_to_page("Page.navigateToHistoryEntry", {{"entryId", revert}}, tab->session_id);
    bool fresh = false;
    if (main) {
      std::lock_guard lock(tab->mu);
      std::swap(fresh, tab->adopted_fresh);
    }
    // A window's first same-origin document keeps the blank window it was
    // opened with, and Chromium gives it neither our new-document scripts
    // nor our bindings: both are put in now unless they ran.
    if (fresh) {
      std::weak_ptr<Core> weak = weak_from_this();
      std::string session = tab->session_id;
      send(
          "Runtime.evaluate",
          {{"expression", std::string("typeof window.") + kReplyFunction + " === 'function'"}, {"returnByValue", true}},
          session, [weak, session, id](const Json& reply) {
            auto c = weak.lock();
            if (!c || !reply.contains("result") || jget(jget(jget(reply, "result"), "result"), "value") != Json(false))
              return;
            for (auto& [method, p] : script_steps()) {
              if (std::string_view(method) != "Runtime.addBinding") continue;
              c->send("Runtime.removeBinding", {{"name", p["name"]}}, session);
              c->send(method, p, session);
            }
            c->inject_scripts(session, id);
          });
    }
    if (main) {
      address_change(url);
      refresh_history(tab);
    } else {
      with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
        auto text = u16(url);
        cef_string_t s = borrow(text);
        if (h->on_address_change) h->on_address_change(h, browser_arg(*tab), frame_of(tab, id), &s);
      });
    }
    with_handler<&cef_client_t::get_load_handler>(tab, [&](cef_load_handler_t* h) {
      if (h->on_load_start)
        h->on_load_start(h, browser_arg(*tab), main ? frame_arg(tab) : frame_of(tab, id),
                         main ? transition : TT_AUTO_SUBFRAME);
    });
    if (main) {
      bool running;
      {
        std::lock_guard lock(tab->mu);
        running = tab->screencast;
      }
      // A new document: restart the cast so frames keep flowing.
      if (running) stop_screencast(tab);
      start_screencast(tab);
      with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
        if (h->on_document_available_in_main_frame) h->on_document_available_in_main_frame(h, browser_arg(*tab));
      });
    }
  } else if (method == "Page.navigatedWithinDocument") {
    if (is_main(jstr(params, "frameId"))) {
      address_change(jstr(params, "url"));
      refresh_history(tab);
    }
  } else if (method == "Page.loadEventFired") {
    int status;
    uint64_t frames;
    {
      std::lock_guard lock(tab->mu);
      status = tab->http_status ? tab->http_status : 200;
      frames = tab->frames_since_commit;
    }
    with_handler<&cef_client_t::get_load_handler>(tab, [&](cef_load_handler_t* h) {
      if (h->on_load_end) h->on_load_end(h, browser_arg(*tab), frame_arg(tab), status);
    });
    // A page that paints nothing new would leave the view stale.
    if (frames == 0) capture(tab);
  } else if (method == "Runtime.consoleAPICalled") {
    std::string type = jstr(params, "type"), text;
    if (params.contains("args"))
      for (auto& a : jget(params, "args")) {
        if (!text.empty()) text += ' ';
        if (a.contains("value"))
          text += jget(a, "value").is_string() ? jget(a, "value").get<std::string>() : jget(a, "value").dump();
        else
          text += jstr(a, "description");
      }
    cef_log_severity_t level = type == "error" || type == "assert" ? LOGSEVERITY_ERROR
                               : type == "warning"                 ? LOGSEVERITY_WARNING
                               : type == "debug"                   ? LOGSEVERITY_VERBOSE
                                                                   : LOGSEVERITY_INFO;
    std::string source;
    int line = 0;
    if (jget(jget(params, "stackTrace"), "callFrames").is_array() &&
        !jget(jget(params, "stackTrace"), "callFrames").empty()) {
      auto& f = jget(jget(params, "stackTrace"), "callFrames")[0];
      source = jstr(f, "url");
      line = static_cast<int>(jnum(f, "lineNumber")) + 1;
    }
    with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
      auto m = u16(text), s = u16(source);
      cef_string_t ms = borrow(m), ss = borrow(s);
      if (h->on_console_message) h->on_console_message(h, browser_arg(*tab), level, &ms, &ss, line);
      wipe(m);
    });
    wipe(text);
  } else if (method == "Runtime.exceptionThrown") {
    auto& d = jget(params, "exceptionDetails");
    std::string text = jstr(d, "text");
    if (d.contains("exception")) text += " " + jstr(jget(d, "exception"), "description");
    with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
      auto m = u16(text), s = u16(jstr(d, "url"));
      cef_string_t ms = borrow(m), ss = borrow(s);
      if (h->on_console_message)
        h->on_console_message(h, browser_arg(*tab), LOGSEVERITY_ERROR, &ms, &ss,
                              static_cast<int>(jnum(d, "lineNumber")) + 1);
    });
  } else if (method == "Runtime.bindingCalled") {
    binding_called(tab, params);
  } else if (method == "Inspector.targetCrashed") {
    // Target.targetCrashed follows with the status and exit code; the
    // handler hears of the crash from there.
    std::lock_guard lock(tab->mu);
    tab->crashed = true;
    tab->loading = false;
  }
}

void Core::refresh_history(const std::shared_ptr<Tab>& tab) {
  std::weak_ptr<Core> weak = weak_from_this();
  send("Page.getNavigationHistory", Json::object(), tab->session_id, [weak, tab](const Json& reply) {
    if (!reply.contains("result")) {
      // Refused while the page swaps documents: asked again shortly.
      bool again;
      {
        std::lock_guard lock(tab->mu);
        again = !tab->closed && ++tab->history_attempts < 40;
      }
      if (again)
        if (auto c = weak.lock())
          c->after(std::chrono::milliseconds(2), [weak, tab] {
            if (auto c = weak.lock()) c->refresh_history(tab);
          });
      return;
    }
    auto& r = jget(reply, "result");
    std::lock_guard lock(tab->mu);
    tab->history_attempts = 0;
    tab->history_index = static_cast<int>(jnum(r, "currentIndex"));
    tab->history_ids.clear();
    if (r.contains("entries"))
      for (auto& e : jget(r, "entries")) tab->history_ids.push_back(static_cast<int>(jnum(e, "id")));
    // The blank page every target starts on is not part of the tab's history.
    if (tab->history_ids.size() > 1 && jget(r, "entries").is_array() && !jget(r, "entries").empty() &&
        jstr(jget(r, "entries")[0], "url") == "about:blank" && tab->history_index > 0) {
      tab->history_ids.erase(tab->history_ids.begin());
      tab->history_index--;
    }
    tab->history_count = static_cast<int>(tab->history_ids.size());
  });
}

void Core::navigate(const std::shared_ptr<Tab>& tab, const std::string& url, cef_transition_type_t transition,
                    const std::string& frame_id) {
  if (url.empty()) return;
  if (!frame_id.empty()) {
    // A sub-frame's own load: its request passes interception like any other.
    send_to_page("Page.navigate", {{"url", url}, {"frameId", frame_id}}, frame_world(tab, frame_id).session);
    return;
  }
  // Addresses the interception never sees (data:, about:...) are judged here.
  bool network = url.rfind("http:", 0) == 0 || url.rfind("https:", 0) == 0;
  if (!network) {
    if (refuse_local_navigation(tab, url, transition, false)) return;
  }
  {
    std::lock_guard lock(tab->mu);
    tab->next_transition = transition;
  }
  // A view leaves the page it inspected; a front-end address gets an endpoint.
  std::string address = open_relay(tab, url);
  send_to_page("Page.navigate", {{"url", address}}, tab->session_id);
}

bool Core::refuse_local_navigation(const std::shared_ptr<Tab>& tab, const std::string& url,
                                   cef_transition_type_t transition, bool gesture) {
  bool cancel = false;
  with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
    if (!h->on_before_browse) return;
    auto* req = new CRequest(url);
    req->method = "GET";
    req->type = RT_MAIN_FRAME;
    req->transition = transition;
    req->read_only = true;
    req->id = next_request++;
    cancel = h->on_before_browse(h, browser_arg(*tab), frame_arg(tab), req->get(), gesture ? 1 : 0, 0) != 0;
  });
  return cancel;
}

void Core::page_navigation(const std::shared_ptr<Tab>& tab, const std::string& url, bool gesture) {
  bool cancel = refuse_local_navigation(tab, url, TT_LINK, gesture);
  // Chromium never lets a page open a data: document in its top frame;
  // an allowed one keeps that rule, so only about: addresses go ahead.
  if (cancel || url.rfind("about:", 0) != 0) return;
  {
    std::lock_guard lock(tab->mu);
    tab->next_transition = TT_LINK;
  }
  send_to_page("Page.navigate", {{"url", url}, {"transitionType", "link"}}, tab->session_id);
}

// The engine's scripts run without a gesture: a page must not borrow one
// from them (a timer's window.open, full screen), only real input counts.
void Core::evaluate(const std::shared_ptr<Tab>& tab, const std::string& code) {
  send("Runtime.evaluate", {{"expression", code}}, tab->session_id);
}

// Runs in the frame's own main world; a frame whose world is not known yet
// gets a world of ours over the same document.
void Core::evaluate_in_frame(const std::shared_ptr<Tab>& tab, const std::string& frame_id, const std::string& code) {
  {
    std::lock_guard lock(tab->mu);
    if (!tab->frames.count(frame_id)) return;
  }
  auto [session, context] = frame_world(tab, frame_id);
  if (context) {
    send("Runtime.evaluate", {{"expression", code}, {"contextId", context}}, session);
    return;
  }
  std::weak_ptr<Core> weak = weak_from_this();
  send("Page.createIsolatedWorld", {{"frameId", frame_id}, {"worldName", "kelvarin"}}, session,
       [weak, session, code](const Json& reply) {
         int id = static_cast<int>(jnum(jget(reply, "result"), "executionContextId"));
         if (auto c = weak.lock(); c && id)
           c->send("Runtime.evaluate", {{"expression", code}, {"contextId", id}}, session);
       });
}

// Reader thread: a JavaScript dialog holds its page until it is answered.
// The browser's dialog handler asks the user and answers through the
// callback; without a handler, or when it declines, the dialog is answered
// at once: alert, confirm and prompt are dismissed, the leave-page question
// lets the page go (so a tab with such a handler still closes or
// navigates), and each is logged to the console stream.
void Core::dialog_opening(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session) {
  // Chromium is about to draw its own dialog into the page's window, which
  // our question stands for: the picture stops before it can show it. Held
  // here, on the reader thread, the stop comes before the dialog's paint.
  hold_pictures(tab, true);
  std::string type = jstr(params, "type"), message = jstr(params, "message"), url = jstr(params, "url");
  std::string default_text = jstr(params, "defaultPrompt");
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak, tab, type, message, url, default_text, session] {
    auto c = weak.lock();
    if (!c) return;
    const bool leave = type == "beforeunload";
    auto send_answer = [weak, session](bool ok, const std::string& text) {
      if (auto core = weak.lock())
        core->send("Page.handleJavaScriptDialog", {{"accept", ok}, {"promptText", text}}, session);
    };
    // A callback dropped while the handler is deciding is settled below.
    auto asking = std::make_shared<bool>(true), dropped_early = std::make_shared<bool>(false);
    bool handled = false;
    c->with_handler<&cef_client_t::get_jsdialog_handler>(tab, [&](cef_jsdialog_handler_t* h) {
      if (leave ? !h->on_before_unload_dialog : !h->on_jsdialog) return;
      auto* cb = new CJsDialogCallback([send_answer, asking, dropped_early](bool ok, std::string text, bool dropped) {
        if (dropped && *asking) {
          *dropped_early = true;
          return;
        }
        send_answer(ok, text);
      });
      auto m = u16(message), o = u16(url), d = u16(default_text);
      cef_string_t ms = borrow(m), os = borrow(o), ds = borrow(d);
      if (leave) {
        handled = h->on_before_unload_dialog(h, c->browser_arg(*tab), &ms, 0, cb->get()) != 0;
      } else {
        const cef_jsdialog_type_t kind = type == "confirm"  ? JSDIALOGTYPE_CONFIRM
                                         : type == "prompt" ? JSDIALOGTYPE_PROMPT
                                                            : JSDIALOGTYPE_ALERT;
        int suppress = 0;
        handled = h->on_jsdialog(h, c->browser_arg(*tab), &os, kind, &ms, &ds, cb->get(), &suppress) != 0;
      }
    });
    *asking = false;
    if (handled) {
      if (*dropped_early) send_answer(false, "");  // taken, then let go: cancelled
      return;
    }
    send_answer(leave, "");
    std::string text = leave ? "Leave-page question answered: leave" : "JavaScript " + type + " dismissed: " + message;
    c->with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
      auto m = u16(text), s = u16(url);
      cef_string_t ms = borrow(m), ss = borrow(s);
      if (h->on_console_message) h->on_console_message(h, c->browser_arg(*tab), LOGSEVERITY_WARNING, &ms, &ss, 0);
    });
  });
}

// Reader thread: the page's dialog went (answered, or its page left or
// closed it); a question still shown for it is withdrawn.
void Core::dialog_closed(const std::shared_ptr<Tab>& tab) {
  hold_pictures(tab, false);
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak, tab] {
    auto c = weak.lock();
    if (!c) return;
    c->with_handler<&cef_client_t::get_jsdialog_handler>(tab, [&](cef_jsdialog_handler_t* h) {
      if (h->on_dialog_closed) h->on_dialog_closed(h, c->browser_arg(*tab));
    });
  });
}

}  // namespace kelvarin::cef::chromium
