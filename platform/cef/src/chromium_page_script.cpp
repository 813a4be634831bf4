// The page script and its reports: what the script every document gets
// tells through its binding (context menus, what lies under the pointer,
// drop-down lists, full screen, copies, titles, icons, permission
// requests), turned into the engine's handler calls on the UI thread, and
// the prompts and progress that hang on the page's documents.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "chromium_browser.h"
#include "chromium_clipboard.h"
#include "chromium_navigation.h"
#include "chromium_scripts.h"
#include "kelvarin/base/url.h"
#include "menu_params.h"
#include "text.h"

namespace kelvarin::cef::chromium {
namespace {

// CSS cursor keywords as Chromium's cursor types.
cef_cursor_type_t cursor_type_of(const std::string& name) {
  static const std::map<std::string, cef_cursor_type_t> types = {
      {"default", CT_POINTER},
      {"pointer", CT_HAND},
      {"text", CT_IBEAM},
      {"vertical-text", CT_VERTICALTEXT},
      {"crosshair", CT_CROSS},
      {"wait", CT_WAIT},
      {"progress", CT_PROGRESS},
      {"help", CT_HELP},
      {"move", CT_MOVE},
      {"all-scroll", CT_MOVE},
      {"cell", CT_CELL},
      {"context-menu", CT_CONTEXTMENU},
      {"alias", CT_ALIAS},
      {"copy", CT_COPY},
      {"no-drop", CT_NODROP},
      {"not-allowed", CT_NOTALLOWED},
      {"none", CT_NONE},
      {"zoom-in", CT_ZOOMIN},
      {"zoom-out", CT_ZOOMOUT},
      {"grab", CT_GRAB},
      {"grabbing", CT_GRABBING},
      {"e-resize", CT_EASTRESIZE},
      {"n-resize", CT_NORTHRESIZE},
      {"ne-resize", CT_NORTHEASTRESIZE},
      {"nw-resize", CT_NORTHWESTRESIZE},
      {"s-resize", CT_SOUTHRESIZE},
      {"se-resize", CT_SOUTHEASTRESIZE},
      {"sw-resize", CT_SOUTHWESTRESIZE},
      {"w-resize", CT_WESTRESIZE},
      {"ns-resize", CT_NORTHSOUTHRESIZE},
      {"ew-resize", CT_EASTWESTRESIZE},
      {"nesw-resize", CT_NORTHEASTSOUTHWESTRESIZE},
      {"nwse-resize", CT_NORTHWESTSOUTHEASTRESIZE},
      {"col-resize", CT_COLUMNRESIZE},
      {"row-resize", CT_ROWRESIZE},
  };
  auto it = types.find(name);
  return it == types.end() ? CT_POINTER : it->second;
}

// What a page permission request asks of Chromium: the prompt's bits and
// the permissions (W3C descriptors) an answer sets.
struct PermissionKind {
  uint32_t bits;
  std::vector<const char*> names;
};

const PermissionKind* permission_kind_of(const std::string& type) {
  static const std::map<std::string, PermissionKind> kinds = {
      {"geolocation", {CEF_PERMISSION_TYPE_GEOLOCATION, {"geolocation"}}},
      {"notifications", {CEF_PERMISSION_TYPE_NOTIFICATIONS, {"notifications"}}},
      {"clipboard-read", {CEF_PERMISSION_TYPE_CLIPBOARD, {"clipboard-read"}}},
      {"midi", {CEF_PERMISSION_TYPE_MIDI_SYSEX, {"midi"}}},
      {"idle-detection", {CEF_PERMISSION_TYPE_IDLE_DETECTION, {"idle-detection"}}},
      {"local-fonts", {CEF_PERMISSION_TYPE_LOCAL_FONTS, {"local-fonts"}}},
      {"window-management", {CEF_PERMISSION_TYPE_WINDOW_MANAGEMENT, {"window-management"}}},
      {"storage-access", {CEF_PERMISSION_TYPE_STORAGE_ACCESS, {"storage-access"}}},
      {"top-level-storage-access", {CEF_PERMISSION_TYPE_TOP_LEVEL_STORAGE_ACCESS, {"top-level-storage-access"}}},
      {"keyboard-lock", {CEF_PERMISSION_TYPE_KEYBOARD_LOCK, {"keyboard-lock"}}},
      {"pointer-lock", {CEF_PERMISSION_TYPE_POINTER_LOCK, {"pointer-lock"}}},
      {"persistent-storage", {CEF_PERMISSION_TYPE_DISK_QUOTA, {"persistent-storage"}}},
      // Chromium takes no setting for these either; the page script refuses.
      {"ar", {CEF_PERMISSION_TYPE_AR_SESSION, {}}},
      {"vr", {CEF_PERMISSION_TYPE_VR_SESSION, {}}},
      {"captured-surface-control", {CEF_PERMISSION_TYPE_CAPTURED_SURFACE_CONTROL, {"captured-surface-control"}}},
      // Chromium keeps no permission for it: the page's call goes on only when granted.
      {"protocol-handler", {CEF_PERMISSION_TYPE_REGISTER_PROTOCOL_HANDLER, {}}},
  };
  auto it = kinds.find(type);
  return it == kinds.end() ? nullptr : &it->second;
}

}  // namespace

// UI thread: what the protocol says about pages that page-script state hangs on.
void Core::shim_event(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params) {
  auto main = [&] {
    std::lock_guard lock(tab->mu);
    return jstr(params, "frameId") == tab->main_frame_id;
  };
  if (method == "Runtime.executionContextDestroyed") {
    dismiss_prompts(tab, static_cast<int>(jnum(params, "executionContextId")), tab->session_id);
  } else if (method == "Runtime.executionContextsCleared") {
    dismiss_prompts(tab, std::nullopt, tab->session_id);
  } else if (method == "Page.frameStartedLoading") {
    if (main()) {
      tab->progress = 0;
      set_progress(tab, 0.1);
    }
  } else if (method == "Page.frameNavigated") {
    if (jstr(jget(params, "frame"), "parentId").empty()) {
      set_progress(tab, 0.3);
      forget_permission_answers(tab);
      // A new document: what lay under the pointer and a shown list went with the old one.
      if (tab->popup_shown) popup_report(tab, {{"show", false}});
      if (!tab->tooltip.empty() || !tab->status.empty()) hover_report(tab, {{"cursor", tab->cursor}});
      if (tab->fullscreen) {
        tab->fullscreen = false;
        with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
          if (h->on_fullscreen_mode_change) h->on_fullscreen_mode_change(h, browser_arg(*tab), 0);
        });
      }
    }
  } else if (method == "Page.domContentEventFired") {
    set_progress(tab, 0.7);
  } else if (method == "Page.loadEventFired") {
    set_progress(tab, 0.9);
  } else if (method == "Page.frameStoppedLoading") {
    if (main()) set_progress(tab, 1.0);
  }
}

