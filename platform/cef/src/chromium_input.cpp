// Input for a page: key, mouse, wheel and IME events as the protocol's
// Input commands (in CSS pixels of the zoomed page), which frame has focus,
// and editing commands run as Chromium's own.
#include <algorithm>
#include <cmath>

#include "chromium_browser.h"
#include "chromium_clipboard.h"
#include "chromium_scripts.h"
#include "text.h"

namespace kelvarin::cef::chromium {
namespace {

// CDP modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
int cdp_modifiers(uint32_t flags) {
  int m = 0;
  if (flags & EVENTFLAG_ALT_DOWN) m |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN) m |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN) m |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN) m |= 8;
  return m;
}

int cdp_buttons(uint32_t flags) {
  int b = 0;
  if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON) b |= 1;
  if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON) b |= 2;
  if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON) b |= 4;
  return b;
}

// DOM key and code names for a Windows virtual key.
std::pair<std::string, std::string> key_names(int vk, char16_t ch, bool shift) {
  static const std::map<int, std::pair<const char*, const char*>> named = {
      {8, {"Backspace", "Backspace"}},
      {9, {"Tab", "Tab"}},
      {13, {"Enter", "Enter"}},
      {16, {"Shift", "ShiftLeft"}},
      {17, {"Control", "ControlLeft"}},
      {18, {"Alt", "AltLeft"}},
      {20, {"CapsLock", "CapsLock"}},
      {27, {"Escape", "Escape"}},
      {32, {" ", "Space"}},
      {33, {"PageUp", "PageUp"}},
      {34, {"PageDown", "PageDown"}},
      {35, {"End", "End"}},
      {36, {"Home", "Home"}},
      {37, {"ArrowLeft", "ArrowLeft"}},
      {38, {"ArrowUp", "ArrowUp"}},
      {39, {"ArrowRight", "ArrowRight"}},
      {40, {"ArrowDown", "ArrowDown"}},
      {45, {"Insert", "Insert"}},
      {46, {"Delete", "Delete"}},
      {91, {"Meta", "MetaLeft"}},
  };
  if (auto it = named.find(vk); it != named.end()) return {it->second.first, it->second.second};
  if (vk >= 112 && vk <= 123) {
    std::string f = std::to_string(vk - 111);
    f.insert(f.begin(), 'F');
    return {f, f};
  }
  std::string key;
  if (ch >= 0x20) key = u8(std::u16string_view(&ch, 1));
  if (vk >= 'A' && vk <= 'Z') {
    if (key.empty()) key = std::string(1, static_cast<char>(shift ? vk : vk + 32));
    return {key, std::string("Key") + static_cast<char>(vk)};
  }
  if (vk >= '0' && vk <= '9') {
    if (key.empty()) key = std::string(1, static_cast<char>(vk));
    return {key, std::string("Digit") + static_cast<char>(vk)};
  }
  return {key.empty() ? "Unidentified" : key, ""};
}

}  // namespace

