// Every request a page makes: privacy headers, the request policy, the
// Shield's address check and the filter lists, counted per tab. Runs on
// CEF's IO thread beside the UI thread: each shared item under its own
// lock, one at a time. Also main-frame PDF responses and renderer crashes.

#include "handler_bodies.h"
#include "kelvarin/base/text.h"
#include "kelvarin/engine/error_pages.h"
#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/filters/element_hiding.h"
#include "kelvarin/filters/request_matching.h"
#include "kelvarin/privacy/request_policy.h"
#include "kelvarin/privacy/request_stats.h"
#include "kelvarin/shield/address_check.h"
#include "kelvarin/shield/verdict.h"

namespace kelvarin::engine {

filters::ResourceType resource_type_bit(std::optional<cef_resource_type_t> type) {
  namespace k = filters::kind;
  if (!type) return k::document;
  switch (*type) {
    case RT_MAIN_FRAME: return k::document;
    case RT_SUB_FRAME: return k::subdocument;
    case RT_STYLESHEET: return k::stylesheet;
    case RT_SCRIPT: return k::script;
    case RT_IMAGE: return k::image;
    case RT_FONT_RESOURCE: return k::font;
    case RT_OBJECT: return k::object;
    case RT_MEDIA: return k::media;
    case RT_FAVICON: return k::image;
    case RT_XHR: return k::xmlhttprequest;
    case RT_PING: return k::ping;
    case RT_PLUGIN_RESOURCE: return k::object;
    default: return k::other;
  }
}

void report_engine_stopped(EngineShared& shared, const std::string& reason) {
  if (shared.engine_stopped.exchange(true)) return;
  if (shared.log) write_stability_line(*shared.log, "Engine stopped: " + reason);
  push_engine_event(shared, EngineStopped{});
}

namespace bodies {

cef_return_value_t filter_resource_request(const ViewData& data, cef_browser_t*, cef_frame_t*, cef_request_t* request) {
  if (!request || !request->get_url) return RV_CONTINUE;
  auto parsed = base::parse_url(take_userfree_string(request->get_url(request)));
  if (!parsed) return RV_CONTINUE;
  const base::Url& url = *parsed;
  const std::optional<cef_resource_type_t> type =
      request->get_resource_type ? std::optional(request->get_resource_type(request)) : std::nullopt;
  const bool main_frame = !type || *type == RT_MAIN_FRAME;
  const uint64_t tab = data.view->tab_id;
  if ((main_frame || *type == RT_SUB_FRAME) && request->get_referrer_url) {
    std::string referrer = take_userfree_string(request->get_referrer_url(request));
    std::lock_guard lock(data.view->referrers_mutex);
    if (data.view->document_referrers.size() >= 64) data.view->document_referrers.clear();
    data.view->document_referrers[url.href()] = std::move(referrer);
  }

  std::optional<base::Url> page;
  if (main_frame) {
    if (url.scheme() == "data") {
      std::lock_guard lock(data.view->pending_mutex);
      if (data.view->pending_address && *data.view->pending_address == url.href()) return RV_CONTINUE;
    }
    page = url;
  } else {
    std::lock_guard lock(data.view->address_mutex);
    page = data.view->address;
  }

  core::PrivacyPolicy policy;
  {
    std::lock_guard lock(data.shared->privacy_mutex);
    policy = data.shared->privacy;
  }
  const bool web = url.scheme() == "http" || url.scheme() == "https";
  if (policy.send_gpc && web && request->set_header_by_name) {
    // Converted once per thread: this runs for every request of every page.
    thread_local const CefText gpc = to_cef_text("Sec-GPC"), dnt = to_cef_text("DNT"), one = to_cef_text("1");
    request->set_header_by_name(request, gpc.get(), one.get(), 1);
    request->set_header_by_name(request, dnt.get(), one.get(), 1);
  }

  const base::Url* page_ptr = page ? &*page : nullptr;
  privacy::RequestVerdict verdict = privacy::check_request(policy, page_ptr, url, main_frame);
  if (!verdict.blocked && page_flags().site_blocking.load()) {
    if (auto threat = shield::check_url(url)) {
      shield::shield_counters().dangerous_sites_blocked.fetch_add(1);
      if (main_frame) {
        const std::string host = base::ascii_lowercase(url.hostname());
        const std::string token = issue_page_token(*data.shared, {tab, "allow", host, ""});
        queue_generated_page(*data.shared, tab,
                             blocked_site_page(url.href(), threat->reason, page_tag(tab) + "allow", token));
      }
      verdict = {true, 5, std::nullopt, std::string(privacy::kReasonShieldAddress)};
    }
  }
  if (!verdict.blocked && policy.ad_filters && page_ptr &&
      filters::url_matches_rule(url, *page_ptr, resource_type_bit(type))) {
    verdict = {true, 1, std::nullopt, std::string(privacy::kReasonAdFilter)};
  }
  {
    std::lock_guard lock(data.shared->stats_mutex);
    privacy::record_request(data.shared->request_stats[tab], page_ptr, url, verdict);
  }
  if (!verdict.blocked) return RV_CONTINUE;
  push_engine_event(*data.shared,
                    RequestBlocked{tab, url.has_host() ? std::string(url.hostname()) : std::string(), verdict.reason});
  return RV_CANCEL;
}

void detect_pdf_response(const ViewData& data, cef_frame_t* frame, cef_request_t* request, cef_response_t* response) {
  if (!frame || !request || !response || !frame->is_main || frame->is_main(frame) != 1) return;
  if (request->get_resource_type && request->get_resource_type(request) != RT_MAIN_FRAME) return;
  if (!response->get_mime_type) return;
  if (!base::ascii_iequals(take_userfree_string(response->get_mime_type(response)), "application/pdf")) return;
  const std::string address = request->get_url ? take_userfree_string(request->get_url(request)) : std::string();
  push_engine_event(*data.shared, OpenInPdfViewer{data.view->tab_id, address});
}

void report_page_crash(const ViewData& data, cef_termination_status_t status, int error_code,
                       const cef_string_t* error_text) {
  const uint64_t tab = data.view->tab_id;
  if (status == TS_PROCESS_CRASHED && error_code == kEngineGoneCode) {
    // The whole engine went, not this page: every browser reports it, the
    // application hears it once and offers to start the engine again.
    {
      std::lock_guard lock(data.shared->crashed_mutex);
      data.shared->crashed_tabs.insert(tab);
    }
    report_engine_stopped(*data.shared, cef_string_to_string(error_text));
    return;
  }
  if (data.shared->log) {
    write_stability_line(*data.shared->log, "Page crash (tab " + std::to_string(tab) + "): status " +
                                                std::to_string(int(status)) + ", code " + std::to_string(error_code) +
                                                ", " + cef_string_to_string(error_text));
  }
  {
    std::lock_guard lock(data.shared->crashed_mutex);
    data.shared->crashed_tabs.insert(tab);
  }
  push_engine_event(*data.shared, PageCrashed{tab});
}

void inject_cosmetic_filters(const ViewData& data, cef_frame_t* frame) {
  if (!frame || !frame->execute_java_script) return;
  {
    std::lock_guard lock(data.shared->cosmetic_mutex);
    if (!data.shared->cosmetic_filters) return;
  }
  auto engine = filters::installed_filter_engine();
  if (!engine) return;
  std::string host;
  {
    std::lock_guard lock(data.view->address_mutex);
    const auto& a = data.view->address;
    if (!a || (a->scheme() != "http" && a->scheme() != "https") || !a->has_host()) return;
    host = base::ascii_lowercase(a->hostname());
  }
  const std::string css = filters::element_hiding_css(*engine, host);
  if (css.empty()) return;
  const std::string script =
      "(function(){var old=document.getElementById('kelvarin-ad-filter');if(old)old.remove();"
      "var s=document.createElement('style');s.id='kelvarin-ad-filter';s.textContent=" +
      filters::style_text_json(css) + ";(document.head||document.documentElement).appendChild(s);})();";
  CefText code = to_cef_text(script);
  frame->execute_java_script(frame, code.get(), nullptr, 0);
}

bool cookie_allowed(const ViewData& data, cef_request_t* request) {
  {
    std::lock_guard lock(data.shared->privacy_mutex);
    if (!data.shared->privacy.block_third_party_cookies) return true;
  }
  if (!request || !request->get_url) return true;
  // The main frame's own navigation is first party by definition.
  if (!request->get_resource_type || request->get_resource_type(request) == RT_MAIN_FRAME) return true;
  auto url = base::parse_url(take_userfree_string(request->get_url(request)));
  if (!url) return true;
  std::lock_guard lock(data.view->address_mutex);
  return !data.view->address || !privacy::is_third_party(*data.view->address, *url);
}

}  // namespace bodies
}  // namespace kelvarin::engine
