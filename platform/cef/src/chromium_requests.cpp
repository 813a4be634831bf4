// Request interception and logins: every request of a page, its frames
// and workers is paused twice by the Fetch domain (before it goes out, and
// when its headers are in) and passes the engine's resource-request handler
// and cookie filter on the reader thread, as Chromium's IO thread would run
// them. Login challenges, certificate errors, the documents' connections
// (for the navigation entry) and schemes Chromium does not load are here too.
#include <set>

#include "chromium_browser.h"
#include "kelvarin/base/url.h"
#include "text.h"

namespace kelvarin::cef::chromium {
namespace {

// One cookie as the filters are asked about it, from the "name=value" of a
// Cookie header or of a Set-Cookie line's start; a pair without "=" is all
// name. The record borrows the texts, so it stays where it was made.
struct CookieQuestion {
  explicit CookieQuestion(std::string_view pair) {
    const std::size_t eq = pair.find('=');
    name = u16(pair.substr(0, eq));
    value = u16(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    cookie.size = sizeof cookie;
    cookie.name = borrow(name);
    cookie.value = borrow(value);
  }
  CookieQuestion(const CookieQuestion&) = delete;
  CookieQuestion& operator=(const CookieQuestion&) = delete;

  std::u16string name, value;
  cef_cookie_t cookie{};
};

}  // namespace

// Reader thread: what a tab's session (or a frame's, or a worker's) says of
// its requests: interception at both stages, login challenges, the loads'
// network events, the documents' connections and certificate errors.
bool Core::request_event(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params,
                         const std::string& session) {
  if (method == "Page.frameStartedNavigating") {
    // A navigation Chromium refuses by its address rules fails before any
    // request is sent: only this tells whose it was.
    std::lock_guard lock(tab->mu);
    if (tab->documents.size() > 256) tab->documents.clear();
    tab->documents.try_emplace(jstr(params, "loaderId"), jstr(params, "frameId"), jstr(params, "url"));
    return false;
  }
  if (method == "Fetch.requestPaused") {
    request_paused(tab, params, session);
    return true;
  }
  if (method == "Fetch.authRequired") {
    std::weak_ptr<Core> weak = weak_from_this();
    post_ui([weak, tab, params, session] {
      if (auto c = weak.lock()) c->auth_required(tab, params, session);
    });
    return true;
  }
  if (method == "Network.responseReceived") {
    auto& r = jget(params, "response");
    std::string certificate_url;
    {
      std::lock_guard lock(tab->mu);
      std::string url = jstr(r, "url");
      if (tab->mime_by_url.size() > 64) tab->mime_by_url.clear();
      tab->mime_by_url[url] = jstr(r, "mimeType");
      if (jstr(params, "type") == "Document")
        if (auto f = tab->frames.find(jstr(params, "frameId")); f != tab->frames.end())
          f->second.status = static_cast<int>(jnum(r, "status"));
      if (jstr(params, "type") == "Document" && jstr(params, "frameId") == tab->main_frame_id) {
        tab->http_status = static_cast<int>(jnum(r, "status"));
        tab->security_generation++;
        tab->visible_security.reset();
        auto& sd = jget(r, "securityDetails");
        if (sd.is_object()) {
          SecurityFacts f;
          f.secure = true;
          f.version = ssl_version_of(jstr(sd, "protocol"));
          if (jstr(sd, "certificateTransparencyCompliance") == "not-compliant")
            f.cert_status |= CERT_STATUS_CT_COMPLIANCE_FAILED;
          tab->security = f;
          certificate_url = url;
        } else {
          tab->security.reset();
        }
      }
    }
    if (!certificate_url.empty()) fetch_certificate(tab, certificate_url);
    return true;
  }
  // On this thread, in order with the document's response that resets it.
  if (method == "Security.visibleSecurityStateChanged") {
    auto& state = jget(params, "visibleSecurityState");
    auto& cert = jget(state, "certificateSecurityState");
    SecurityFacts f;
    if (cert.is_object()) {
      f.secure = true;
      f.version = ssl_version_of(jstr(cert, "protocol"));
      f.cert_status = cert_status_of(jstr(cert, "certificateNetworkError"));
      if (jbool(cert, "certificateHasWeakSignature")) f.cert_status |= CERT_STATUS_WEAK_SIGNATURE_ALGORITHM;
      if (jbool(cert, "certificateHasSha1Signature")) f.cert_status |= CERT_STATUS_SHA1_SIGNATURE_PRESENT;
      f.chain = der_chain(jget(cert, "certificate"));
    }
    if (jget(state, "securityStateIssueIds").is_array())
      for (auto& id : jget(state, "securityStateIssueIds")) {
        if (!id.is_string()) continue;
        std::string issue = id.get<std::string>();
        if (issue == "displayed-mixed-content" || issue == "displayed-content-with-cert-errors")
          f.content_status |= SSL_CONTENT_DISPLAYED_INSECURE_CONTENT;
        if (issue == "ran-mixed-content" || issue == "ran-content-with-cert-errors")
          f.content_status |= SSL_CONTENT_RAN_INSECURE_CONTENT;
      }
    std::lock_guard lock(tab->mu);
    tab->visible_security = std::move(f);
    return true;
  }
  if (method == "Network.dataReceived") {
    std::lock_guard lock(mu);
    if (auto it = fetches.find(jstr(params, "requestId")); it != fetches.end())
      it->second.received += static_cast<int64_t>(jnum(params, "dataLength"));
    return true;
  }
  if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
    if (method == "Network.loadingFailed") document_failed(tab, params);
    {
      std::lock_guard lock(tab->mu);
      tab->documents.erase(jstr(params, "requestId"));
    }
    load_finished(tab, method, params);
    return true;
  }
  if (method == "Network.requestWillBeSent") {
    if (jstr(params, "type") == "Document") {
      std::lock_guard lock(tab->mu);
      std::string url = jstr(jget(params, "request"), "url") + jstr(jget(params, "request"), "urlFragment");
      if (tab->documents.size() > 256) tab->documents.clear();
      tab->documents[jstr(params, "requestId")] = {jstr(params, "frameId"), url};
      if (jstr(params, "requestId") == jstr(params, "loaderId") && jstr(params, "frameId") == tab->main_frame_id)
        tab->requested_url = jstr(jget(params, "request"), "url");
    }
    if (jstr(params, "type") == "Document") protocol_execution(tab, params);
    return true;
  }
  if (method == "Security.certificateError") {
    // The handler is asked with the certificate the server presents.
    std::weak_ptr<Core> weak = weak_from_this();
    probe_certificate(jstr(params, "requestURL"), [weak, tab, params](std::vector<std::vector<uint8_t>> chain) {
      auto c = weak.lock();
      if (!c) return;
      c->post_ui([weak, tab, params, chain = std::move(chain)]() mutable {
        if (auto c = weak.lock()) c->certificate_error(tab, params, std::move(chain));
      });
    });
    return true;
  }
  // Nothing the engine hears of.
  return method == "Network.responseReceivedExtraInfo" || method == "Network.requestWillBeSentExtraInfo" ||
         method == "Network.resourceChangedPriority" || method == "Network.policyUpdated";
}

void Core::continue_request(const std::string& session, const std::string& request_id, CRequest* request) {
  Json p = {{"requestId", request_id}};
  if (request) {
    std::lock_guard lock(request->mu);
    if (request->changed) {
      Json list = Json::array();
      for (auto& [k, v] : request->headers) list.push_back({{"name", k}, {"value", v}});
      p["headers"] = list;
    }
  }
  send("Fetch.continueRequest", p, session);
}

bool handed_to_system(const std::string& url) {
  static const std::set<std::string> loaded = {"http",
                                               "https",
                                               "data",
                                               "about",
                                               "blob",
                                               "file",
                                               "javascript",
                                               "filesystem",
                                               "ws",
                                               "wss",
                                               "chrome",
                                               "chrome-error",
                                               "chrome-extension",
                                               "chrome-untrusted",
                                               "devtools",
                                               "view-source"};
  return url.find(':') != std::string::npos && !loaded.count(lower(url.substr(0, url.find(':'))));
}

namespace {

// A windowed Chromium fetches an icon for its own tab strip once a page has
// loaded ("/favicon.ico" or the page's icon link). It comes from the main
// frame as an "Other" request that accepts only images, a shape none of the
// page's own loads has (its images are "Image", its scripts' fetches "Fetch"
// or "XHR"). The engine picks and fetches a tab's icon itself.
bool chromiums_own_icon(const Json& params, bool main_frame) {
  if (!main_frame || jstr(params, "resourceType") != "Other") return false;
  auto& headers = jget(jget(params, "request"), "headers");
  if (!headers.is_object()) return false;
  for (auto& [k, v] : headers.items())
    if (lower(k) == "accept" && v.is_string()) return v.get<std::string>().rfind("image/", 0) == 0;
  return false;
}

// Who asked for a request: Chromium's Referer names the document (a page
// cannot forge it, only trim it to its origin); without one it is the
// browser's own navigation of the tab when no page asked for it, and else
// a document that withheld its address: "null", an origin nobody shares.
std::string initiator_of(const std::string& referrer, bool unasked_navigation) {
  if (auto u = base::parse_url(referrer); u && u->has_host()) return u->origin();
  return unasked_navigation ? std::string() : std::string("null");
}

}  // namespace

// Reader thread.
void Core::request_paused(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session) {
  if (params.contains("responseStatusCode") || params.contains("responseErrorReason")) {
    response_stage(tab, params, session);
    return;
  }
  std::string request_id = jstr(params, "requestId");
  auto& r = jget(params, "request");
  std::string type = jstr(params, "resourceType"), frame_id = jstr(params, "frameId");
  bool main_frame;
  cef_transition_type_t transition;
  std::string reason;
  {
    std::lock_guard lock(tab->mu);
    main_frame = frame_id == tab->main_frame_id || frame_id == tab->target_id;
    transition = tab->next_transition;
    reason = tab->requested_reason;
  }
  if (chromiums_own_icon(params, main_frame)) {
    send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "BlockedByClient"}}, session);
    return;
  }
  // The same load again after a redirect or a restart keeps its handler.
  PendingFetch carried;
  {
    std::lock_guard lock(mu);
    if (auto it = fetches.find(load_key(params)); it != fetches.end()) {
      carried = it->second;
      fetches.erase(it);
    }
  }
  bool navigation = type == "Document";
  std::vector<std::pair<std::string, std::string>> sent;
  if (r.contains("headers") && jget(r, "headers").is_object())
    for (auto& [k, v] : jget(r, "headers").items())
      if (v.is_string()) sent.emplace_back(k, v.get<std::string>());
  auto* request = new CRequest(jstr(r, "url") + jstr(r, "urlFragment"), std::move(sent));
  request->method = jstr(r, "method");
  request->type = resource_type_of(type, main_frame);
  request->id = carried.request ? carried.request->id : next_request++;
  // A restart sends what the handler left in the request.
  if (carried.restarted && carried.request && carried.request->changed) {
    std::lock_guard lock(carried.request->mu);
    request->headers = carried.request->headers;
    request->changed = true;
  }
  request->referrer = request->header("Referer");
  request->initiator = initiator_of(request->referrer, navigation && main_frame && reason.empty());
  if (navigation) {
    if (transition == TT_LINK && reason.rfind("formSubmission", 0) == 0) transition = TT_FORM_SUBMIT;
    request->transition = transition;
  }
  bool redirect = carried.redirected;
  bool restart = carried.restarted;
  if (carried.request) {
    carried.request->release();
    carried.request = nullptr;
  }
  if (carried.response) {
    carried.response->release();
    carried.response = nullptr;
  }
  auto held = std::make_shared<PendingFetch>(carried);
  if (navigation && main_frame && !restart) {
    bool gesture = reason == "anchorClick" || reason.rfind("formSubmission", 0) == 0;
    std::weak_ptr<Core> weak = weak_from_this();
    post_ui([weak, tab, params, request, redirect, gesture, request_id, held, session] {
      auto c = weak.lock();
      if (!c) {
        request->release();
        held->drop();
        return;
      }
      bool cancel = false;
      c->with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
        if (!h->on_before_browse) return;
        request->read_only = true;
        request->add_ref();
        cancel = h->on_before_browse(h, c->browser_arg(*tab), c->frame_arg(tab), request->get(), gesture ? 1 : 0,
                                     redirect ? 1 : 0) != 0;
        request->read_only = false;
      });
      {
        std::lock_guard lock(tab->mu);
        tab->requested_reason.clear();
      }
      if (cancel) {
        c->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}}, session);
        request->release();
        held->drop();
        return;
      }
      c->post_io([weak, tab, params, request, held, session] {
        if (auto c = weak.lock())
          c->resource_stage(tab, params, request, true, true, *held, session);
        else {
          request->release();
          held->drop();
        }
      });
    });
    return;
  }
  resource_stage(tab, params, request, main_frame, navigation, *held, session);
}