void CHost::install_input() {
  cef.send_key_event = [](cef_browser_host_t* s, const cef_key_event_t* e) {
    auto c = from(s)->core.lock();
    if (!c || !e) return;
    auto& tab = from(s)->tab;
    if (e->type != KEYEVENT_KEYUP) tab->last_input = Clock::now();
    Json p = {{"modifiers", cdp_modifiers(e->modifiers)},
              {"windowsVirtualKeyCode", e->windows_key_code},
              {"nativeVirtualKeyCode", e->native_key_code},
              {"isSystemKey", e->is_system_key != 0},
              {"autoRepeat", (e->modifiers & EVENTFLAG_IS_REPEAT) != 0},
              {"isKeypad", (e->modifiers & EVENTFLAG_IS_KEY_PAD) != 0}};
    if (e->type == KEYEVENT_CHAR) {
      char16_t ch = e->character;
      std::u16string text;
      if (ch >= 0xD800 && ch <= 0xDBFF) {
        tab->high_surrogate = ch;  // the low half follows in the next event
        return;
      }
      if (ch >= 0xDC00 && ch <= 0xDFFF) {
        if (!tab->high_surrogate) return;
        text = {tab->high_surrogate, ch};
      } else {
        text = {ch};
      }
      tab->high_surrogate = 0;
      p["type"] = "char";
      p["text"] = u8(text);
      p["unmodifiedText"] = u8(text);
      p["key"] = u8(text);
    } else {
      auto [key, code] =
          key_names(e->windows_key_code, e->unmodified_character ? e->unmodified_character : e->character,
                    (e->modifiers & EVENTFLAG_SHIFT_DOWN) != 0);
      p["type"] = e->type == KEYEVENT_KEYUP ? "keyUp" : "rawKeyDown";
      // A press that carries its character goes as one event: the page runs
      // keydown, keypress and the edit in one task. Sent apart, the char is a
      // second trip to the renderer, and a frame starting between the two
      // leaves the glyph for the next one.
      const char16_t ch = e->character;
      const bool text = ch == u'\r' || (ch >= 0x20 && ch != 0x7F && (ch < 0xD800 || ch > 0xDFFF));
      if (e->type == KEYEVENT_KEYDOWN && text) {
        p["type"] = "keyDown";
        p["text"] = u8(std::u16string(1, ch));
        p["unmodifiedText"] = p["text"];
      }
      p["key"] = key;
      if (!code.empty()) p["code"] = code;
    }
    c->send_input(tab, "Input.dispatchKeyEvent", std::move(p), false);
  };
  cef.send_mouse_click_event = [](cef_browser_host_t* s, const cef_mouse_event_t* e, cef_mouse_button_type_t type,
                                  int mouse_up, int click_count) {
    auto c = from(s)->core.lock();
    if (!c || !e) return;
    auto& tab = from(s)->tab;
    if (!mouse_up) tab->last_input = Clock::now();
    static const char* names[] = {"left", "middle", "right"};
    int bit = type == MBT_LEFT ? 1 : type == MBT_RIGHT ? 2 : 4;
    double factor;
    uint32_t buttons;
    {
      std::lock_guard lock(tab->mu);
      factor = std::pow(1.2, tab->zoom_level);
      if (mouse_up)
        tab->pressed_buttons &= ~static_cast<uint32_t>(bit);
      else
        tab->pressed_buttons |= static_cast<uint32_t>(bit);
      if (type == MBT_RIGHT && !mouse_up) tab->menu_press = {e->x, e->y}, tab->menu_press_at = Clock::now();
      buttons = tab->pressed_buttons;
    }
    c->send_input(tab, "Input.dispatchMouseEvent",
                  {{"type", mouse_up ? "mouseReleased" : "mousePressed"},
                   {"x", e->x / factor},
                   {"y", e->y / factor},
                   {"button", names[type <= MBT_RIGHT ? type : 0]},
                   {"buttons", buttons},
                   {"clickCount", std::max(1, click_count)},
                   {"modifiers", cdp_modifiers(e->modifiers)}},
                  true);
  };
  cef.send_mouse_move_event = [](cef_browser_host_t* s, const cef_mouse_event_t* e, int) {
    auto c = from(s)->core.lock();
    if (!c || !e) return;
    auto& tab = from(s)->tab;
    double factor;
    {
      std::lock_guard lock(tab->mu);
      factor = std::pow(1.2, tab->zoom_level);
    }
    int buttons = cdp_buttons(e->modifiers);
    const char* button = buttons & 1 ? "left" : buttons & 2 ? "right" : buttons & 4 ? "middle" : "none";
    c->send_input(tab, "Input.dispatchMouseEvent",
                  {{"type", "mouseMoved"},
                   {"x", e->x / factor},
                   {"y", e->y / factor},
                   {"button", button},
                   {"buttons", buttons},
                   {"modifiers", cdp_modifiers(e->modifiers)}},
                  true);
  };
  cef.send_mouse_wheel_event = [](cef_browser_host_t* s, const cef_mouse_event_t* e, int dx, int dy) {
    auto c = from(s)->core.lock();
    if (!c || !e) return;
    auto& tab = from(s)->tab;
    double factor;
    {
      std::lock_guard lock(tab->mu);
      factor = std::pow(1.2, tab->zoom_level);
    }
    // CEF's positive delta scrolls up and left; the protocol's scrolls down and right.
    c->send_input(tab, "Input.dispatchMouseEvent",
                  {{"type", "mouseWheel"},
                   {"x", e->x / factor},
                   {"y", e->y / factor},
                   {"deltaX", -dx},
                   {"deltaY", -dy},
                   {"modifiers", cdp_modifiers(e->modifiers)}},
                  true);
  };
  // IME: the composition goes to the focused field as Chromium's own; the
  // text being composed is kept so that finishing can commit it.
  cef.ime_set_composition = [](cef_browser_host_t* s, const cef_string_t* text, size_t,
                               cef_composition_underline_t const*, const cef_range_t* replacement,
                               const cef_range_t* selection) {
    auto c = from(s)->core.lock();
    if (!c) return;
    auto& tab = from(s)->tab;
    std::string t = u8(text);
    int length = static_cast<int>(u16(t).size());
    Json p = {{"text", t}, {"selectionStart", length}, {"selectionEnd", length}};
    if (selection && selection->from != UINT32_MAX && selection->to != UINT32_MAX) {
      p["selectionStart"] = std::min<uint32_t>(selection->from, static_cast<uint32_t>(length));
      p["selectionEnd"] = std::min<uint32_t>(selection->to, static_cast<uint32_t>(length));
    }
    if (replacement && replacement->from != UINT32_MAX && replacement->to != UINT32_MAX) {
      p["replacementStart"] = replacement->from;
      p["replacementEnd"] = replacement->to;
    }
    tab->composition = t;
    c->send_input(tab, "Input.imeSetComposition", std::move(p), false);
  };
  cef.ime_commit_text = [](cef_browser_host_t* s, const cef_string_t* text, const cef_range_t*, int) {
    auto c = from(s)->core.lock();
    if (!c) return;
    auto& tab = from(s)->tab;
    // No text completes the composition as it stands.
    std::string t = u8(text);
    if (t.empty()) t = tab->composition;
    tab->composition.clear();
    if (!t.empty()) c->send_input(tab, "Input.insertText", {{"text", t}}, false);
  };
  cef.ime_finish_composing_text = [](cef_browser_host_t* s, int) {
    auto c = from(s)->core.lock();
    if (!c) return;
    auto& tab = from(s)->tab;
    if (tab->composition.empty()) return;
    c->send_input(tab, "Input.insertText", {{"text", tab->composition}}, false);
    tab->composition.clear();
  };
  cef.ime_cancel_composition = [](cef_browser_host_t* s) {
    auto c = from(s)->core.lock();
    if (!c) return;
    auto& tab = from(s)->tab;
    tab->composition.clear();
    c->send_input(tab, "Input.imeSetComposition", {{"text", ""}, {"selectionStart", 0}, {"selectionEnd", 0}}, false);
  };
}

