// Downloads: Chromium is told to write none; a download a page starts is
// handed to the engine's download handler with its address, name and type,
// and the browser fetches the file itself.

#include "chromium_browser.h"
#include "text.h"

namespace kelvarin::cef::chromium {

// Reader thread: Chromium refuses to write a download itself (the behaviour
// is "deny"); the engine hears of it and fetches the file on its own.
bool Core::download_event(const std::string& method, const Json& params) {
  if (method == "Browser.downloadWillBegin") {
    downloads[jstr(params, "guid")] = {jstr(params, "url"), jstr(params, "suggestedFilename")};
    std::shared_ptr<Tab> tab = tab_of_frame(jstr(params, "frameId"));
    if (!tab) return true;
    std::string url = jstr(params, "url"), name = jstr(params, "suggestedFilename"), mime;
    {
      std::lock_guard lock(tab->mu);
      if (auto it = tab->mime_by_url.find(url); it != tab->mime_by_url.end()) mime = it->second;
    }
    std::weak_ptr<Core> weak = weak_from_this();
    post_ui([weak, tab, url, name, mime] {
      auto c = weak.lock();
      if (!c) return;
      c->with_handler<&cef_client_t::get_download_handler>(tab, [&](cef_download_handler_t* h) {
        auto u = u16(url), m = u16("GET"), n = u16(name);
        cef_string_t us = borrow(u), ms = borrow(m), ns = borrow(n);
        if (h->can_download && !h->can_download(h, c->browser_arg(*tab), &us, &ms)) return;
        if (h->on_before_download)
          h->on_before_download(h, c->browser_arg(*tab), (new CDownloadItem(url, name, mime))->get(), &ns,
                                (new CBeforeDownloadCallback())->get());
        if (h->on_download_updated)
          h->on_download_updated(h, c->browser_arg(*tab), (new CDownloadItem(url, name, mime))->get(),
                                 (new CDownloadItemCallback())->get());
      });
    });
    return true;
  }
  if (method == "Browser.downloadProgress") {
    if (jstr(params, "state") != "inProgress") downloads.erase(jstr(params, "guid"));
    return true;
  }
  return false;
}

// Any thread: the tab a frame belongs to: a page's main frame or a frame
// of another site by its target, any other frame by the page's frame tree.
std::shared_ptr<Tab> Core::tab_of_frame(const std::string& frame_id) {
  if (auto tab = tab_of_target(owner_target(frame_id))) return tab;
  std::vector<std::shared_ptr<Tab>> open;
  {
    std::lock_guard lock(mu);
    for (auto& [id, t] : tabs) open.push_back(t);
  }
  for (auto& t : open) {
    std::lock_guard lock(t->mu);
    if (t->main_frame_id == frame_id || t->frames.count(frame_id)) return t;
  }
  return nullptr;
}

}  // namespace kelvarin::cef::chromium