// Progress only grows while one load runs; a new load starts it again.
void Core::set_progress(const std::shared_ptr<Tab>& tab, double progress) {
  if (progress <= tab->progress) return;
  tab->progress = progress;
  with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
    if (h->on_loading_progress_change) h->on_loading_progress_change(h, browser_arg(*tab), progress);
  });
}

void Core::binding_called(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session) {
  if (jstr(params, "name") == kNavigateBinding) {
    // The navigation guard held back a link to an address interception
    // never sees.
    Json report;
    try {
      report = Json::parse(jstr(params, "payload"));
    } catch (const std::exception&) { return; }
    std::string url = jstr(report, "url");
    if (jbool(report, "refused")) {
      // Cancelled in the page: the handler hears of it as of any address
      // of a scheme Chromium does not load, from the frame that asked.
      std::string frame;
      if (auto world = world_facts(session.empty() ? tab->session_id : session,
                                   static_cast<int>(jnum(params, "executionContextId"))))
        frame = world->frame_id;
      if (frame.empty()) {
        std::lock_guard lock(tab->mu);
        frame = tab->main_frame_id;
      }
      protocol_execution(tab, {{"request", {{"url", url}, {"method", "GET"}}}, {"frameId", frame}});
      return;
    }
    if (url.rfind("about:", 0) == 0 || url.rfind("data:", 0) == 0) page_navigation(tab, url, jbool(report, "gesture"));
    return;
  }
  // The page's own world may say only what the asking script says there;
  // everything else comes from our world, which the page cannot reach.
  bool from_page_world = jstr(params, "name") == kAskBinding;
  if (jstr(params, "name") != kLayerBinding && !from_page_world) return;
  Json report;
  try {
    report = Json::parse(jstr(params, "payload"));
  } catch (const std::exception&) { return; }
  if (!report.is_object()) return;
  std::string kind = jstr(report, "kind");
  if (from_page_world != (kind == "permission" || kind == "open") && kind != "clipboard") return;
  if (kind == "menu") {
    menu_report(tab, report);
  } else if (kind == "hover") {
    hover_report(tab, report);
  } else if (kind == "popup") {
    popup_report(tab, report);
  } else if (kind == "fullscreen") {
    bool on = jbool(report, "on");
    if (on == tab->fullscreen) return;
    tab->fullscreen = on;
    with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
      if (h->on_fullscreen_mode_change) h->on_fullscreen_mode_change(h, browser_arg(*tab), on ? 1 : 0);
    });
  } else if (kind == "clipboard") {
    // Chromium let the page copy (a user's copy or cut, or a write it
    // allowed); the system clipboard gets the same text, but only while the
    // user's own input to this page is recent, as a page's copy needs.
    std::string text = jstr(report, "text");
    bool gesture = tab->last_input != Clock::time_point{} && Clock::now() - tab->last_input < kGestureLifetime;
    if (gesture && !text.empty() && text.size() <= (16u << 20)) write_clipboard_text(text);
  } else if (kind == "title") {
    if (jstr(report, "title").size() <= 4096) title_change(tab, jstr(report, "title"), true);
  } else if (kind == "icons") {
    cef_string_list_t list = cef_string_list_alloc();
    if (report.contains("urls"))
      for (auto& u : jget(report, "urls"))
        if (u.is_string()) {
          auto text = u16(u.get<std::string>());
          cef_string_t s = borrow(text);
          cef_string_list_append(list, &s);
        }
    with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
      if (h->on_favicon_urlchange) h->on_favicon_urlchange(h, browser_arg(*tab), list);
    });
    cef_string_list_free(list);
  } else if (kind == "open") {
    unloaded_window(tab, report, static_cast<int>(jnum(params, "executionContextId")),
                    session.empty() ? tab->session_id : session);
  } else if (kind == "permission") {
    permission_report(tab, report, static_cast<int>(jnum(params, "executionContextId")),
                      session.empty() ? tab->session_id : session);
  }
}