// Reader thread: takes over `request` and what `carried` holds.
void Core::resource_stage(const std::shared_ptr<Tab>& tab, const Json& params, CRequest* request, bool main_frame,
                          bool is_navigation, PendingFetch carried, const std::string& session) {
  std::string request_id = jstr(params, "requestId"), frame_id = jstr(params, "frameId");
  std::string frame_url;
  {
    std::lock_guard lock(tab->mu);
    if (auto it = tab->documents.find(jstr(params, "networkId")); it != tab->documents.end() && !main_frame)
      frame_url = it->second.second;
  }
  auto frame = [&] { return request_frame(tab, main_frame, frame_id, frame_url); };
  cef_resource_request_handler_t* rrh = carried.handler;
  cef_cookie_access_filter_t* filter = carried.filter;
  if (!rrh) {
    release_ref(filter);
    filter = nullptr;
    with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
      if (!h->get_resource_request_handler) return;
      auto init = u16(request->initiator);
      cef_string_t is = borrow(init);
      int disable = 0;
      request->add_ref();
      rrh = h->get_resource_request_handler(h, browser_arg(*tab), frame(), request->get(), is_navigation ? 1 : 0, 0,
                                            &is, &disable);
    });
    if (rrh && rrh->get_cookie_access_filter) {
      request->add_ref();
      filter = rrh->get_cookie_access_filter(rrh, browser_arg(*tab), frame(), request->get());
    }
  }
  if (!rrh) {
    continue_request(session, request_id, request);
    request->release();
    return;
  }
  {
    std::lock_guard lock(mu);
    auto& pending = fetches[load_key(params)];
    pending.drop();
    pending.request = request;
    pending.handler = rrh;
    pending.filter = filter;
    pending.main_frame = main_frame;
    pending.frame_id = frame_id;
    pending.frame_url = frame_url;
    pending.fetch_id = request_id;
    request->add_ref();
    add_ref(rrh);
    add_ref(filter);
  }
  std::weak_ptr<Core> weak = weak_from_this();
  auto proceed = [weak, session, request_id, request, filter, rrh, tab, main_frame, frame_id, frame_url](bool ok) {
    auto c = weak.lock();
    if (!c) {
      request->release();
      return;
    }
    auto frame = [&] { return c->request_frame(tab, main_frame, frame_id, frame_url); };
    if (!ok) {
      c->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "BlockedByClient"}}, session);
      request->release();
      return;
    }
    // The layer serves no content of its own: a handler given here is let
    // go and the network answers.
    if (rrh->get_resource_handler) {
      request->add_ref();
      release_ref(rrh->get_resource_handler(rrh, c->browser_arg(*tab), frame(), request->get()));
    }
    // Cookies the filter refuses leave the request's Cookie header.
    if (filter && filter->can_send_cookie) {
      std::string header = request->header("Cookie");
      if (!header.empty()) {
        std::string kept;
        size_t start = 0;
        while (start < header.size()) {
          size_t end = header.find(';', start);
          if (end == std::string::npos) end = header.size();
          std::string pair = header.substr(start, end - start);
          while (!pair.empty() && pair.front() == ' ') pair.erase(pair.begin());
          start = end + 1;
          if (pair.empty()) continue;
          CookieQuestion asked(pair);
          request->add_ref();
          if (filter->can_send_cookie(filter, c->browser_arg(*tab), frame(), request->get(), &asked.cookie)) {
            if (!kept.empty()) kept += "; ";
            kept += pair;
          }
        }
        if (kept != header) {
          bool ro = request->read_only;
          request->read_only = false;
          request->set_header("Cookie", kept, true);
          request->read_only = ro;
        }
      }
    }
    c->continue_request(session, request_id, request);
    request->release();
  };
  cef_return_value_t rv = RV_CONTINUE;
  if (rrh->on_before_resource_load) {
    request->add_ref();  // the proceed function's own
    auto* cb = new CCallback(proceed);
    cb->add_ref();  // the slot's
    request->add_ref();
    rv = rrh->on_before_resource_load(rrh, browser_arg(*tab), frame(), request->get(), cb->get());
    if (rv != RV_CONTINUE_ASYNC) cb->finish(rv == RV_CONTINUE);
    cb->release();
    request->release();
    release_ref(rrh);
    release_ref(filter);
    return;
  }
  request->add_ref();
  proceed(true);
  request->release();
  release_ref(rrh);
  release_ref(filter);
}

