// Every request a page makes: privacy headers, the request policy, the
// Shield's address check and the filter lists, counted per tab. Runs on
// CEF's IO thread beside the UI thread: each shared item under its own
// lock, one at a time; what depends on a request's origin alone comes from
// the thread's own memo (origin_facts). Also main-frame PDF responses and
// renderer crashes.

#include "handler_bodies.h"
#include "origin_facts.h"
#include "kelvarin/base/text.h"
#include "kelvarin/engine/error_pages.h"
#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/filters/element_hiding.h"
#include "kelvarin/filters/request_matching.h"
#include "kelvarin/privacy/request_policy.h"
#include "kelvarin/privacy/request_stats.h"
#include "kelvarin/privacy/site.h"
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

namespace {

// The request's address into `out`, and into `lowered` in ASCII lower
// case, buffers the calling thread keeps, with what it is as a plain
// address. Addresses are nearly always ASCII and are narrowed as they
// stand; any other text goes through the converter and leaves `lowered`
// empty.
std::optional<filters::PlainAddress> read_request_url(cef_request_t* request, std::string& out, std::string& lowered) {
  cef_string_userfree_t text = request->get_url(request);
  if (!text || !text->str) {
    lowered.clear();
    out = take_userfree_string(text);
    return std::nullopt;
  }
  const filters::NarrowedAddress read = filters::narrow_address(
      std::u16string_view(reinterpret_cast<const char16_t*>(text->str), text->length), out, lowered);
  if (!read.ascii) {
    lowered.clear();
    out = take_userfree_string(text);
    return std::nullopt;
  }
  cef_string_userfree_utf16_free(text);
  return read.plain;
}

// The tab's page address with its site, copied under its lock only when
// its stamp moved since this thread last looked (a page's requests come in
// runs): one load of the stamp per request otherwise.
struct PageCopy {
  uint64_t stamp = 0;  // no view has it
  std::optional<base::Url> address;
  std::optional<privacy::SiteView> site;  // views into `address`
};

// Each thread that judges requests keeps its own; only it touches it.
thread_local PageCopy t_page_copy;

[[gnu::noinline]] const PageCopy& copy_page(PageView& view) {
  PageCopy& copy = t_page_copy;
  std::lock_guard lock(view.address_mutex);
  copy.stamp = view.address_stamp.load(std::memory_order_relaxed);
  copy.address = view.address;
  copy.site = copy.address ? privacy::site_view(*copy.address) : std::nullopt;
  return copy;
}

inline const PageCopy& page_copy(PageView& view) {
  if (view.address_stamp.load(std::memory_order_acquire) == t_page_copy.stamp) return t_page_copy;
  return copy_page(view);
}

const std::optional<base::Url>& page_address(PageView& view) { return page_copy(view).address; }

// is_third_party(page, request) for a plain request (a host name in lower
// case): a host outside the page's registrable domain belongs to another
// site without asking the suffix list, since its own registrable domain is
// a tail of it.
bool plain_is_third_party(const PageCopy& page, std::string_view scheme, std::string_view host, OriginFacts& facts) {
  if (!page.site) return true;
  if (page.site->scheme != scheme) return true;
  const std::string_view domain = page.site->domain;
  const bool under = host.size() == domain.size() ? host == domain
                                                  : host.size() > domain.size() && host.ends_with(domain) &&
                                                        host[host.size() - domain.size() - 1] == '.';
  if (!under) return true;
  return registrable_domain(facts, host) != domain;
}

privacy::PrivacyPolicy privacy_policy(EngineShared& shared) { return shared.privacy.load(); }

void add_privacy_headers(const privacy::PrivacyPolicy& policy, cef_request_t* request) {
  if (!policy.send_gpc || !request->set_header_by_name) return;
  // Converted once per thread, and their strings looked up once: this
  // runs for every request of every page.
  struct Texts {
    CefText gpc = to_cef_text("Sec-GPC"), dnt = to_cef_text("DNT"), one = to_cef_text("1");
    const cef_string_t *gpc_text = gpc.get(), *dnt_text = dnt.get(), *one_text = one.get();
  };
  thread_local const Texts texts;
  request->set_header_by_name(request, texts.gpc_text, texts.one_text, 1);
  request->set_header_by_name(request, texts.dnt_text, texts.one_text, 1);
}

cef_return_value_t count_and_answer(const ViewData& data, uint64_t tab, bool third_party,
                                    const privacy::RequestVerdict& verdict, std::string_view host) {
  {
    std::lock_guard lock(data.shared->stats_mutex);
    privacy::record_request(data.shared->request_stats[tab], third_party, verdict);
  }
  if (!verdict.blocked) return RV_CONTINUE;
  push_engine_event(*data.shared, RequestBlocked{tab, std::string(host), verdict.reason});
  return RV_CANCEL;
}

// A sub-resource whose address is plain (what the URL parser would give
// back but for the letter case of scheme and host): judged on its text,
// with each piece of the work done once, nothing parsed, and what depends
// on the origin alone taken from this thread's memo of origins.
cef_return_value_t filter_plain_request(const ViewData& data, cef_request_t* request, std::string_view text,
                                        std::string_view lowered, filters::PlainAddress at, cef_resource_type_t type) {
  // `text` as it came, `lowered` all in lower case: what the parser would
  // give (without the fragment) is the origin of the one and the path of
  // the other. The filter lists take the lower-case text.
  const std::string_view scheme = lowered.substr(0, at.host_at - 3);
  const std::string_view host = lowered.substr(at.host_at, at.host_end - at.host_at);
  const privacy::RequestAddress address{scheme, host, base::HostKind::Domain, false};
  // The link's origin is the address up to its host: a plain address has
  // "/" right after the host and no port.
  const std::string_view origin = lowered.substr(0, at.host_end);
  OriginFacts& facts = origin_facts(origin, at.host_at);

  const uint64_t tab = data.view->tab_id;
  const PageCopy& page = page_copy(*data.view);
  const base::Url* page_ptr = page.address ? &*page.address : nullptr;
  const privacy::PrivacyPolicy policy = privacy_policy(*data.shared);
  add_privacy_headers(policy, request);

  // Whether it goes to another site, worked out once for the policy, the
  // filter lists and the counters.
  const bool third_party = page_ptr && plain_is_third_party(page, scheme, host, facts);
  privacy::RequestVerdict verdict = privacy::check_request(
      policy, page_ptr, address, false, page_ptr ? std::optional(third_party) : std::nullopt, facts.host);
  const bool may_be_listed =
      facts.standing != shield::OriginStanding::Clean && facts.standing != shield::OriginStanding::Allowed;
  if (!verdict.blocked && may_be_listed && page_flags().site_blocking.load()) {
    thread_local std::string link;
    auto make_link = [&]() -> std::string_view {
      // As normalize_link writes it: an empty query is no query, and
      // trailing "/" go.
      link.assign(origin).append(text.substr(at.host_end, at.fragment_at - at.host_end));
      const size_t query = link.find('?', at.host_end);
      if (query != std::string::npos && query + 1 == link.size()) link.pop_back();
      while (!link.empty() && link.back() == '/') link.pop_back();
      return link;
    };
    if (shield::threat_of(shield::threat_lists(), facts.standing, make_link)) {
      shield::shield_counters().dangerous_sites_blocked.fetch_add(1);
      verdict = {true, 5, std::nullopt, std::string(privacy::kReasonShieldAddress)};
    }
  }
  if (!verdict.blocked && policy.ad_filters && page_ptr &&
      filters::url_matches_rule(lowered, at, page_ptr->href(), resource_type_bit(type), third_party)) {
    verdict = {true, 1, std::nullopt, std::string(privacy::kReasonAdFilter)};
  }
  return count_and_answer(data, tab, third_party, verdict, host);
}

}  // namespace