// A page asked for a permission: the browser's answer is set in Chromium
// (for the embedding page's origin and the asking frame's), then the page's
// own call goes on and Chromium decides it by that answer. An answer given
// once stands for the rest of the page load.
void Core::permission_report(const std::shared_ptr<Tab>& tab, const Json& report, int context,
                             const std::string& session) {
  // Who asks is what the protocol says of the world that sent the report.
  auto world = world_facts(session, context);
  if (!world || world->origin.empty() || world->origin == "null" || world->origin == "://") return;
  std::string type = jstr(report, "type"), origin = world->origin, top, frame_url;
  bool main_frame;
  {
    std::lock_guard lock(tab->mu);
    main_frame = session == tab->session_id && world->frame_id == tab->main_frame_id;
    if (auto it = tab->frames.find(world->frame_id); it != tab->frames.end()) frame_url = it->second.url;
    if (auto u = base::parse_url(tab->url); u && u->origin() != "null") top = u->origin();
  }
  if (main_frame || top.empty()) top = origin;
  double request = jnum(report, "id");
  bool media = type == "media" || type == "display";
  const PermissionKind* kind = media ? nullptr : permission_kind_of(type);
  if (!media && !kind) return;

  Json descriptors = Json::array();
  uint32_t media_bits = 0;
  if (type == "media") {
    if (jbool(report, "audio")) {
      media_bits |= CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE;
      descriptors.push_back({{"name", "microphone"}});
    }
    if (jbool(report, "video")) {
      media_bits |= CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE;
      Json camera = {{"name", "camera"}};
      if (jbool(report, "ptz")) camera["panTiltZoom"] = true;
      descriptors.push_back(camera);
    }
  } else if (type == "display") {
    media_bits = CEF_MEDIA_PERMISSION_DESKTOP_VIDEO_CAPTURE;
    if (jbool(report, "audio")) media_bits |= CEF_MEDIA_PERMISSION_DESKTOP_AUDIO_CAPTURE;
    descriptors.push_back({{"name", "display-capture"}});
  } else {
    for (const char* n : kind->names) {
      Json d = {{"name", n}};
      if (type == "midi") d["sysex"] = jbool(report, "sysex");
      descriptors.push_back(d);
    }
  }
  // Storage access for another site is granted to that site inside this one.
  std::string embedded = origin;
  if (type == "top-level-storage-access") {
    auto u = base::parse_url(jstr(report, "requested"));
    if (!u || !u->has_host()) return;
    embedded = u->origin();
  }
  std::string key = top + "|" + embedded + "|" + type + "|" + std::to_string(media_bits) + "|" +
                    (jbool(report, "sysex") ? "sysex" : "");

  std::weak_ptr<Core> weak = weak_from_this();
  std::weak_ptr<Tab> weak_tab = tab;
  auto live = std::make_shared<bool>(true);
  // The call goes on with the gesture it was made with: a request the
  // user's own click started (screen capture needs one) keeps it, one a
  // timer made gets none, however the answer comes.
  const bool gesture = tab->last_input != Clock::time_point{} && Clock::now() - tab->last_input < kGestureLifetime;
  // Sets the answer, waits for Chromium to take it, then lets the page go on.
  auto reply = [weak, weak_tab, session, context, request, live, descriptors, top, embedded, key, gesture](
                   bool granted, bool remember) {
    auto c = weak.lock();
    if (!c || !*live) return;
    *live = false;
    auto t = weak_tab.lock();
    if (remember && t) t->permission_answers[key] = granted;
    // An answer is no user input of its own: it opens no window.
    auto resume = [weak, session, context, request, granted, gesture] {
      auto c = weak.lock();
      if (!c) return;
      c->send("Runtime.evaluate",
              {{"expression",
                std::string(kReplyFunction) + "(" + Json(request).dump() + "," + (granted ? "true" : "false") + ")"},
               {"contextId", context},
               {"userGesture", gesture}},
              session);
    };
    // A refusal is set too, so that Chromium refuses the call this time;
    // only a decided answer spares the next request its prompt.
    if (descriptors.empty()) {
      resume();
      return;
    }
    auto left = std::make_shared<std::atomic<int>>(static_cast<int>(descriptors.size()));
    for (auto& d : descriptors) {
      // In the pages' context: a private window's answers end with it.
      Json p = c->in_context({{"permission", d}, {"setting", granted ? "granted" : "denied"}, {"origin", top}});
      if (!embedded.empty() && embedded != top) p["embeddedOrigin"] = embedded;
      if (t) t->permission_grants.push_back(p);
      c->send("Browser.setPermission", p, {}, [left, resume](const Json&) {
        if (--*left == 0) resume();
      });
    }
  };
  if (auto it = tab->permission_answers.find(key); it != tab->permission_answers.end()) {
    reply(it->second, true);
    return;
  }

  bool handled = false;
  if (media) {
    tab->media_asks.push_back({context, live, session});
    with_handler<&cef_client_t::get_permission_handler>(tab, [&](cef_permission_handler_t* h) {
      if (!h->on_request_media_access_permission) return;
      auto o = u16(origin);
      cef_string_t os = borrow(o);
      auto* cb = new CMediaCallback([reply, media_bits](uint32_t allowed) {
        reply(allowed != 0 && (allowed & media_bits) == media_bits, allowed != 0);
      });
      handled = h->on_request_media_access_permission(h, browser_arg(*tab), frame_arg(tab, main_frame, frame_url), &os,
                                                      media_bits, cb->get()) != 0;
    });
  } else {
    uint64_t prompt = next_prompt++;
    tab->prompts[prompt] = {context, live, session};
    std::weak_ptr<Tab> weak_tab = tab;
    with_handler<&cef_client_t::get_permission_handler>(tab, [&](cef_permission_handler_t* h) {
      if (!h->on_show_permission_prompt) return;
      auto o = u16(origin);
      cef_string_t os = borrow(o);
      auto* cb = new CPromptCallback([reply, prompt, weak_tab](cef_permission_request_result_t r) {
        if (auto t = weak_tab.lock()) t->prompts.erase(prompt);
        // A dismissed or ignored prompt decides nothing: the page is refused this time only.
        bool decided = r == CEF_PERMISSION_RESULT_ACCEPT || r == CEF_PERMISSION_RESULT_DENY;
        reply(r == CEF_PERMISSION_RESULT_ACCEPT, decided);
      });
      handled = h->on_show_permission_prompt(h, browser_arg(*tab), prompt, &os, kind->bits, cb->get()) != 0;
    });
    if (!handled) tab->prompts.erase(prompt);
  }
  // Nobody to ask: refused, as Chromium refuses with no prompt to show.
  if (!handled) reply(false, false);
}