// UI thread, waits for the page: the frame whose document has focus and
// whose focused element is not a frame of its own. Main frame otherwise.
std::string Core::focused_frame(const std::shared_ptr<Tab>& tab) {
  struct World {
    std::string frame;
    int context;
    std::string session;
  };
  std::vector<World> contexts;
  std::string main;
  {
    std::lock_guard lock(tab->mu);
    if (tab->closed) return {};
    main = tab->main_frame_id;
    for (auto& [frame, context] : tab->frame_contexts)
      if (frame != main && tab->frames.count(frame)) contexts.push_back({frame, context, tab->session_id});
  }
  // Frames of other sites have their worlds in sessions of their own.
  {
    std::lock_guard lock(frame_mu);
    for (auto& [frame, world] : frame_worlds) {
      auto owner = frame_sessions.find(world.session);
      if (!world.context || owner == frame_sessions.end() || owner->second.tab != tab) continue;
      std::erase_if(contexts, [&](auto& w) { return w.frame == frame; });
      contexts.push_back({frame, world.context, world.session});
    }
  }
  if (contexts.empty()) return {};
  static const char* probe =
      "document.hasFocus() && !(document.activeElement && /^(IFRAME|FRAME)$/.test(document.activeElement.tagName))";
  std::vector<std::shared_ptr<ReplyWaiter>> waiters;
  for (auto& [frame, context, session] : contexts) {
    auto waiter = std::make_shared<ReplyWaiter>();
    waiters.push_back(waiter);
    send("Runtime.evaluate", {{"expression", probe}, {"contextId", context}, {"returnByValue", true}}, session,
         [waiter](const Json& reply) {
           std::lock_guard lock(waiter->mu);
           waiter->reply = reply;
           waiter->done = true;
           waiter->cv.notify_all();
         });
  }
  auto deadline = Clock::now() + std::chrono::seconds(2);
  for (size_t i = 0; i < waiters.size(); ++i) {
    std::unique_lock lock(waiters[i]->mu);
    waiters[i]->cv.wait_until(lock, deadline, [&] { return waiters[i]->done; });
    if (waiters[i]->done && jget(jget(jget(waiters[i]->reply, "result"), "result"), "value") == Json(true))
      return contexts[i].frame;
  }
  return {};
}