cef_return_value_t filter_resource_request(const ViewData& data, cef_browser_t*, cef_frame_t*, cef_request_t* request,
                                           std::string_view initiator) {
  if (!request || !request->get_url) return RV_CONTINUE;
  thread_local std::string text, lowered;
  const std::optional<filters::PlainAddress> plain = read_request_url(request, text, lowered);
  const std::optional<cef_resource_type_t> type =
      request->get_resource_type ? std::optional(request->get_resource_type(request)) : std::nullopt;
  const bool main_frame = !type || *type == RT_MAIN_FRAME;
  if (!main_frame && *type != RT_SUB_FRAME && plain) {
    filters::PlainAddress at = *plain;
    at.lowered = true;
    return filter_plain_request(data, request, text, lowered, at, *type);
  }

  auto parsed = base::parse_url(text);
  if (!parsed) return RV_CONTINUE;
  const base::Url& url = *parsed;
  const uint64_t tab = data.view->tab_id;
  if (main_frame || *type == RT_SUB_FRAME) {
    DocumentRequest document;
    if (request->get_referrer_url) document.referrer = take_userfree_string(request->get_referrer_url(request));
    document.initiator = std::string(initiator);
    document.main_frame = main_frame;
    std::lock_guard lock(data.view->documents_mutex);
    if (data.view->document_requests.size() >= 64) data.view->document_requests.clear();
    data.view->document_requests[url.href()] = std::move(document);
  }

  std::optional<base::Url> page;
  if (main_frame) {
    if (url.scheme() == "data") {
      std::lock_guard lock(data.view->pending_mutex);
      if (data.view->pending_address && *data.view->pending_address == url.href()) return RV_CONTINUE;
    }
    page = url;
  } else {
    page = page_address(*data.view);
  }

  const privacy::PrivacyPolicy policy = privacy_policy(*data.shared);
  const bool web = url.scheme() == "http" || url.scheme() == "https";
  if (web) add_privacy_headers(policy, request);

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
  const bool third_party = web && page_ptr && privacy::is_third_party(*page_ptr, url);
  return count_and_answer(data, tab, third_party, verdict, url.has_host() ? url.hostname() : std::string_view());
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
  if (!data.shared->privacy.load().block_third_party_cookies) return true;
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