// Prompts of pages that went away (a context, or all of the tab's, or all
// of one session's) end unanswered; their callbacks no longer do anything.
void Core::dismiss_prompts(const std::shared_ptr<Tab>& tab, std::optional<int> context, const std::string& session) {
  // Context ids are per session: a frame of another site has its own.
  auto gone_with = [&](const Tab::Prompt& p) {
    return (!context || p.context == *context) && (session.empty() || p.session == session);
  };
  std::vector<uint64_t> gone;
  for (auto it = tab->prompts.begin(); it != tab->prompts.end();) {
    if (!gone_with(it->second)) {
      ++it;
      continue;
    }
    *it->second.live = false;
    gone.push_back(it->first);
    it = tab->prompts.erase(it);
  }
  std::erase_if(tab->media_asks, [&](auto& m) {
    if (!gone_with(m)) return false;
    *m.live = false;
    return true;
  });
  if (gone.empty()) return;
  with_handler<&cef_client_t::get_permission_handler>(tab, [&](cef_permission_handler_t* h) {
    if (!h->on_dismiss_permission_prompt) return;
    for (uint64_t id : gone) h->on_dismiss_permission_prompt(h, browser_arg(*tab), id, CEF_PERMISSION_RESULT_DISMISS);
  });
}

// Chromium would keep a setting for the whole browser context: each one
// made for the document that went is turned back into a question, so the
// next document is asked again unless the browser itself remembers.
void Core::forget_permission_answers(const std::shared_ptr<Tab>& tab) {
  tab->permission_answers.clear();
  for (Json& p : tab->permission_grants) {
    p["setting"] = "prompt";
    send("Browser.setPermission", p, {});
  }
  tab->permission_grants.clear();
}

