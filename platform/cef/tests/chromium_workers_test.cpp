// Requests made by a page's workers go through the browser's resource-request
// handler like the page's own: dedicated workers (and workers they start),
// shared workers and service workers, against a real Chromium and a loopback
// server.
#include "support/chromium_fixture.h"

namespace chromium_test {
namespace {

// What the loopback server received: path and the handler's header.
std::mutex served_mu;
std::vector<std::pair<std::string, std::string>> served;

bool served_path(const std::string& path, std::string* header = nullptr) {
  std::lock_guard lock(served_mu);
  for (auto& [p, h] : served)
    if (p == path) {
      if (header) *header = h;
      return true;
    }
  return false;
}

std::string served_list() {
  std::lock_guard lock(served_mu);
  std::string out = "served:";
  for (auto& [p, h] : served) out += " " + p + (h.empty() ? "" : "(" + h + ")");
  return out;
}

TestResponse script(std::string body) {
  return TestResponse{.status = 200, .headers = {{"Content-Type", "text/javascript"}}, .body = std::move(body)};
}

// Each worker fetches its tracker first and, once that has settled, its
// allowed address: when the allowed one arrives the tracker's fate is known.
std::string fetch_pair(const std::string& prefix) {
  return "fetch('/" + prefix + "tracker.js').catch(() => 0).then(() => fetch('/" + prefix + "allowed.txt'))";
}

TestResponse worker_site(const TestRequest& r) {
  {
    std::lock_guard lock(served_mu);
    served.emplace_back(r.path, r.header("x-kelvarin"));
  }
  if (r.path == "/")
    return html(
        "<html><body>workers<script>"
        "new Worker('/worker.js');"
        "new SharedWorker('/shared.js');"
        "navigator.serviceWorker.register('/sw.js');"
        "</script></body></html>");
  if (r.path == "/worker.js") return script("new Worker('/nested.js');" + fetch_pair("") + ";");
  if (r.path == "/nested.js") return script(fetch_pair("nested-") + ";");
  if (r.path == "/shared.js") return script(fetch_pair("shared-") + ";");
  if (r.path == "/sw.js")
    return script("self.addEventListener('install', e => e.waitUntil(" + fetch_pair("sw-") + "));");
  return TestResponse{.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = "ok"};
}

// The handler as the browser's blocker: it records the frame each request
// comes with, cancels trackers and marks what it lets through.
cef_resource_request_handler_t worker_resource;

void build_worker_resource() {
  worker_resource = {};
  init_base(worker_resource);
  worker_resource.on_before_resource_load = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                               cef_request_t* r, cef_callback_t* cb) {
    std::string url = take(r->get_url(r));
    std::string path = url.substr(url.find('/', url.find("//") + 2));
    std::string frame = !f ? "none" : f->is_main(f) ? "main" : "sub";
    rec->add("load " + path + " " + frame + (b ? " tab" : " no-tab"));
    auto name = kelvarin::cef::u16("X-Kelvarin"), value = kelvarin::cef::u16("seen");
    cef_string_t n = kelvarin::cef::borrow(name), v = kelvarin::cef::borrow(value);
    r->set_header_by_name(r, &n, &v, 1);
    rel(cb);
    rel(r);
    rel(f);
    rel(b);
    return path.find("tracker.js") != std::string::npos ? RV_CANCEL : RV_CONTINUE;
  };
  request_handler.get_resource_request_handler = [](cef_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                                    cef_request_t* r, int, int, const cef_string_t*,
                                                    int*) -> cef_resource_request_handler_t* {
    rel(r);
    rel(f);
    rel(b);
    return &worker_resource;
  };
}

TEST_F(ChromiumEngine, WorkerRequestsPassTheResourceHandler) {
  {
    std::lock_guard lock(served_mu);
    served.clear();
  }
  build_worker_resource();
  HttpTestServer server(worker_site);
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  struct Case {
    const char* prefix;
    const char* frame;  // what the handler is given as the request's frame
  };
  for (Case c : {Case{"", "main"}, Case{"nested-", "main"}, Case{"shared-", "none"}, Case{"sw-", "none"}}) {
    SCOPED_TRACE(c.prefix);
    std::string tracker = std::string("/") + c.prefix + "tracker.js",
                allowed = std::string("/") + c.prefix + "allowed.txt";
    ASSERT_TRUE(pump_until([&] { return served_path(allowed); }, 20s)) << served_list();
    std::string header;
    ASSERT_TRUE(served_path(allowed, &header));
    EXPECT_EQ(header, "seen");
    EXPECT_FALSE(served_path(tracker));
    EXPECT_TRUE(rec->saw("load " + tracker + " " + c.frame + " tab"));
    EXPECT_TRUE(rec->saw("load " + allowed + " " + c.frame + " tab"));
  }
}

}  // namespace
}  // namespace chromium_test
