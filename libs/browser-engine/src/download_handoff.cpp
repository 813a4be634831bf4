// Downloads never run inside Chromium: the address, its cookies and the
// suggested name are handed to the browser, which checks them and gives them
// to its own download manager. Cookie texts are never logged.

#include <chrono>

#include "handler_bodies.h"
#include "kelvarin/base/url.h"
#include "kelvarin/engine/download_handoff.h"
#include "kelvarin/privacy/request_policy.h"

namespace kelvarin::engine {

namespace {

// The Referer of the default policy, strict-origin-when-cross-origin: the
// whole address (without its fragment) to the same origin, the origin alone
// to another, nothing from https to http.
std::string default_referrer(const std::optional<base::Url>& page, const std::optional<base::Url>& target) {
  if (!page || !target || (page->scheme() != "http" && page->scheme() != "https")) return {};
  if (page->scheme() == "https" && target->scheme() != "https") return {};
  if (page->origin() == target->origin()) return base::with_fragment(*page, std::nullopt).href();
  return page->origin() + "/";
}

}  // namespace

void begin_download_handoff(const std::shared_ptr<EngineShared>& shared, const PageView& view, std::string address,
                            std::optional<std::string> suggested_name, std::optional<DocumentRequest> asked_by) {
  const uint64_t key = shared->next_download_key.fetch_add(1) + 1;
  PageView& page_view = const_cast<PageView&>(view);
  std::optional<base::Url> page;
  {
    std::lock_guard lock(page_view.address_mutex);
    page = view.address;
  }
  std::optional<base::Url> target;
  if (auto parsed = base::parse_url(address)) target = std::move(*parsed);
  // What Chromium itself sent when the page asked for the address; else
  // what the default policy lets through.
  std::optional<DocumentRequest> sent;
  if (target) {
    std::lock_guard lock(page_view.documents_mutex);
    if (auto it = view.document_requests.find(target->href()); it != view.document_requests.end()) sent = it->second;
  }
  std::string referrer = sent ? sent->referrer : default_referrer(page, target);
  // The document that asked decides the SameSite cookies, not the tab's
  // page: a frame of another site must not fetch with the page's Strict
  // and Lax cookies. A tab's navigation nobody asked for is the browser's
  // own (typed, a bookmark); any other asker nobody can name gets none.
  const DocumentRequest asker = asked_by ? std::move(*asked_by) : sent.value_or(DocumentRequest{});
  std::optional<base::Url> initiator;
  if (auto parsed = base::parse_url(asker.initiator); parsed && parsed->has_host()) initiator = std::move(*parsed);
  const bool browsers_own = asker.main_frame && asker.initiator.empty();
  const bool third_party = !asker.main_frame && (!page || !target || privacy::is_third_party(*page, *target));
  const bool same_site =
      target && !third_party && (browsers_own || (initiator && !privacy::is_third_party(*initiator, *target)));
  const bool blocked = shared->privacy.load().block_third_party_cookies;
  const std::string visit_url = address;
  {
    std::lock_guard lock(shared->downloads_mutex);
    PendingDownload& p = shared->pending_downloads[key];
    p.address = std::move(address);
    p.suggested_name = std::move(suggested_name);
    p.referrer = std::move(referrer);
    p.created = std::chrono::steady_clock::now();
    p.tab = view.tab_id & ~kDevToolsBit;
    p.same_site = same_site;
    p.third_party = third_party;
    p.third_party_blocked = blocked;
  }
  auto manager = CefPtr<cef_cookie_manager_t>::adopt(cef_cookie_manager_get_global_manager(nullptr));
  bool visiting = false;
  if (manager && manager->visit_url_cookies) {
    CefText url = to_cef_text(visit_url);
    visiting = manager->visit_url_cookies(manager.get(), url.get(), 1,
                                          new_download_cookie_visitor(shared, key).release()) != 0;
  }
  // No cookie will come: hand it on at the next frame, not after the wait.
  if (!visiting) {
    std::lock_guard lock(shared->downloads_mutex);
    if (auto it = shared->pending_downloads.find(key); it != shared->pending_downloads.end())
      it->second.complete = true;
  }
}

namespace bodies {

void start_download_handoff(const ViewData& data, cef_download_item_t* item, const cef_string_t* suggested_name) {
  if (!item || !item->get_url) return;
  std::string address = take_userfree_string(item->get_url(item));
  if (!base::is_web_address(address)) return;
  std::string suggested = cef_string_to_string(suggested_name);
  begin_download_handoff(data.shared, *data.view, std::move(address),
                         suggested.empty() ? std::nullopt : std::optional(std::move(suggested)));
}

int collect_download_cookie(const std::shared_ptr<EngineShared>& shared, uint64_t key, const OwnedCookie& cookie,
                            int count, int total) {
  std::lock_guard lock(shared->downloads_mutex);
  auto it = shared->pending_downloads.find(key);
  if (it == shared->pending_downloads.end()) return 1;
  // As Chromium sends them: HTTP-only cookies go with an HTTP request;
  // Strict and Lax ones (Lax is the default of a cookie naming none) only
  // when the document that asked is of the address's site; a SameSite=None
  // (so Secure) one also from another site, but from a frame of another
  // site than the page's not while third-party cookies are blocked.
  const PendingDownload& p = it->second;
  const bool sent = cookie.same_site == CEF_COOKIE_SAME_SITE_NO_RESTRICTION
                        ? p.same_site || (cookie.secure && !(p.third_party && p.third_party_blocked))
                        : p.same_site;
  if (sent) it->second.cookies.push_back(cookie.name + "=" + cookie.value);
  if (count + 1 >= total) it->second.complete = true;
  return 1;
}

void end_download_cookie_visit(EngineShared& shared, uint64_t key) {
  std::lock_guard lock(shared.downloads_mutex);
  if (auto it = shared.pending_downloads.find(key); it != shared.pending_downloads.end()) it->second.complete = true;
}

void collect_context_menu(const ViewData& data, cef_frame_t*, cef_context_menu_params_t* params,
                          cef_menu_model_t* model) {
  if (model && model->clear) model->clear(model);
  if (!params) return;
  auto text_of = [](cef_string_userfree_t s) { return take_userfree_string(s); };
  auto present = [](std::string s) { return s.empty() ? std::nullopt : std::optional(std::move(s)); };
  ContextMenuRequested event;
  event.tab = data.view->tab_id;
  if (params->get_link_url) event.link = present(text_of(params->get_link_url(params)));
  if (params->get_media_type && params->get_media_type(params) == CM_MEDIATYPE_IMAGE && params->get_source_url)
    event.image = present(text_of(params->get_source_url(params)));
  if (params->get_xcoord) event.x = params->get_xcoord(params);
  if (params->get_ycoord) event.y = params->get_ycoord(params);
  if (params->get_selection_text) event.selection = text_of(params->get_selection_text(params));
  event.editable = params->is_editable && params->is_editable(params) != 0;
  push_engine_event(*data.shared, std::move(event));
}

void fetch_favicon(const ViewData& data, cef_browser_t* browser, const std::vector<std::string>& icon_urls) {
  if (icon_urls.empty() || !browser || !browser->get_host) return;
  auto host = CefPtr<cef_browser_host_t>::adopt(browser->get_host(browser));
  if (!host || !host->download_image) return;
  CefText url = to_cef_text(icon_urls.front());
  host->download_image(host.get(), url.get(), 1, 32, 0,
                       new_favicon_image_callback(data.shared, data.view->tab_id).release());
}

void deliver_favicon(const std::shared_ptr<EngineShared>& shared, uint64_t tab, cef_image_t* image) {
  if (!image || !image->get_as_bitmap) return;
  int width = 0, height = 0;
  auto bitmap = CefPtr<cef_binary_value_t>::adopt(
      image->get_as_bitmap(image, 1.0f, CEF_COLOR_TYPE_RGBA_8888, CEF_ALPHA_TYPE_PREMULTIPLIED, &width, &height));
  if (!bitmap) return;
  std::vector<uint8_t> bytes = binary_value_to_bytes(bitmap.get());
  if (width <= 0 || height <= 0 || bytes.size() != size_t(width) * size_t(height) * 4) return;
  push_engine_event(*shared, FaviconLoaded{tab, std::move(bytes), uint32_t(width), uint32_t(height)});
}

}  // namespace bodies
}  // namespace kelvarin::engine