void Core::menu_report(const std::shared_ptr<Tab>& tab, const Json& report) {
  MenuFacts f;
  // A menu a right click opened is placed at the click (in view
  // coordinates, whatever frame it hit); one from the keyboard at the
  // point the page gives, scaled from CSS pixels to the view.
  std::optional<std::pair<int, int>> press;
  {
    std::lock_guard lock(tab->mu);
    if (tab->menu_press && Clock::now() - tab->menu_press_at < std::chrono::seconds(2)) press = tab->menu_press;
    tab->menu_press.reset();
    f.page = tab->url;
  }
  if (press) {
    f.x = press->first;
    f.y = press->second;
  } else {
    double factor = zoom_factor(tab);
    f.x = static_cast<int>(std::lround(jnum(report, "x") * factor));
    f.y = static_cast<int>(std::lround(jnum(report, "y") * factor));
  }
  f.link = jstr(report, "link");
  f.source = jstr(report, "source");
  f.frame = jstr(report, "frame");
  f.selection = jstr(report, "selection");
  f.editable = jbool(report, "editable");
  std::string media = jstr(report, "media");
  f.media = media == "image"    ? CM_MEDIATYPE_IMAGE
            : media == "video"  ? CM_MEDIATYPE_VIDEO
            : media == "audio"  ? CM_MEDIATYPE_AUDIO
            : media == "canvas" ? CM_MEDIATYPE_CANVAS
                                : CM_MEDIATYPE_NONE;
  bool top = jbool(report, "top");
  std::vector<int> ids;
  if (f.editable)
    ids = {MENU_ID_UNDO, MENU_ID_REDO, MENU_ID_CUT, MENU_ID_COPY, MENU_ID_PASTE, MENU_ID_DELETE, MENU_ID_SELECT_ALL};
  else if (!f.selection.empty())
    ids = {MENU_ID_COPY};
  else
    ids = {MENU_ID_BACK, MENU_ID_FORWARD, MENU_ID_PRINT, MENU_ID_VIEW_SOURCE};
  auto* params = new ContextMenuParams(f);
  auto* model = new CMenuModel(std::move(ids));
  std::weak_ptr<Core> weak = weak_from_this();
  with_handler<&cef_client_t::get_context_menu_handler>(tab, [&](cef_context_menu_handler_t* h) {
    if (h->on_before_context_menu)
      h->on_before_context_menu(h, browser_arg(*tab), frame_arg(tab, top, f.frame), params->share(), model->share());
    // An emptied model shows nothing at all.
    if (model->ids.empty()) return;
    auto dismissed = [weak, tab, top, frame = f.frame] {
      auto c = weak.lock();
      if (!c) return;
      c->with_handler<&cef_client_t::get_context_menu_handler>(tab, [&](cef_context_menu_handler_t* h) {
        if (h->on_context_menu_dismissed)
          h->on_context_menu_dismissed(h, c->browser_arg(*tab), c->frame_arg(tab, top, frame));
      });
    };
    // Headless Chromium has no menu of its own to show: a menu the browser
    // does not run itself is dismissed at once.
    if (!h->run_context_menu) {
      dismissed();
      return;
    }
    params->add_ref();
    auto* cb =
        new CRunMenuCallback([weak, tab, top, params, dismissed](std::optional<int> id, cef_event_flags_t flags) {
          auto c = weak.lock();
          if (c && id) {
            int done = 0;
            c->with_handler<&cef_client_t::get_context_menu_handler>(tab, [&](cef_context_menu_handler_t* h) {
              if (h->on_context_menu_command)
                done = h->on_context_menu_command(h, c->browser_arg(*tab), c->frame_arg(tab, top, params->f.frame),
                                                  params->share(), *id, flags);
            });
            if (!done) c->run_menu_command(tab, *id);
          }
          params->release();
          dismissed();
        });
    if (!h->run_context_menu(h, browser_arg(*tab), frame_arg(tab, top, f.frame), params->share(), model->share(),
                             cb->get()))
      cb->finish(std::nullopt, EVENTFLAG_NONE);
  });
  params->release();
  model->release();
}