// Reader thread: the response's headers are in; the handler may read them,
// follow a redirect elsewhere or ask for the request again.
void Core::response_stage(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session) {
  std::string request_id = jstr(params, "requestId"), key = load_key(params);
  PendingFetch pending;
  bool found = false;
  {
    std::lock_guard lock(mu);
    auto it = fetches.find(key);
    if (it != fetches.end()) {
      pending = it->second;
      fetches.erase(it);
      found = true;
    }
  }
  int status = static_cast<int>(jnum(params, "responseStatusCode"));
  auto* response = new CResponse();
  response->status = status;
  response->url = jstr(jget(params, "request"), "url");
  std::string location;
  if (params.contains("responseHeaders"))
    for (auto& h : jget(params, "responseHeaders")) {
      std::string name = jstr(h, "name"), value = jstr(h, "value");
      response->headers.emplace_back(name, value);
      if (lower(name) == "content-type") response->mime = mime_of(value);
      if (lower(name) == "location") location = value;
    }
  {
    std::lock_guard lock(tab->mu);
    if (tab->mime_by_url.size() > 64) tab->mime_by_url.clear();
    tab->mime_by_url[response->url] = response->mime;
  }
  const bool document = jstr(params, "resourceType") == "Document";
  const bool redirect = status >= 300 && status < 400 && !location.empty();
  std::string target = location;
  if (redirect)
    if (auto u = base::parse_url(location, response->url)) target = u->href();
  if (!params.contains("responseErrorReason") && !found && document && redirect && handed_to_system(target)) {
    response->release();
    refuse_redirect(tab, params, target, session);
    return;
  }
  if (params.contains("responseErrorReason") || !found) {
    if (found) {
      std::lock_guard lock(mu);
      pending.response = response;
      fetches[key] = pending;
    } else {
      response->release();
    }
    if (params.contains("responseErrorReason"))
      send("Fetch.continueRequest", {{"requestId", request_id}}, session);
    else
      send("Fetch.continueResponse", {{"requestId", request_id}}, session);
    return;
  }
  auto* rrh = pending.handler;
  auto frame = [&] { return request_frame(tab, pending.main_frame, pending.frame_id, pending.frame_url); };
  // A refused login leaves the challenge's answer; the load fails instead.
  if (pending.auth_cancelled && (status == 401 || status == 407)) {
    pending.response = response;
    {
      std::lock_guard lock(mu);
      fetches[key] = pending;
    }
    send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "AccessDenied"}}, session);
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers = response->headers;
  bool headers_changed = false;
  if (redirect) {
    if (rrh->on_resource_redirect) {
      cef_string_t new_url{};
      auto text = u16(target);
      cef_string_utf16_set(text.data(), text.size(), &new_url, 1);
      response->add_ref();
      pending.request->add_ref();
      rrh->on_resource_redirect(rrh, browser_arg(*tab), frame(), pending.request->get(), response->get(), &new_url);
      std::string chosen = u8(&new_url);
      cef_string_utf16_clear(&new_url);
      if (!chosen.empty() && chosen != target) {
        for (auto& [name, value] : headers)
          if (lower(name) == "location") value = chosen;
        headers_changed = true;
      }
    }
    pending.redirected = true;
    // A document sent on to such a scheme, in any frame, stays where it
    // is: followed, it would reach Chromium's external-protocol handling.
    std::string followed = target;
    if (headers_changed)
      for (auto& [name, value] : headers)
        if (lower(name) == "location") followed = value;
    if ((pending.main_frame || document) && handed_to_system(followed)) {
      pending.response = response;
      {
        std::lock_guard lock(mu);
        fetches[key] = pending;
      }
      refuse_redirect(tab, params, followed, session);
      return;
    }
  } else {
    int restart = 0;
    if (rrh->on_resource_response) {
      response->add_ref();
      pending.request->add_ref();
      restart = rrh->on_resource_response(rrh, browser_arg(*tab), frame(), pending.request->get(), response->get());
    }
    if (restart) {
      // The protocol cannot send a request again from here: a redirect to
      // the same address makes Chromium ask anew, through the same handler.
      pending.restarted = true;
      response->release();
      {
        std::lock_guard lock(mu);
        fetches[key] = pending;
      }
      send("Fetch.fulfillRequest",
           {{"requestId", request_id},
            {"responseCode", 307},
            {"responseHeaders", Json::array({{{"name", "Location"}, {"value", jstr(jget(params, "request"), "url")}}})},
            {"body", ""}},
           session);
      return;
    }
    // The layer has no body filters: one given here is let go unused.
    if (rrh->get_resource_response_filter) {
      response->add_ref();
      pending.request->add_ref();
      release_ref(
          rrh->get_resource_response_filter(rrh, browser_arg(*tab), frame(), pending.request->get(), response->get()));
    }
  }
  if (pending.filter && pending.filter->can_save_cookie) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& [name, value] : headers) {
      if (lower(name) != "set-cookie") {
        kept.emplace_back(name, value);
        continue;
      }
      // One header may carry several cookies, one per line.
      std::string keep;
      size_t start = 0;
      while (start <= value.size()) {
        size_t end = value.find('\n', start);
        if (end == std::string::npos) end = value.size();
        std::string line = value.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        CookieQuestion asked(std::string_view(line).substr(0, line.find(';')));
        response->add_ref();
        pending.request->add_ref();
        if (pending.filter->can_save_cookie(pending.filter, browser_arg(*tab), frame(), pending.request->get(),
                                            response->get(), &asked.cookie)) {
          if (!keep.empty()) keep += '\n';
          keep += line;
        } else {
          headers_changed = true;
        }
      }
      if (!keep.empty()) kept.emplace_back(name, keep);
    }
    headers = std::move(kept);
  }
  // The load stays known until it ends, or until its redirect comes back.
  pending.response = response;
  {
    std::lock_guard lock(mu);
    fetches[key] = pending;
  }
  if (headers_changed) {
    Json list = Json::array();
    for (auto& [name, value] : headers) list.push_back({{"name", name}, {"value", value}});
    // Chromium follows a redirect by the headers it received: another
    // target needs an answer of our own.
    if (redirect)
      send("Fetch.fulfillRequest",
           {{"requestId", request_id}, {"responseCode", status}, {"responseHeaders", list}, {"body", ""}}, session);
    else
      send("Fetch.continueResponse", {{"requestId", request_id}, {"responseCode", status}, {"responseHeaders", list}},
           session);
  } else {
    send("Fetch.continueResponse", {{"requestId", request_id}}, session);
  }
}

