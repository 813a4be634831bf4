// Main-frame navigations: the request policy, then the Shield's address
// check (which shows the "Dangerous site blocked" page), then PDF and video
// addresses that belong in the browser's own viewers. UI thread.

#include "handler_bodies.h"
#include "kelvarin/base/text.h"
#include "kelvarin/engine/error_pages.h"
#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/engine/page_text.h"
#include "kelvarin/privacy/request_policy.h"
#include "kelvarin/shield/address_check.h"
#include "kelvarin/shield/verdict.h"

namespace kelvarin::engine {
namespace {

// Decides whether a main-frame navigation goes ahead: 1 cancels it and 0 lets it load. The checks
// run in a fixed order, privacy policy, threat list, then PDF and video endings, and the first
// that matches ends the decision. Each cancel pushes an engine event that says what was stopped or
// which viewer should open the address. A threat match also queues a generated warning page, whose
// button reports a token through the console before it tries the address again.
constexpr std::string_view kBlockedStyle = R"CSS(
:root{--bg:#fff4f2;--card:#ffffff;--ink:#2a1210;--muted:#6d4a46;--line:#f1cfca;--red:#d6243a}
@media (prefers-color-scheme:dark){:root{--bg:#190b0b;--card:#241112;--ink:#fbeceb;--muted:#c9a29e;--line:#4a2325}}
*{box-sizing:border-box}
body{margin:0;min-height:100vh;display:flex;font:16px/1.55 "Segoe UI",system-ui,sans-serif;color:var(--ink);
background:radial-gradient(900px 500px at 15% 10%,#d6243a30,transparent 60%),var(--bg)}
.card{margin:auto;width:min(640px,92vw);background:var(--card);border:1px solid var(--line);border-radius:26px;
padding:42px 44px;box-shadow:0 24px 60px #0003}
.badge{width:60px;height:60px;border-radius:50%;background:var(--red);color:#fff;font-weight:700;font-size:34px;
display:flex;align-items:center;justify-content:center}
h1{font-size:28px;margin:22px 0 8px;color:var(--red)}
p{margin:0 0 14px;color:var(--muted)}
p b{color:var(--ink)}
.box{background:#d6243a14;border:1px solid var(--line);border-radius:14px;padding:12px 16px;margin:18px 0}
.row{display:flex;gap:12px;flex-wrap:wrap;align-items:center;margin-top:22px}
.btn,button{font:inherit;font-weight:600;border:0;border-radius:999px;padding:11px 26px;cursor:pointer;
text-decoration:none;display:inline-block}
.safe{color:#fff;background:linear-gradient(135deg,#7a35e6,#d4455f 60%,#ff6a00)}
.risk{background:transparent;color:var(--muted);border:1px solid var(--line);font-weight:500;font-size:14px}
.small{font-size:13px;color:var(--muted);margin-top:22px}
)CSS";

// Only the path is lowercased, so the endings must be given in lower case: "/Report.PDF" matches
// ".pdf". The minimum length applies to the whole path, and 0 leaves the decision to the endings
// alone.
bool path_ends_with(std::string_view path, std::initializer_list<std::string_view> endings, size_t min_length) {
  const std::string lower = base::ascii_lowercase(path);
  if (lower.size() < min_length) return false;
  for (auto e : endings)
    if (lower.ends_with(e)) return true;
  return false;
}

std::string host_text(const base::Url& url) { return url.has_host() ? std::string(url.hostname()) : std::string(); }

}  // namespace

std::string blocked_site_page(std::string_view address, std::string_view reason, std::string_view tag,
                              std::string_view token) {
  auto url = base::parse_url(address);
  // An address that does not parse or has no host is shown whole, so the page still names what was
  // stopped.
  const std::string host = url && url->has_host() ? std::string(url->hostname()) : std::string(address);
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Dangerous site blocked</title>"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><style>";
  html += kBlockedStyle;
  // Values are escaped for the place they land in: escape_html for visible text, script_string for
  // script literals. A new value must follow the same split, or a quote or tag in it could break
  // the page. The button logs the tag directly followed by JSON with the host as h and the token
  // as t, then waits 500 ms before navigating, which gives the message time to be handled first.
  html += "</style></head><body><main class=\"card\"><div class=\"badge\">!</div><h1>" +
          escape_html("Dangerous site blocked") + "</h1><p>Kelvarin Shield stopped <b>" + escape_html(host) +
          "</b> from loading.</p><div class=\"box\">" + escape_html(reason) +
          "</div><p>Sites like this can install viruses, steal passwords or lock your files. Going back is the safe "
          "choice.</p><div class=\"row\"><a class=\"btn safe\" href=\"https://kelvarin.com/\">Back to safety</a>"
          "<button class=\"risk\" id=\"go\">I understand the risk, open it anyway</button></div><div "
          "class=\"small\">Shield blocked this because of a public threat list. Nothing from the site was "
          "loaded.</div></main><script>(function(){var tag=" +
          script_string(tag) + ",host=" + script_string(host) + ",target=" + script_string(address) +
          ",token=" + script_string(token) +
          ";document.getElementById('go').addEventListener('click',function(){console.debug(tag+JSON.stringify({h:"
          "host,t:token}));setTimeout(function(){location.href=target;},500);});})();</script></body></html>";
  return html;
}

namespace bodies {

int decide_navigation(const ViewData& data, cef_browser_t*, cef_frame_t* frame, cef_request_t* request) {
  // CEF's C structs hold function pointers that may be null, so each is tested before its call.
  // Subframes leave here and are not judged by this function.
  if (!frame || !request || !frame->is_main || !frame->is_main(frame) || !request->get_url) return 0;
  // The string from get_url belongs to the caller and has to be freed, which is why it goes
  // through take_userfree_string.
  auto parsed = base::parse_url(take_userfree_string(request->get_url(request)));
  if (!parsed) return 0;
  base::Url url = std::move(*parsed);
  const uint64_t tab = data.view->tab_id;

  // A data address equal to the view's pending one is let through before the policy can judge it.
  // Other data addresses go on to the checks below. The lock covers only this comparison.
  if (url.scheme() == "data") {
    std::lock_guard lock(data.view->pending_mutex);
    if (data.view->pending_address && *data.view->pending_address == url.href()) return 0;
  }
  if (url.scheme() == "view-source") {
    if (auto inner = base::parse_url(url.pathname())) url = std::move(*inner);
  }

  privacy::RequestVerdict verdict;
  {
    // The policy gets a pointer into the view's address, so the lock must last for the whole call.
    // It is released before any event is pushed. A view without an address passes null.
    std::lock_guard address(data.view->address_mutex);
    verdict =
        privacy::check_request(data.shared->privacy.load(), data.view->address ? &*data.view->address : nullptr, url,
                               /*navigation=*/true);
  }
  if (verdict.blocked) {
    // An address without a host has no name to report, so a fixed text takes its place.
    push_engine_event(*data.shared,
                      RequestBlocked{tab, url.has_host() ? host_text(url) : "restricted protocol", verdict.reason});
    return 1;
  }

  if (page_flags().site_blocking.load()) {
    if (auto threat = shield::check_url(url)) {
      shield::shield_counters().dangerous_sites_blocked.fetch_add(1);
      const std::string host = base::ascii_lowercase(host_text(url));
      // The token is issued before the page is built because the page embeds it. It is tied to
      // this tab, the "allow" action and the lowercased host, and the tag given to the page ends
      // in the same "allow".
      const std::string token = issue_page_token(*data.shared, {tab, "allow", host, ""});
      queue_generated_page(*data.shared, tab,
                           blocked_site_page(url.href(), threat->reason, page_tag(tab) + "allow", token));
      push_engine_event(*data.shared, BlockNotice{host_text(url), threat->reason, tab, document_serial(*data.view)});
      return 1;
    }
  }

  // Other schemes never go to the viewers and simply load. Coming after the threat check, this
  // step cannot hand a blocked address to a viewer.
  if (url.scheme() == "http" || url.scheme() == "https") {
    // The path excludes the query, so "/a.pdf?x=1" still counts as a PDF.
    if (path_ends_with(url.pathname(), {".pdf"}, 4)) {
      push_engine_event(*data.shared, OpenInPdfViewer{tab, url.href()});
      return 1;
    }
    if (path_ends_with(url.pathname(), {".mp4", ".m4v", ".mov", ".wmv", ".avi"}, 0)) {
      push_engine_event(*data.shared, OpenInPlayer{tab, url.href()});
      return 1;
    }
  }
  return 0;
}

}  // namespace bodies
}  // namespace kelvarin::engine