// The default action of a menu entry the browser left to us.
void Core::run_menu_command(const std::shared_ptr<Tab>& tab, int id) {
  switch (id) {
    case MENU_ID_BACK:
      if (auto* b = browser_of(*tab)) b->go_back(b), release_ref(b);
      break;
    case MENU_ID_FORWARD:
      if (auto* b = browser_of(*tab)) b->go_forward(b), release_ref(b);
      break;
    case MENU_ID_RELOAD:
      if (auto* b = browser_of(*tab)) b->reload(b), release_ref(b);
      break;
    case MENU_ID_RELOAD_NOCACHE: send_to_page("Page.reload", {{"ignoreCache", true}}, tab->session_id); break;
    case MENU_ID_STOPLOAD: send_to_page("Page.stopLoading", Json::object(), tab->session_id); break;
    case MENU_ID_UNDO: edit_command(tab, "undo"); break;
    case MENU_ID_REDO: edit_command(tab, "redo"); break;
    case MENU_ID_CUT: edit_command(tab, "cut"); break;
    case MENU_ID_COPY: edit_command(tab, "copy"); break;
    case MENU_ID_PASTE: edit_command(tab, "paste"); break;
    case MENU_ID_DELETE: edit_command(tab, "delete"); break;
    case MENU_ID_SELECT_ALL: edit_command(tab, "selectAll"); break;
    // Find, print and view-source have no window of Chromium's own here.
    default: break;
  }
}