// Reader thread: a document's redirect to an address of a scheme Chromium
// does not load is failed before Chromium follows it; the handler hears of
// the address as of any such address.
void Core::refuse_redirect(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& target,
                           const std::string& session) {
  protocol_execution(tab, {{"request", {{"url", target}, {"method", "GET"}}}, {"frameId", jstr(params, "frameId")}});
  send("Fetch.failRequest", {{"requestId", jstr(params, "requestId")}, {"errorReason", "Aborted"}}, session);
}

// Reader thread: the end of a load the handler saw begin.
void Core::load_finished(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params) {
  PendingFetch pending;
  {
    std::lock_guard lock(mu);
    auto it = fetches.find(jstr(params, "requestId"));
    if (it == fetches.end()) return;
    pending = it->second;
    fetches.erase(it);
  }
  cef_urlrequest_status_t status = UR_SUCCESS;
  if (method == "Network.loadingFailed") {
    std::string error = jstr(params, "errorText");
    bool cancelled = jbool(params, "canceled") || error == "net::ERR_ABORTED" ||
                     error == "net::ERR_BLOCKED_BY_CLIENT" || !jstr(params, "blockedReason").empty();
    status = cancelled ? UR_CANCELED : UR_FAILED;
  }
  auto* rrh = pending.handler;
  if (rrh && rrh->on_resource_load_complete && pending.request) {
    CResponse* response = pending.response ? pending.response : new CResponse();
    if (pending.response) response->add_ref();
    pending.request->add_ref();
    cef_frame_t* frame = request_frame(tab, pending.main_frame, pending.frame_id, pending.frame_url);
    rrh->on_resource_load_complete(rrh, browser_arg(*tab), frame, pending.request->get(), response->get(), status,
                                   pending.received);
  }
  pending.drop();
}