// Editing commands run in the focused frame as Chromium's own (a key event
// carrying the command). A paste first puts the system clipboard's text on
// Chromium's clipboard, so the page gets a real paste of it.
void Core::edit_command(const std::shared_ptr<Tab>& tab, const std::string& command) {
  tab->last_input = Clock::now();  // the user chose it
  std::weak_ptr<Core> weak = weak_from_this();
  {
    std::lock_guard lock(tab->mu);
    if (!tab->held_input.empty() || tab->input_flushing) {
      std::weak_ptr<Tab> weak_tab = tab;
      tab->after_held_input.push_back([weak, weak_tab, command] {
        auto c = weak.lock();
        auto t = weak_tab.lock();
        if (c && t) c->edit_command(t, command);
      });
      return;
    }
  }
  std::string session = tab->session_id;
  // A paste waits for the commands before it (a copy's text must be on the
  // clipboard first): for their key events to be handled, then for one
  // round trip to the page, after which their reports are in.
  if (command == "paste" && tab->edits_in_flight > 0) {
    std::weak_ptr<Tab> weak_tab = tab;
    tab->after_edits.push_back([weak, weak_tab] {
      auto c = weak.lock();
      auto t = weak_tab.lock();
      if (c && t) c->edit_command(t, "paste");
    });
    return;
  }
  auto run = [weak, session, command, tab] {
    auto c = weak.lock();
    if (!c) return;
    tab->edits_in_flight++;
    c->send("Input.dispatchKeyEvent", {{"type", "rawKeyDown"}, {"commands", Json::array({command})}}, session);
    c->send("Input.dispatchKeyEvent", {{"type", "keyUp"}}, session, [weak, session, tab](const Json&) {
      auto c = weak.lock();
      if (!c) return;
      c->send("Runtime.evaluate", {{"expression", "0"}}, session, [weak, tab](const Json&) {
        auto c = weak.lock();
        if (!c) return;
        c->post_ui([tab] {
          if (--tab->edits_in_flight > 0) return;
          auto waiting = std::move(tab->after_edits);
          tab->after_edits.clear();
          for (auto& f : waiting) f();
        });
      });
    });
  };
  if (command != "paste") {
    run();
    return;
  }
  tab->edits_in_flight++;  // until the seed is in
  send("Runtime.evaluate",
       {{"expression",
         clipboard_seed_script(Json(read_clipboard_text()).dump(-1, ' ', false, Json::error_handler_t::replace))},
        {"userGesture", true}},
       session, [weak, run, tab](const Json&) {
         if (auto c = weak.lock())
           c->post_ui([run, tab] {
             tab->edits_in_flight--;
             run();
           });
       });
}

}  // namespace kelvarin::cef::chromium