void Core::hover_report(const std::shared_ptr<Tab>& tab, const Json& report) {
  std::string cursor = jstr(report, "cursor"), tip = jstr(report, "tip"), status = jstr(report, "status");
  if (cursor.empty()) cursor = tab->cursor;
  if (tip.size() > 4096) tip.resize(4096);
  bool new_cursor = cursor != tab->cursor, new_tip = tip != tab->tooltip, new_status = status != tab->status;
  tab->cursor = cursor;
  tab->tooltip = tip;
  tab->status = status;
  if (!new_cursor && !new_tip && !new_status) return;
  with_handler<&cef_client_t::get_display_handler>(tab, [&](cef_display_handler_t* h) {
    if (new_cursor && h->on_cursor_change)
      h->on_cursor_change(h, browser_arg(*tab), nullptr, cursor_type_of(cursor), nullptr);
    if (new_tip && h->on_tooltip) {
      // The handler may change the text it is given.
      cef_string_t text{};
      auto t = u16(tip);
      cef_string_utf16_set(t.data(), t.size(), &text, 1);
      h->on_tooltip(h, browser_arg(*tab), &text);
      cef_string_utf16_clear(&text);
    }
    if (new_status && h->on_status_message) {
      auto t = u16(status);
      cef_string_t text = borrow(t);
      h->on_status_message(h, browser_arg(*tab), &text);
    }
  });
}

// The page's stand-in for a drop-down list: shown where it lies in the view.
// The page draws it, so its pop-up pictures are cut from the view's frames.
void Core::popup_report(const std::shared_ptr<Tab>& tab, const Json& report) {
  bool show = jbool(report, "show");
  if (!show && !tab->popup_shown) return;
  tab->popup_shown = show;
  double factor = zoom_factor(tab);
  cef_rect_t rect{static_cast<int>(std::lround(jnum(report, "x") * factor)),
                  static_cast<int>(std::lround(jnum(report, "y") * factor)),
                  static_cast<int>(std::lround(jnum(report, "w") * factor)),
                  static_cast<int>(std::lround(jnum(report, "h") * factor))};
  if (show) tab->popup_rect = rect;
  with_handler<&cef_client_t::get_render_handler>(tab, [&](cef_render_handler_t* h) {
    if (h->on_popup_show) h->on_popup_show(h, browser_arg(*tab), show ? 1 : 0);
    if (show && h->on_popup_size) h->on_popup_size(h, browser_arg(*tab), &rect);
  });
}

void Core::paint_popup(const std::shared_ptr<Tab>& tab, const Frame& frame) {
  if (!tab->popup_shown) return;
  float scale;
  {
    std::lock_guard lock(tab->mu);
    scale = tab->scale;
  }
  const cef_rect_t& r = tab->popup_rect;
  int x0 = std::clamp(static_cast<int>(std::lround(r.x * scale)), 0, frame.width);
  int y0 = std::clamp(static_cast<int>(std::lround(r.y * scale)), 0, frame.height);
  int x1 = std::clamp(static_cast<int>(std::lround((r.x + r.width) * scale)), 0, frame.width);
  int y1 = std::clamp(static_cast<int>(std::lround((r.y + r.height) * scale)), 0, frame.height);
  if (x1 <= x0 || y1 <= y0) return;
  int w = x1 - x0, h = y1 - y0;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(pixels.data() + static_cast<size_t>(y) * w * 4,
                frame.data() + (static_cast<size_t>(y0 + y) * frame.width + x0) * 4, static_cast<size_t>(w) * 4);
  with_handler<&cef_client_t::get_render_handler>(tab, [&](cef_render_handler_t* handler) {
    cef_rect_t dirty{0, 0, w, h};
    if (handler->on_paint) handler->on_paint(handler, browser_arg(*tab), PET_POPUP, 1, &dirty, pixels.data(), w, h);
  });
}

}  // namespace kelvarin::cef::chromium