// Reader thread: a document that did not load, in whichever frame it was.
void Core::document_failed(const std::shared_ptr<Tab>& tab, const Json& params) {
  if (jstr(params, "type") != "Document") return;
  std::string error = jstr(params, "errorText");
  std::string frame_id, url;
  bool main;
  {
    std::lock_guard lock(tab->mu);
    auto it = tab->documents.find(jstr(params, "requestId"));
    if (it != tab->documents.end()) {
      frame_id = it->second.first;
      url = it->second.second;
    }
    main = frame_id.empty() || frame_id == tab->main_frame_id || frame_id == tab->target_id;
  }
  // Refused by the rule that keeps schemes the browser does not load from
  // Chromium's external-protocol handling: the handler hears of the address
  // as it would of any such address.
  if (error == "net::ERR_BLOCKED_BY_ADMINISTRATOR" && !url.empty())
    protocol_execution(tab, {{"request", {{"url", url}, {"method", "GET"}}}, {"frameId", frame_id}});
  {
    std::lock_guard lock(tab->mu);
    if (main && url.empty()) url = tab->requested_url;
    if (auto it = tab->refused_certificates.find(url); it != tab->refused_certificates.end()) {
      if (error == "net::ERR_ABORTED") error = it->second;
      tab->refused_certificates.erase(it);
    }
  }
  std::weak_ptr<Core> weak = weak_from_this();
  post_ui([weak, tab, error, url, main, frame_id] {
    auto c = weak.lock();
    if (!c) return;
    c->with_handler<&cef_client_t::get_load_handler>(tab, [&](cef_load_handler_t* h) {
      if (!h->on_load_error) return;
      std::string name = error.rfind("net::", 0) == 0 ? error.substr(5) : error;
      auto t = u16(name), u = u16(url);
      cef_string_t ts = borrow(t), us = borrow(u);
      h->on_load_error(h, c->browser_arg(*tab), c->request_frame(tab, main, frame_id, url), error_code_of(name), &ts,
                       &us);
    });
  });
}

