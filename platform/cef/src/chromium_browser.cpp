// The browser, host and frame objects of a page: what the engine asks of a
// browser (history steps, reloads, zoom, focus, printing, closing) turned
// into protocol commands on the page's session.
#include "chromium_browser.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "text.h"

namespace kelvarin::cef::chromium {

// The frame object gets no frame id, so a sub-frame made here is known only by the given address:
// its get_url returns that address, while load_url and execute_java_script on it do nothing. The
// main frame works without an id.
cef_frame_t* Core::frame_arg(const std::shared_ptr<Tab>& tab, bool main, const std::string& url) {
  return (new CFrame(weak_from_this(), tab, main, url))->get();
}

// The frame object of one frame of the tree; an unknown or empty id is the
// main frame.
cef_frame_t* Core::frame_of(const std::shared_ptr<Tab>& tab, const std::string& frame_id) {
  std::string url;
  bool main;
  {
    // The address is copied while the lock is held, because another thread may change the tree as
    // soon as it is released; the frame object is then built outside the lock.
    std::lock_guard lock(tab->mu);
    auto it = tab->frames.find(frame_id);
    // The last test also guards the next line: the iterator is read only when main is false, which
    // means the id was found in the tree.
    main = frame_id.empty() || frame_id == tab->main_frame_id || it == tab->frames.end();
    if (!main) url = it->second.url;
  }
  // No id is passed on even if the caller gave one, so the object stays the main frame and reports
  // the tab's current address, whichever frame id is the main one later.
  if (main) return (new CFrame(weak_from_this(), tab, true, {}))->get();
  return (new CFrame(weak_from_this(), tab, false, url, frame_id))->get();
}

// The frame a request belongs to: the main frame, or a sub-frame by its id,
// at the document address it is loading (else the address the tree holds);
// none for a worker that belongs to no frame.
cef_frame_t* Core::request_frame(const std::shared_ptr<Tab>& tab, bool main, const std::string& frame_id,
                                 const std::string& url) {
  if (frame_id == kNoFrame) return nullptr;
  if (main) return frame_arg(tab);
  std::string address = url;
  // The tree is consulted only when the request brought no address. A frame missing from the tree
  // still gets an object, with its id and an empty address.
  if (address.empty()) {
    std::lock_guard lock(tab->mu);
    if (auto it = tab->frames.find(frame_id); it != tab->frames.end()) address = it->second.url;
  }
  return (new CFrame(weak_from_this(), tab, false, address, frame_id))->get();
}

// Fills the C function table. The slots are captureless lambdas, so each finds its state through
// from(s). The tab is held strongly and the Core weakly: a host may outlive the Core, which is why
// the slots that need it lock it first and do nothing once it is gone.
CHost::CHost(std::weak_ptr<Core> c, std::shared_ptr<Tab> t) : core(std::move(c)), tab(std::move(t)) {
  cef.get_browser = [](cef_browser_host_t* s) { return browser_of(*from(s)->tab); };
  cef.close_browser = [](cef_browser_host_t* s, int) {
    auto c = from(s)->core.lock();
    if (!c) return;
    auto& tab = from(s)->tab;
    {
      std::lock_guard lock(tab->mu);
      // Testing and setting closing under one lock means that two threads closing at once send a
      // single Target.closeTarget.
      if (tab->closed || tab->closing) return;
      tab->closing = true;
    }
    // The reply handler keeps the tab alive but not the Core, so a pending close cannot hold the
    // Core up.
    std::weak_ptr<Core> weak = c;
    c->send("Target.closeTarget", {{"targetId", tab->target_id}}, {}, [weak, tab](const Json& reply) {
      // A target that is already gone closes here; otherwise targetDestroyed does it.
      if (reply.contains("error"))
        if (auto c = weak.lock()) c->post_ui([c, tab] { c->finish_close(tab); });
    });
  };
  cef.set_focus = [](cef_browser_host_t* s, int focus) {
    auto c = from(s)->core.lock();
    if (!c) return;
    bool hidden;
    {
      std::lock_guard lock(from(s)->tab->mu);
      // The wish is stored even while the page is hidden and nothing is sent. A set_focus(1) on a
      // hidden page thus takes effect later, when was_hidden(0) reads focus_wanted.
      from(s)->tab->focus_wanted = focus != 0;
      hidden = from(s)->tab->hidden;
    }
    if (!hidden) c->send("Emulation.setFocusEmulationEnabled", {{"enabled", focus != 0}}, from(s)->tab->session_id);
  };
  cef.get_zoom_level = [](cef_browser_host_t* s) {
    std::lock_guard lock(from(s)->tab->mu);
    return from(s)->tab->zoom_level;
  };
  cef.set_zoom_level = [](cef_browser_host_t* s, double level) {
    auto c = from(s)->core.lock();
    // NaN has to be refused here because std::clamp would hand it back unchanged. Finite levels
    // are limited instead: 12.0 is stored as 9.0 and -20.0 as -8.0.
    if (!c || !std::isfinite(level)) return;
    {
      std::lock_guard lock(from(s)->tab->mu);
      from(s)->tab->zoom_level = std::clamp(level, -8.0, 9.0);
    }
    c->apply_metrics(from(s)->tab);
  };
  cef.download_image = [](cef_browser_host_t* s, const cef_string_t* image_url, int is_favicon, uint32_t max_size,
                          int bypass_cache, cef_download_image_callback_t* callback) {
    auto c = from(s)->core.lock();
    // The slot owns a reference to the callback: it is released on this early exit, and otherwise
    // handed to download_image along with the pointer.
    if (!c || !callback) {
      release_ref(callback);
      return;
    }
    c->download_image(from(s)->tab, u8(image_url), is_favicon != 0, max_size, bypass_cache != 0, callback);
  };
  cef.print_to_pdf = [](cef_browser_host_t* s, const cef_string_t* path, const cef_pdf_print_settings_t* settings,
                        cef_pdf_print_callback_t* callback) {
    auto c = from(s)->core.lock();
    std::string file = u8(path);
    // Without settings the object stays empty and Chromium uses its own defaults. For the same
    // reason, sizes that are not positive and empty strings are left out below rather than sent.
    Json p = Json::object();
    if (settings) {
      p["landscape"] = settings->landscape != 0;
      p["printBackground"] = settings->print_background != 0;
      if (settings->scale > 0) p["scale"] = settings->scale;
      if (settings->paper_width > 0) p["paperWidth"] = settings->paper_width;
      if (settings->paper_height > 0) p["paperHeight"] = settings->paper_height;
      p["preferCSSPageSize"] = settings->prefer_css_page_size != 0;
      // Other margin types send no margin at all, which leaves Chromium's default margins in
      // place.
      if (settings->margin_type == PDF_PRINT_MARGIN_NONE) {
        p["marginTop"] = p["marginRight"] = p["marginBottom"] = p["marginLeft"] = 0;
      } else if (settings->margin_type == PDF_PRINT_MARGIN_CUSTOM) {
        p["marginTop"] = settings->margin_top;
        p["marginRight"] = settings->margin_right;
        p["marginBottom"] = settings->margin_bottom;
        p["marginLeft"] = settings->margin_left;
      }
      if (auto ranges = u8(&settings->page_ranges); !ranges.empty()) p["pageRanges"] = ranges;
      p["displayHeaderFooter"] = settings->display_header_footer != 0;
      if (auto h = u8(&settings->header_template); !h.empty()) p["headerTemplate"] = h;
      if (auto f = u8(&settings->footer_template); !f.empty()) p["footerTemplate"] = f;
      p["generateTaggedPDF"] = settings->generate_tagged_pdf != 0;
      p["generateDocumentOutline"] = settings->generate_document_outline != 0;
    }
    // Reports the result and gives up the callback's reference, so it may run only once per print.
    // Copies of this lambda share the same raw pointer; the early failure below returns before the
    // command that carries the other copy is sent.
    auto finish = [callback, file](bool ok) {
      if (!callback) return;
      auto text = u16(file);
      cef_string_t s = borrow(text);
      if (callback->on_pdf_print_finished) callback->on_pdf_print_finished(callback, &s, ok ? 1 : 0);
      release_ref(callback);
    };
    if (!c || file.empty()) {
      finish(false);
      return;
    }
    std::weak_ptr<Core> weak = c;
    // The result passes through three threads: the reply arrives on the reader, the file is
    // written on the work thread, and finish runs on the UI thread.
    c->send("Page.printToPDF", p, from(s)->tab->session_id, [weak, file, finish](const Json& reply) {
      auto c = weak.lock();
      if (!c) return;
      // The file is written on the work thread, not the reader's.
      c->post_work([weak, file, finish, reply] {
        bool ok = false;
        if (reply.contains("result")) {
          auto bytes = decode_base64(jstr(jget(reply, "result"), "data"));
          if (bytes && !bytes->empty()) {
            // The bytes go to a neighbouring file first, "a.pdf.part" for "a.pdf", and are renamed
            // only when complete, so the requested path never shows a half-written document.
            std::string tmp = file + ".part";
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
            // Closing before the stream is tested flushes the buffer, so a write that fails only
            // at the end, as on a full disk, still counts as a failure.
            out.close();
            std::error_code ec;
            if (out) std::filesystem::rename(tmp, file, ec);
            ok = out && !ec;
            // ok is already settled here, so reusing ec for the removal cannot change the reported
            // result.
            if (!ok) std::filesystem::remove(tmp, ec);
          }
        }
        if (auto c = weak.lock()) c->post_ui([finish, ok] { finish(ok); });
      });
    });
  };
  cef.execute_dev_tools_method = [](cef_browser_host_t* s, int message_id, const cef_string_t* method,
                                    cef_dictionary_value_t* params) {
    release_ref(params);
    auto c = from(s)->core.lock();
    std::string name = u8(method);
    auto dot = name.find('.');
    // Both a domain and a method name are needed: "Page.enable" passes, while "Page", ".enable"
    // and "Page." return 0, which tells the caller that nothing was sent.
    if (!c || dot == 0 || dot == std::string::npos || dot + 1 == name.size()) return 0;
    {
      std::lock_guard lock(from(s)->tab->mu);
      if (from(s)->tab->closed) return 0;
    }
    {
      std::lock_guard lock(c->mu);
      if (c->dead) return 0;
    }
    // 0 asks the layer for an id of its own; ids it hands out are never 0.
    int id = message_id;
    while (id == 0) id = c->next_method_id.fetch_add(1) & 0x7fffffff;
    c->send(name, Json::object(), from(s)->tab->session_id);
    return id;
  };
  cef.was_resized = [](cef_browser_host_t* s) {
    if (auto c = from(s)->core.lock()) {
      c->query_view(from(s)->tab);
      c->apply_metrics(from(s)->tab);
    }
  };
  cef.notify_screen_info_changed = [](cef_browser_host_t* s) {
    if (auto c = from(s)->core.lock()) {
      c->query_view(from(s)->tab);
      c->apply_metrics(from(s)->tab);
    }
  };
  cef.was_hidden = [](cef_browser_host_t* s, int hidden) {
    auto c = from(s)->core.lock();
    if (!c) return;
    bool focus;
    {
      std::lock_guard lock(from(s)->tab->mu);
      // A repeated call with the same state stops here, so it neither resends the focus command
      // nor restarts the screencast.
      if (from(s)->tab->hidden == (hidden != 0)) return;
      from(s)->tab->hidden = hidden != 0;
      focus = from(s)->tab->focus_wanted;
    }
    // Emulated focus keeps a page visible to Chromium: off while hidden, the
    // page becomes a background tab (with its window marked hidden).
    c->send("Emulation.setFocusEmulationEnabled", {{"enabled", !hidden && focus}}, from(s)->tab->session_id);
    if (hidden) {
      c->stop_screencast(from(s)->tab);
    } else {
      c->start_screencast(from(s)->tab);
      c->capture(from(s)->tab);
    }
  };
  cef.invalidate = [](cef_browser_host_t* s, cef_paint_element_type_t type) {
    // Only the page view can be captured on request; a call for the popup element is ignored.
    if (type != PET_VIEW) return;
    if (auto c = from(s)->core.lock()) c->capture(from(s)->tab);
  };
  install_input();
  cef.get_visible_navigation_entry = [](cef_browser_host_t* s) -> cef_navigation_entry_t* {
    auto& tab = from(s)->tab;
    auto* entry = new CNavEntry();
    // One lock covers all the reads, so address, title, status and security describe the same
    // moment.
    std::lock_guard lock(tab->mu);
    entry->url = tab->url;
    entry->title = tab->title;
    entry->status = tab->http_status;
    if (tab->url.rfind("https:", 0) == 0) {
      // An https page gets security facts even when none have arrived yet; they are then the
      // defaults. For other schemes the entry's security is left untouched.
      SecurityFacts f = tab->security.value_or(SecurityFacts{});
      // What the page shows (certificate errors let through, mixed content)
      // joins what its document's connection said.
      if (auto& v = tab->visible_security) {
        f.secure = f.secure || v->secure;
        // Status bits are joined, so a problem noted by either source survives: 0x1 and 0x4 give
        // 0x5. Version and chain are different: the document's connection wins, and the visible
        // state only fills in what it left unknown or empty.
        f.cert_status |= v->cert_status;
        f.content_status |= v->content_status;
        if (f.version == SSL_CONNECTION_VERSION_UNKNOWN) f.version = v->version;
        if (f.chain.empty()) f.chain = v->chain;
      }
      entry->security = std::move(f);
    }
    return entry->get();
  };
}

}  // namespace kelvarin::cef::chromium
