// The engine's handles on a page: the browser, its host and its frames.
// They hold the tab and a weak link to the Chromium it lives in; any thread
// may call them, and each slot takes the tab's lock for what it reads.
#pragma once

#include <memory>
#include <string>

#include "chromium_core.h"

namespace kelvarin::cef::chromium {

// A frame of a page. With a frame id it is that frame of the protocol's frame
// tree (main or not as the tree says now); without one it is the main frame,
// or an unnamed sub-frame known only by its address.
struct CFrame : LayerObject<cef_frame_t, CFrame> {
  std::weak_ptr<Core> core;
  std::shared_ptr<Tab> tab;
  bool main = true;
  std::string url;  // sub-frames only
  std::string frame_id;
  CFrame(std::weak_ptr<Core> c, std::shared_ptr<Tab> t, bool m, std::string u, std::string id = {})
      : core(std::move(c)), tab(std::move(t)), main(m), url(std::move(u)), frame_id(std::move(id)) {
    cef.is_valid = [](cef_frame_t* s) {
      std::lock_guard lock(from(s)->tab->mu);
      return from(s)->tab->closed ? 0 : 1;
    };
    cef.undo = [](cef_frame_t* s) { from(s)->command("undo"); };
    cef.redo = [](cef_frame_t* s) { from(s)->command("redo"); };
    cef.cut = [](cef_frame_t* s) { from(s)->command("cut"); };
    cef.copy = [](cef_frame_t* s) { from(s)->command("copy"); };
    cef.paste = [](cef_frame_t* s) { from(s)->command("paste"); };
    cef.del = [](cef_frame_t* s) { from(s)->command("delete"); };
    cef.select_all = [](cef_frame_t* s) { from(s)->command("selectAll"); };
    cef.load_url = [](cef_frame_t* s, const cef_string_t* url) {
      auto c = from(s)->core.lock();
      if (!c) return;
      if (from(s)->is_main_now())
        c->navigate(from(s)->tab, u8(url), TT_EXPLICIT);
      else if (!from(s)->frame_id.empty())
        c->navigate(from(s)->tab, u8(url), TT_EXPLICIT, from(s)->frame_id);
    };
    cef.execute_java_script = [](cef_frame_t* s, const cef_string_t* code, const cef_string_t*, int) {
      auto c = from(s)->core.lock();
      if (!c) return;
      // The engine's scripts fill forms: the text may hold a password.
      std::string text = u8(code);
      if (from(s)->is_main_now())
        c->evaluate(from(s)->tab, text);
      else if (!from(s)->frame_id.empty())
        c->evaluate_in_frame(from(s)->tab, from(s)->frame_id, text);
      wipe(text);
    };
    cef.is_main = [](cef_frame_t* s) { return from(s)->is_main_now() ? 1 : 0; };
    cef.get_url = [](cef_frame_t* s) {
      auto* f = from(s);
      std::lock_guard lock(f->tab->mu);
      if (!f->frame_id.empty() && f->frame_id != f->tab->main_frame_id) {
        auto it = f->tab->frames.find(f->frame_id);
        return make_userfree(it != f->tab->frames.end() ? it->second.url : f->url);
      }
      if (!f->main && f->frame_id.empty()) return make_userfree(f->url);
      return make_userfree(f->tab->url);
    };
    cef.get_browser = [](cef_frame_t* s) { return browser_of(*from(s)->tab); };
  }
  bool is_main_now() const {
    if (frame_id.empty()) return main;
    std::lock_guard lock(tab->mu);
    return frame_id == tab->main_frame_id;
  }
  void command(const std::string& name) {
    if (auto c = core.lock()) c->edit_command(tab, name);
  }
};

struct CHost : LayerObject<cef_browser_host_t, CHost> {
  std::weak_ptr<Core> core;
  std::shared_ptr<Tab> tab;
  CHost(std::weak_ptr<Core> c, std::shared_ptr<Tab> t);
  void install_input();  // the key, mouse and IME slots (chromium_input.cpp)
};

struct CBrowser : LayerObject<cef_browser_t, CBrowser> {
  std::weak_ptr<Core> core;
  std::shared_ptr<Tab> tab;
  CBrowser(std::weak_ptr<Core> c, std::shared_ptr<Tab> t) : core(std::move(c)), tab(std::move(t)) {
    cef.is_valid = [](cef_browser_t* s) {
      std::lock_guard lock(from(s)->tab->mu);
      return from(s)->tab->closed ? 0 : 1;
    };
    cef.get_host = [](cef_browser_t* s) { return (new CHost(from(s)->core, from(s)->tab))->get(); };
    cef.can_go_back = [](cef_browser_t* s) {
      std::lock_guard lock(from(s)->tab->mu);
      return from(s)->tab->history_index > 0 ? 1 : 0;
    };
    cef.can_go_forward = [](cef_browser_t* s) {
      std::lock_guard lock(from(s)->tab->mu);
      return from(s)->tab->history_index + 1 < from(s)->tab->history_count ? 1 : 0;
    };
    cef.go_back = [](cef_browser_t* s) { from(s)->go(-1); };
    cef.go_forward = [](cef_browser_t* s) { from(s)->go(1); };
    cef.is_loading = [](cef_browser_t* s) {
      std::lock_guard lock(from(s)->tab->mu);
      return from(s)->tab->loading ? 1 : 0;
    };
    cef.reload = [](cef_browser_t* s) {
      auto c = from(s)->core.lock();
      if (!c) return;
      {
        std::lock_guard lock(from(s)->tab->mu);
        from(s)->tab->next_transition = TT_RELOAD;
      }
      c->send_to_page("Page.reload", Json::object(), from(s)->tab->session_id);
    };
    cef.stop_load = [](cef_browser_t* s) {
      if (auto c = from(s)->core.lock()) c->send_to_page("Page.stopLoading", Json::object(), from(s)->tab->session_id);
    };
    cef.get_identifier = [](cef_browser_t* s) { return from(s)->tab->id; };
    cef.get_main_frame = [](cef_browser_t* s) { return (new CFrame(from(s)->core, from(s)->tab, true, {}))->get(); };
    cef.get_focused_frame = [](cef_browser_t* s) -> cef_frame_t* {
      auto c = from(s)->core.lock();
      if (!c) return (new CFrame(from(s)->core, from(s)->tab, true, {}))->get();
      return c->frame_of(from(s)->tab, c->focused_frame(from(s)->tab));
    };
  }
  void go(int step) {
    auto c = core.lock();
    if (!c) return;
    int entry = -1;
    {
      std::lock_guard lock(tab->mu);
      int target = tab->history_index + step;
      if (target < 0 || target >= static_cast<int>(tab->history_ids.size())) return;
      entry = tab->history_ids[static_cast<size_t>(target)];
      tab->next_transition = TT_AUTO_BOOKMARK;
    }
    c->send_to_page("Page.navigateToHistoryEntry", {{"entryId", entry}}, tab->session_id);
  }
};

}  // namespace kelvarin::cef::chromium