// Reader thread: a document address of a scheme Chromium does not load
// itself goes to the system's handlers, which headless Chromium never runs;
// the handler hears of it, and nothing is started whatever it answers.
void Core::protocol_execution(const std::shared_ptr<Tab>& tab, const Json& params) {
  std::string url = jstr(jget(params, "request"), "url");
  if (!handed_to_system(url)) return;
  bool main_frame;
  {
    std::lock_guard lock(tab->mu);
    main_frame = jstr(params, "frameId") == tab->main_frame_id || jstr(params, "frameId") == tab->target_id;
  }
  auto* request = new CRequest(url);
  request->method = jstr(jget(params, "request"), "method");
  request->type = main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME;
  request->id = next_request++;
  request->read_only = true;
  auto frame = [&] { return request_frame(tab, main_frame, jstr(params, "frameId"), url); };
  cef_resource_request_handler_t* rrh = nullptr;
  with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
    if (!h->get_resource_request_handler) return;
    int disable = 0;
    request->add_ref();
    rrh = h->get_resource_request_handler(h, browser_arg(*tab), frame(), request->get(), 1, 0, nullptr, &disable);
  });
  if (rrh && rrh->on_protocol_execution) {
    int allow = 0;
    request->add_ref();
    rrh->on_protocol_execution(rrh, browser_arg(*tab), frame(), request->get(), &allow);
  }
  release_ref(rrh);
  request->release();
}

