// The scripted back end's requests, cookies and downloads: navigations the
// browser is asked about, resource requests and their cookie filters on the
// "cef-io" thread, downloads, certificate errors and connection facts.
#include "test_backend_objects.h"

namespace kelvarin::cef::testing {

// Plays the engine's side of a request against the client's handlers. Navigation, download and
// certificate questions are queued as UI tasks through ask_handler and return a ticket at once; an
// answer appears under that ticket only after a pump has run the task and the handler had the
// matching callback. request() works the other way: it blocks its caller while the whole exchange
// runs on "cef-io", then returns what happened in one RequestOutcome. The two setters store facts
// under Impl::mu and call no handler.
Ticket TestBackend::before_browse(int id, std::string url, bool main, bool gesture, bool redirect) {
  auto impl = impl_;
  // Captures by value, since the task runs at a later pump when the arguments are gone; the shared
  // pointer keeps Impl alive until then.
  return ask_handler<&cef_client_t::get_request_handler>(impl, id, [=](cef_request_handler_t* h, Ticket t) {
    RequestSpec spec;
    spec.url = url;
    spec.type = main ? RT_MAIN_FRAME : RT_SUB_FRAME;
    spec.is_navigation = true;
    // Without this callback no answer is stored, so the ticket stays open rather than reading as
    // 0.
    if (h->on_before_browse)
      impl->set_answer(t, h->on_before_browse(h, impl->browser_arg(id), (new TFrame(impl, id, main, url))->get(),
                                              (new TRequest(impl, spec))->get(), gesture, redirect));
  });
}

RequestOutcome TestBackend::request(int id, RequestSpec spec) {
  auto impl = impl_;
  RequestOutcome out;
  // The task may use locals by reference because the caller waits for it to end. Calling this from
  // "cef-io" itself would wait forever, as that one thread would have to run the task.
  impl->io.run_and_wait([&] {
    out.ran_on_io_thread = impl->io.on_io_thread();
    impl->with_handler<&cef_client_t::get_request_handler>(id, [&](cef_request_handler_t* h) {
      if (!h->get_resource_request_handler) return;
      auto* request = new TRequest(impl, spec);  // the back end's reference, for the whole request
      // Named so that the text outlives the call: the cef_string_t below only borrows it.
      auto initiator = u16(spec.initiator);
      cef_string_t is = kelvarin::cef::borrow(initiator);
      int disable_default = 0;
      cef_resource_request_handler_t* rh = h->get_resource_request_handler(
          h, impl->browser_arg(id), (new TFrame(impl, id, spec.main_frame, spec.url))->get(), request->share(),
          spec.is_navigation, 0, &is, &disable_default);
      // With no resource handler the cookie, load and response steps are skipped, but the headers
      // are still copied out below.
      if (rh) {
        out.had_handler = true;
        if (spec.cookie && rh->get_cookie_access_filter) {
          cef_cookie_access_filter_t* f = rh->get_cookie_access_filter(
              rh, impl->browser_arg(id), (new TFrame(impl, id, spec.main_frame, spec.url))->get(), request->share());
          if (f) {
            out.had_cookie_filter = true;
            // Both strings must outlive the two filter calls, because the cookie struct borrows
            // their text.
            auto n = u16(spec.cookie->name), v = u16(spec.cookie->value);
            cef_cookie_t c{};
            c.size = sizeof(c);
            c.name = kelvarin::cef::borrow(n);
            c.value = kelvarin::cef::borrow(v);
            if (f->can_send_cookie)
              out.can_send_cookie =
                  f->can_send_cookie(f, impl->browser_arg(id), (new TFrame(impl, id, spec.main_frame, spec.url))->get(),
                                     request->share(), &c);
            if (f->can_save_cookie)
              out.can_save_cookie = f->can_save_cookie(
                  f, impl->browser_arg(id), (new TFrame(impl, id, spec.main_frame, spec.url))->get(), request->share(),
                  (new TResponse(spec.response_mime_type.value_or(""), spec.response_status))->get(), &c);
            release_ref(f);
          }
        }
        if (rh->on_before_resource_load)
          out.before_load = rh->on_before_resource_load(rh, impl->browser_arg(id),
                                                        (new TFrame(impl, id, spec.main_frame, spec.url))->get(),
                                                        request->share(), (new TCallback(impl))->get());
        // Only RV_CANCEL stops here. RV_CONTINUE_ASYNC goes straight on to the response too,
        // without waiting for the callback.
        if (out.before_load != RV_CANCEL && spec.response_mime_type && rh->on_resource_response)
          out.response_answer = rh->on_resource_response(
              rh, impl->browser_arg(id), (new TFrame(impl, id, spec.main_frame, spec.url))->get(), request->share(),
              (new TResponse(*spec.response_mime_type, spec.response_status))->get());
        release_ref(rh);
      }
      {
        // Copied after the last handler call, so changes the handlers made to the headers are in
        // the outcome, and before the release that may free the request.
        std::lock_guard lock(request->mu);
        out.headers = request->spec.headers;
      }
      request->release();
    });
  });
  return out;
}

Ticket TestBackend::download(int id, std::string url, std::string suggested, std::string mime) {
  auto impl = impl_;
  return ask_handler<&cef_client_t::get_download_handler>(impl, id, [=](cef_download_handler_t* h, Ticket t) {
    auto u = u16(url), m = u16(std::string("GET")), s = u16(suggested);
    cef_string_t us = kelvarin::cef::borrow(u), ms = kelvarin::cef::borrow(m), ss = kelvarin::cef::borrow(s);
    // A handler without can_download counts as allowing the download.
    int allowed = h->can_download ? h->can_download(h, impl->browser_arg(id), &us, &ms) : 1;
    if (!allowed) {
      // -1 sets a refusal here apart from the 0 or 1 that on_before_download returns.
      impl->set_answer(t, -1);
      return;
    }
    if (h->on_before_download)
      impl->set_answer(
          t, h->on_before_download(h, impl->browser_arg(id), (new TDownloadItem(impl, url, suggested, mime))->get(),
                                   &ss, (new TBeforeDownloadCallback(impl))->get()));
  });
}

Ticket TestBackend::certificate_error(int id, int code, std::string url) {
  auto impl = impl_;
  return ask_handler<&cef_client_t::get_request_handler>(impl, id, [=](cef_request_handler_t* h, Ticket t) {
    auto u = u16(url);
    cef_string_t us = kelvarin::cef::borrow(u);
    // The status is an unknown authority whatever `code` says; only the error code passed to the
    // handler varies.
    if (h->on_certificate_error)
      impl->set_answer(t, h->on_certificate_error(h, impl->browser_arg(id), static_cast<cef_errorcode_t>(code), &us,
                                                  (new TSslInfo(CERT_STATUS_AUTHORITY_INVALID))->get(),
                                                  (new TCallback(impl))->get()));
  });
}

void TestBackend::set_cookies(std::string url, std::vector<Cookie> cookies) {
  std::lock_guard lock(impl_->mu);
  // Appends without merging: two calls for one address leave two entries, in call order.
  impl_->cookies.emplace_back(std::move(url), std::move(cookies));
}

void TestBackend::set_security(int id, SecuritySpec spec) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->browsers.find(id);
  // Replaces earlier facts as a whole; an unknown id is ignored.
  if (it != impl_->browsers.end()) it->second.security = std::move(spec);
}

}  // namespace kelvarin::cef::testing
