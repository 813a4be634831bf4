// Loads of a page tab: the browser's scripts go into every finished http and
// https page, failed loads get the browser's own error pages, and the start
// and end of loading reach the frame update. UI thread; one lock at a time.

#include "handler_bodies.h"
#include "kelvarin/base/text.h"
#include "kelvarin/engine/error_pages.h"
#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/engine/page_text.h"

namespace kelvarin::engine {

void queue_generated_page(EngineShared& shared, uint64_t tab, std::string html) {
  {
    std::lock_guard lock(shared.deferred_mutex);
    shared.deferred_loads.emplace_back(tab, data_url_page(html));
  }
  shared.request_repaint();
}

namespace bodies {

void inject_page_agent(const ViewData& data, cef_browser_t*, cef_frame_t* frame, int) {
  if (!frame || !frame->is_main || !frame->is_main(frame)) return;
  std::string scheme;
  {
    std::lock_guard lock(data.view->address_mutex);
    if (data.view->address) scheme = std::string(data.view->address->scheme());
  }
  if (scheme != "http" && scheme != "https") return;
  // The tab keeps its web address while one of our data: pages shows; that
  // page gets no scripts either.
  if (frame->get_url) {
    const std::string shown = take_userfree_string(frame->get_url(frame));
    if (!shown.empty() && !base::ascii_istarts_with(shown, "http:") && !base::ascii_istarts_with(shown, "https:"))
      return;
  }
  inject_cosmetic_filters(data, frame);
  if (!frame->execute_java_script) return;
  CefText script = to_cef_text(page_agent_script(data.view->tab_id, document_token(*data.view)));
  frame->execute_java_script(frame, script.get(), nullptr, 0);
}

void show_load_error_page(const ViewData& data, cef_frame_t* frame, int error_code, const cef_string_t* error_text,
                          const cef_string_t* failed_url) {
  if (!frame || error_code == -3 || !frame->is_main || !frame->is_main(frame)) return;
  const std::string error = cef_string_to_string(error_text);
  const std::string failed = cef_string_to_string(failed_url);
  if (failed.starts_with("data:")) return;
  const uint64_t tab = data.view->tab_id;
  if (!shows_certificate_warning(error)) {
    queue_generated_page(*data.shared, tab, error_page_html(error, failed));
    return;
  }
  const std::string host = base::ascii_lowercase(failed_host(failed));
  std::string certificate;
  {
    std::lock_guard lock(data.shared->exceptions_mutex);
    auto it = data.shared->refused_certificates.find(tab);
    if (it != data.shared->refused_certificates.end() && it->second.first == host) certificate = it->second.second;
  }
  const std::string token = issue_page_token(*data.shared, {tab, "trust", host, certificate});
  queue_generated_page(*data.shared, tab, certificate_warning_html(error, failed, page_tag(tab) + "trust", token));
}

void report_loading_state(const ViewData& data, bool loading) {
  const uint64_t tab = data.view->tab_id;
  if (loading) {
    {
      std::lock_guard lock(data.shared->stats_mutex);
      data.shared->request_stats[tab] = PageRequestStats{};
    }
    push_engine_event(*data.shared, LoadingStarted{tab, false});
    return;
  }
  {
    std::lock_guard lock(data.view->pending_mutex);
    data.view->pending_address.reset();
  }
  push_engine_event(*data.shared, LoadingFinished{tab});
}

int accept_certificate_error(const ViewData& data, const cef_string_t* request_url,
                             const std::string& certificate_sha256, cef_callback_t* callback) {
  auto url = base::parse_url(cef_string_to_string(request_url));
  if (!url || !url->has_host()) return 0;
  const std::string host = base::ascii_lowercase(url->hostname());
  // An exception holds for the certificate the user saw, not for whatever
  // the host presents next. Chromium names no certificate while the
  // connection waits, so there the digest is empty on both sides.
  bool trusted = false;
  {
    std::lock_guard lock(data.shared->exceptions_mutex);
    trusted = data.shared->certificate_exceptions.contains(certificate_exception_key(host, certificate_sha256));
    if (!trusted) data.shared->refused_certificates[data.view->tab_id] = {host, certificate_sha256};
  }
  if (!trusted || !callback || !callback->cont) return 0;
  callback->cont(callback);
  return 1;
}

}  // namespace bodies
}  // namespace kelvarin::engine