// UI thread: a server or proxy asks for a login.
void Core::auth_required(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session) {
  std::string request_id = jstr(params, "requestId"), key = load_key(params);
  auto& challenge = jget(params, "authChallenge");
  std::string url = jstr(jget(params, "request"), "url");
  bool proxy = jstr(challenge, "source") == "Proxy";
  std::string origin_url, host;
  int port = 0;
  if (auto u = base::parse_url(url); u && u->has_host()) origin_url = u->origin() + "/";
  // The challenger: the proxy for a proxy's challenge, else the server.
  std::string challenger = jstr(challenge, "origin");
  if (auto u = base::parse_url(challenger.find("://") == std::string::npos ? "http://" + challenger : challenger);
      u && u->has_host()) {
    host = std::string(u->hostname());
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    port = u->port_or_default().value_or(0);
  }
  std::weak_ptr<Core> weak = weak_from_this();
  auto answer = [weak, session, request_id, key](const std::optional<std::pair<std::string, std::string>>& login) {
    auto c = weak.lock();
    if (!c) return;
    if (login) {
      c->send("Fetch.continueWithAuth",
              {{"requestId", request_id},
               {"authChallengeResponse",
                {{"response", "ProvideCredentials"}, {"username", login->first}, {"password", login->second}}}},
              session);
      return;
    }
    // Refused: the load fails rather than showing the challenge's own page.
    {
      std::lock_guard lock(c->mu);
      for (auto& [k, f] : c->fetches)
        if (k == key || f.fetch_id == request_id) f.auth_cancelled = true;
    }
    c->send("Fetch.continueWithAuth",
            {{"requestId", request_id}, {"authChallengeResponse", {{"response", "CancelAuth"}}}}, session);
  };
  auto* cb = new CAuthCallback(answer);
  int handled = 0;
  with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
    if (!h->get_auth_credentials) return;
    auto o = u16(origin_url), hs = u16(host), r = u16(jstr(challenge, "realm"));
    auto sc = u16(lower(jstr(challenge, "scheme")));
    cef_string_t os = borrow(o), hss = borrow(hs), rs = borrow(r), scs = borrow(sc);
    cb->add_ref();
    handled = h->get_auth_credentials(h, browser_arg(*tab), &os, proxy ? 1 : 0, &hss, port, &rs, &scs, cb->get());
  });
  if (!handled) cb->finish(std::nullopt);
  cb->release();
}

// UI thread: a certificate error holds a load until the engine answers.
void Core::certificate_error(const std::shared_ptr<Tab>& tab, const Json& params,
                             std::vector<std::vector<uint8_t>> chain) {
  int64_t event = static_cast<int64_t>(jnum(params, "eventId"));
  std::string url = jstr(params, "requestURL"), error = jstr(params, "errorType");
  cef_errorcode_t code = error_code_of(error);
  std::weak_ptr<Core> weak = weak_from_this();
  std::string session = tab->session_id;
  auto answer = [weak, event, session, tab, url, error](bool ok) {
    auto c = weak.lock();
    if (!c) return;
    // Chromium aborts a refused load; the load error names the certificate's fault.
    if (!ok) {
      std::lock_guard lock(tab->mu);
      if (tab->refused_certificates.size() > 64) tab->refused_certificates.clear();
      tab->refused_certificates[url] = error;
    }
    c->send("Security.handleCertificateError", {{"eventId", event}, {"action", ok ? "continue" : "cancel"}}, session);
  };
  auto* cb = new CCallback(answer);
  int handled = 0;
  with_handler<&cef_client_t::get_request_handler>(tab, [&](cef_request_handler_t* h) {
    if (!h->on_certificate_error) return;
    auto u = u16(url);
    cef_string_t us = borrow(u);
    cb->add_ref();
    handled = h->on_certificate_error(h, browser_arg(*tab), code, &us,
                                      (new CSslInfo(cert_status_of(error), std::move(chain)))->get(), cb->get());
  });
  // Not taken: refused now. Taken: the engine's answer, or a refusal once
  // it lets go of the callback unanswered.
  if (!handled) cb->finish(false);
  cb->release();
}

// Reader thread: the chain of the main document's server, for the navigation entry.
void Core::fetch_certificate(const std::shared_ptr<Tab>& tab, const std::string& url) {
  auto u = base::parse_url(url);
  if (!u || !u->has_host()) return;
  uint64_t generation;
  {
    std::lock_guard lock(tab->mu);
    generation = tab->security_generation;
  }
  send("Network.getCertificate", {{"origin", u->origin()}}, tab->session_id, [tab, generation](const Json& reply) {
    auto chain = der_chain(jget(jget(reply, "result"), "tableNames"));
    std::lock_guard lock(tab->mu);
    if (tab->security_generation == generation && tab->security && !chain.empty())
      tab->security->chain = std::move(chain);
  });
}

}  // namespace kelvarin::cef::chromium
