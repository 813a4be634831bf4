// The request side of the Chromium back end: logins, redirects and the end
// of loads, certificates, and images fetched for the browser. Real Chromium,
// real loopback servers (HTTPS with a self-signed certificate, the private
// DNS proxy).
#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include "chromium_certificate.h"
#include "chromium_image.h"
#include "chromium_picture.h"
#include "kelvarin/dns/proxy.h"
#include "support/chromium_fixture.h"

namespace {

using namespace chromium_test;
using kelvarin::cef::BgraImage;

std::string base64(const std::string& s) {
  return kelvarin::cef::encode_base64(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::vector<uint8_t> binary(cef_binary_value_t* v) {
  std::vector<uint8_t> out(v ? v->get_size(v) : 0);
  if (v) v->get_data(v, out.data(), out.size(), 0);
  rel(v);
  return out;
}

// ------------------------------------------------------------------ logins

// What the login slots answer; set by the test (UI thread).
std::string login_mode;
cef_auth_callback_t* kept_login = nullptr;

int answer_login(cef_request_handler_t*, cef_browser_t* b, const cef_string_t* origin, int is_proxy,
                 const cef_string_t* host, int port, const cef_string_t* realm, const cef_string_t* scheme,
                 cef_auth_callback_t* cb) {
  rel(b);
  std::string o = str(origin);
  rec->add("auth " + o + " " + std::to_string(is_proxy) + " " + str(host) + " " + std::to_string(port) + " " +
           str(realm) + " " + str(scheme));
  auto user = kelvarin::cef::u16("kel"), pass = kelvarin::cef::u16("varin");
  cef_string_t us = kelvarin::cef::borrow(user), ps = kelvarin::cef::borrow(pass);
  const std::string& mode = login_mode;
  if (mode == "cont") {
    cb->cont(cb, &us, &ps);
  } else if (mode == "cancel") {
    cb->cancel(cb);
  } else if (mode == "later") {
    kept_login = cb;  // answered by the test, then released
    return 1;
  } else {
    rel(cb);
    return 0;
  }
  rel(cb);
  return 1;
}

void set_login_mode(const std::string& mode) { login_mode = mode; }

// "/MODE/page": each case in a folder and a realm of its own, since Chromium
// reuses a login unasked within its folder and its realm.
TestResponse login_page(const TestRequest& r) {
  std::string mode = r.path.substr(1, r.path.find('/', 1) - 1);
  if (r.header("authorization") == "Basic " + base64("kel:varin"))
    return html("<html><head><title>secret " + mode + "</title></head><body>in</body></html>");
  TestResponse denied = html("<html><head><title>denied</title></head><body>no</body></html>");
  denied.status = 401;
  denied.headers.push_back({"WWW-Authenticate", "Basic realm=\"kelvarin " + mode + "\""});
  return denied;
}

TEST_F(ChromiumEngine, ServerLoginIsAskedOfTheRequestHandler) {
  HttpTestServer server(login_page);
  request_handler.get_auth_credentials = answer_login;
  ASSERT_NE(open("about:blank"), nullptr);
  struct Case {
    const char* mode;
    bool loads;
  };
  for (Case c : {Case{"cont", true}, Case{"cancel", false}, Case{"zero", false}, Case{"later", true}}) {
    SCOPED_TRACE(c.mode);
    set_login_mode(c.mode);
    {
      std::lock_guard lock(rec->mu);
      rec->events.clear();
    }
    std::string path = std::string("/") + c.mode + "/page";
    load_url(server.base_url() + path);
    std::string origin = server.base_url() + "/";
    ASSERT_TRUE(wait_for("auth " + origin + " 0 127.0.0.1 " + std::to_string(server.port()) +
                         " kelvarin " + c.mode + " basic"));
    if (std::string(c.mode) == "later") {
      ASSERT_TRUE(pump_until([] { return kept_login != nullptr; }));
      auto user = kelvarin::cef::u16("kel"), pass = kelvarin::cef::u16("varin");
      cef_string_t us = kelvarin::cef::borrow(user), ps = kelvarin::cef::borrow(pass);
      kept_login->cont(kept_login, &us, &ps);
      rel(kept_login);
      kept_login = nullptr;
    }
    if (c.loads) {
      EXPECT_TRUE(wait_for(std::string("title secret ") + c.mode));
      EXPECT_TRUE(wait_for("load_end 200"));
    } else {
      // Refused: the load fails (no page of the challenge's own).
      EXPECT_TRUE(wait_for("load_error -10 ERR_ACCESS_DENIED " + server.base_url() + path));
      EXPECT_FALSE(rec->saw("title denied"));
    }
  }
  // The credentials reached the server only for the answered challenges.
  int authorised = 0;
  for (auto& r : server.requests())
    if (!r.header("authorization").empty()) {
      ++authorised;
      EXPECT_TRUE(r.path == "/cont/page" || r.path == "/later/page") << r.path;
    }
  EXPECT_EQ(authorised, 2);
}

// The browser's private DNS proxy refuses every request without its per-run
// login; the engine answers the proxy's challenge.
class ChromiumThroughProxy : public ChromiumEngine {
 protected:
  void SetUp() override {
    kelvarin::dns::ProxyOptions options;
    // Names never reach the resolver: the page's address is a literal.
    options.resolver.allowed_addresses = {*kelvarin::dns::parse_ip_literal("127.0.0.1")};
    auto proxy = kelvarin::dns::start_private_dns_proxy(kelvarin::dns::Custom{"https://127.0.0.1:9/dns-query"},
                                                        options);
    ASSERT_TRUE(proxy.has_value()) << proxy.error();
    proxy_.emplace(std::move(*proxy));
    // Loopback goes through the proxy too, as every site would.
    extra_switch_values = {{"proxy-server", proxy_->proxy_server()}, {"proxy-bypass-list", "<-loopback>"}};
    ChromiumEngine::SetUp();
  }
  void TearDown() override {
    ChromiumEngine::TearDown();
    extra_switch_values.clear();
  }
  std::optional<kelvarin::dns::PrivateDnsProxy> proxy_;
};

std::string proxy_user, proxy_password;

TEST_F(ChromiumThroughProxy, ProxyLoginIsAnsweredThroughTheSameSlot) {
  HttpTestServer server([](const TestRequest& r) {
    return html("<html><head><title>via " + r.path.substr(1) + "</title></head><body>x</body></html>");
  });
  proxy_user = proxy_->credentials().username;
  proxy_password = proxy_->credentials().password;
  request_handler.get_auth_credentials = [](cef_request_handler_t*, cef_browser_t* b, const cef_string_t*,
                                            int is_proxy, const cef_string_t* host, int port,
                                            const cef_string_t* realm, const cef_string_t* scheme,
                                            cef_auth_callback_t* cb) {
    rel(b);
    rec->add("auth " + std::to_string(is_proxy) + " " + str(host) + " " + std::to_string(port) + " " + str(realm) +
             " " + str(scheme));
    if (login_mode == "refuse" || !is_proxy) {
      rel(cb);
      return 0;
    }
    auto user = kelvarin::cef::u16(proxy_user), pass = kelvarin::cef::u16(proxy_password);
    cef_string_t us = kelvarin::cef::borrow(user), ps = kelvarin::cef::borrow(pass);
    cb->cont(cb, &us, &ps);
    rel(cb);
    return 1;
  };
  set_login_mode("refuse");
  ASSERT_NE(open(server.base_url() + "/refused"), nullptr);
  std::string challenge = "auth 1 127.0.0.1 " + std::to_string(proxy_->port()) + " Kelvarin private DNS basic";
  ASSERT_TRUE(wait_for(challenge));
  EXPECT_TRUE(wait_for("load_error"));
  EXPECT_TRUE(server.requests().empty());

  set_login_mode("answer");
  load_url(server.base_url() + "/answered");
  EXPECT_TRUE(wait_for("title via answered"));
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().back().path, "/answered");
}

// ------------------------------------------------------------- certificates

std::string cert_mode;  // what on_certificate_error answers: "refuse", "drop" or "accept"

TEST_F(ChromiumEngine, CertificateErrorsAskTheHandlerAndTheEntryCarriesTheCertificate) {
  HttpTestServer server(
      [](const TestRequest& r) {
        return html("<html><head><title>tls " + r.path.substr(1) + "</title></head><body>x</body></html>");
      },
      true);
  request_handler.on_certificate_error = [](cef_request_handler_t*, cef_browser_t* b, cef_errorcode_t code,
                                            const cef_string_t* url, cef_sslinfo_t* info, cef_callback_t* cb) {
    cef_x509certificate_t* cert = info->get_x509_certificate(info);
    std::string subject;
    if (cert) {
      cef_x509cert_principal_t* p = cert->get_subject(cert);
      subject = take(p->get_common_name(p));
      rel(p);
      rel(cert);
    }
    rec->add("cert_error " + std::to_string(code) + " " + str(url) + " " +
             std::to_string(info->get_cert_status(info) & CERT_STATUS_AUTHORITY_INVALID ? 1 : 0) + " " + subject);
    rel(info);
    rel(b);
    if (cert_mode == "refuse") {
      rel(cb);
      return 0;
    }
    if (cert_mode == "accept") cb->cont(cb);
    rel(cb);  // "drop": taken, never answered
    return 1;
  };
  ASSERT_NE(open("about:blank"), nullptr);
  for (const char* mode : {"refuse", "drop", "accept"}) {
    SCOPED_TRACE(mode);
    cert_mode = mode;
    {
      std::lock_guard lock(rec->mu);
      rec->events.clear();
    }
    std::string url = server.base_url() + "/" + mode;
    load_url(url);
    // The certificate itself is not known yet while the connection waits.
    ASSERT_TRUE(wait_for("cert_error -202 " + url + " 1 "));
    if (cert_mode == "accept") {
      EXPECT_TRUE(wait_for("title tls accept"));
    } else {
      EXPECT_TRUE(wait_for("load_error -202 ERR_CERT_AUTHORITY_INVALID " + url));
      EXPECT_FALSE(rec->saw("title tls"));
    }
  }
  for (auto& r : server.requests()) EXPECT_EQ(r.path, "/accept");

  // The page that loaded despite the error: its connection and certificate.
  cef_browser_host_t* host = browser_->get_host(browser_);
  cef_navigation_entry_t* entry = host->get_visible_navigation_entry(host);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(take(entry->get_url(entry)), server.base_url() + "/accept");
  cef_sslstatus_t* ssl = entry->get_sslstatus(entry);
  ASSERT_NE(ssl, nullptr);
  EXPECT_EQ(ssl->is_secure_connection(ssl), 1);
  EXPECT_NE(ssl->get_cert_status(ssl) & CERT_STATUS_AUTHORITY_INVALID, 0);
  EXPECT_EQ(ssl->get_cert_status(ssl) & CERT_STATUS_IS_EV, 0);
  EXPECT_EQ(ssl->get_sslversion(ssl), SSL_CONNECTION_VERSION_TLS1_3);
  EXPECT_EQ(ssl->get_content_status(ssl), SSL_CONTENT_NORMAL_CONTENT);
  cef_x509certificate_t* cert = ssl->get_x509_certificate(ssl);
  ASSERT_NE(cert, nullptr);

  // The same certificate as openssl reads it from the server's file.
  const auto& files = kelvarin::testing::test_tls_files();
  std::string der_file = dir_ + "/server.der";
  auto der = kelvarin::os::run_process("/usr/bin/openssl",
                                       {"x509", "-in", files.cert_file, "-outform", "DER", "-out", der_file}, {}, 10s);
  ASSERT_TRUE(der.has_value() && der->exit_code == 0);
  EXPECT_EQ(binary(cert->get_derencoded(cert)), read_bytes(der_file));
  auto serial = kelvarin::os::run_process("/usr/bin/openssl", {"x509", "-in", files.cert_file, "-noout", "-serial"},
                                          {.capture_output = true}, 10s);
  ASSERT_TRUE(serial.has_value());
  std::string serial_hex = serial->output.substr(serial->output.find('=') + 1);
  while (!serial_hex.empty() && (serial_hex.back() == '\n' || serial_hex.back() == '\r')) serial_hex.pop_back();
  while (serial_hex.size() > 2 && serial_hex.rfind("00", 0) == 0) serial_hex.erase(0, 2);
  EXPECT_EQ(hex(binary(cert->get_serial_number(cert))), serial_hex);
  for (auto* p : {cert->get_subject(cert), cert->get_issuer(cert)}) {
    EXPECT_EQ(take(p->get_display_name(p)), "localhost");
    EXPECT_EQ(take(p->get_common_name(p)), "localhost");
    cef_string_list_t orgs = cef_string_list_alloc();
    p->get_organization_names(p, orgs);
    EXPECT_EQ(cef_string_list_size(orgs), 0u);
    cef_string_list_free(orgs);
    rel(p);
  }
  // Valid from about now for ten years (microseconds since 1601).
  int64_t now = (static_cast<int64_t>(std::time(nullptr)) + 11644473600LL) * 1000000LL;
  int64_t start = cert->get_valid_start(cert).val, expiry = cert->get_valid_expiry(cert).val;
  EXPECT_LE(start, now);
  EXPECT_GT(start, now - 86400LL * 1000000 * 3650);
  EXPECT_EQ((expiry - start) / (86400LL * 1000000), 3650);
  EXPECT_EQ(cert->get_issuer_chain_size(cert), 0u);
  rel(cert);
  rel(ssl);
  rel(entry);

  // A plain page has no connection facts.
  HttpTestServer plain([](const TestRequest&) { return html("<title>plain</title>"); });
  load_url(plain.base_url() + "/");
  ASSERT_TRUE(wait_for("title plain"));
  entry = host->get_visible_navigation_entry(host);
  EXPECT_EQ(entry->get_sslstatus(entry), nullptr);
  rel(entry);
  rel(host);
}

TEST(ChromiumCertificate, NamesAndBadBytes) {
  char tmpl[] = "/tmp/kelvarin-cert-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  struct Case {
    const char* subject;
    const char* display;
    std::vector<std::string> organisations;
  };
  for (Case c : {Case{"/CN=shop.test/O=Kelvarin Shop/O=Second Org", "shop.test", {"Kelvarin Shop", "Second Org"}},
                 Case{"/O=Kelvarin Devices/OU=Routers", "Kelvarin Devices", {"Kelvarin Devices"}},
                 Case{"/OU=Only Unit", "Only Unit", {}}}) {
    SCOPED_TRACE(c.subject);
    std::string der = dir + "/c.der", key = dir + "/c.key";
    auto made = kelvarin::os::run_process(
        "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
         "-subj", c.subject, "-keyout", key, "-outform", "DER", "-out", der},
        {.capture_output = true}, 20s);
    ASSERT_TRUE(made.has_value() && made->exit_code == 0);
    auto facts = kelvarin::cef::parse_certificate(read_bytes(der));
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->subject.display_name(), c.display);
    EXPECT_EQ(facts->subject.organizations, c.organisations);
    EXPECT_EQ(facts->issuer.display_name(), c.display);  // self-signed
    EXPECT_EQ(facts->valid_expiry - facts->valid_start, 2LL * 86400 * 1000000);
  }
  // Not a certificate, a cut one, one with bytes after it.
  auto good = read_bytes(dir + "/c.der");
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  for (auto& bad : {std::vector<uint8_t>{1, 2, 3}, cut, longer, std::vector<uint8_t>{}}) {
    EXPECT_FALSE(kelvarin::cef::parse_certificate(bad).has_value());
    EXPECT_EQ(kelvarin::cef::make_certificate({bad}), nullptr);
  }
  // An issuer that cannot be read is not counted.
  cef_x509certificate_t* cert = kelvarin::cef::make_certificate({good, good, {9, 9}});
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(cert->get_issuer_chain_size(cert), 1u);
  rel(cert);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

namespace {

// ---------------------------------------------------------- resource slots

using namespace chromium_test;

int closed_port = 0;
bool restarted = false;

TEST_F(ChromiumEngine, ResourceHandlerFollowsEachLoadFromRedirectToItsEnd) {
  closed_port = kelvarin::testing::free_loopback_port();
  restarted = false;
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/moved") return TestResponse{.status = 302, .headers = {{"Location", "/old"}}, .body = ""};
    if (r.path == "/retry")
      return TestResponse{.status = 200, .headers = {{"Content-Type", "text/plain"}},
                          .body = "attempt " + r.header("x-attempt")};
    if (r.path == "/body")
      return TestResponse{.status = 200, .headers = {{"Content-Type", "application/octet-stream"}},
                          .body = std::string(1234, 'k')};
    std::string gone = "http://127.0.0.1:" + std::to_string(closed_port);
    return html("<html><head><title>" + r.path.substr(1) + "</title></head><body>"
                "<iframe src='" + gone + "/frame'></iframe><script>"
                "fetch('/body').then(r => r.text()).then(() =>"
                " fetch('/blocked-body')).catch(() =>"
                " fetch('" + gone + "/gone', {mode: 'no-cors'})).catch(() =>"
                " fetch('/retry')).then(r => r.text()).then(t => { document.title = t; location.href = 'kelvarin-test:thing'; });"
                "</script></body></html>");
  });
  {
    std::lock_guard lock(rec->mu);
    rec->block_resource = "blocked";
  }
  request_handler.on_before_browse = [](cef_request_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_request_t* r,
                                        int, int redirect) {
    rec->add("before_browse " + take(r->get_url(r)) + " " + std::to_string(redirect));
    rel(r);
    rel(f);
    rel(b);
    return 0;
  };
  resource.on_resource_redirect = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                     cef_request_t* r, cef_response_t* resp, cef_string_t* new_url) {
    std::string to = str(new_url);
    rec->add("redirect " + take(r->get_url(r)) + " " + std::to_string(resp->get_status(resp)) + " " + to);
    // Sent elsewhere than the server asked.
    if (to.ends_with("/old")) {
      auto changed = kelvarin::cef::u16(to.substr(0, to.size() - 4) + "/new");
      cef_string_utf16_set(changed.data(), changed.size(), new_url, 1);
    }
    rel(resp);
    rel(r);
    rel(f);
    rel(b);
  };
  resource.on_resource_response = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                     cef_request_t* r, cef_response_t* resp) {
    int again = 0;
    // The first answer of /retry is not taken: asked again with a header more.
    if (take(r->get_url(r)).ends_with("/retry") && !restarted) {
      restarted = true;
      auto name = kelvarin::cef::u16("X-Attempt"), value = kelvarin::cef::u16("second");
      cef_string_t n = kelvarin::cef::borrow(name), v = kelvarin::cef::borrow(value);
      r->set_header_by_name(r, &n, &v, 1);
      again = 1;
    }
    rel(resp);
    rel(r);
    rel(f);
    rel(b);
    return again;
  };
  resource.on_protocol_execution = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                      cef_request_t* r, int* allow) {
    rec->add("protocol " + take(r->get_url(r)) + " " + std::to_string(f->is_main(f)) + " " + std::to_string(*allow));
    *allow = 1;  // nothing on this machine may run it all the same
    rel(r);
    rel(f);
    rel(b);
  };
  resource.on_resource_load_complete = [](cef_resource_request_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                          cef_request_t* r, cef_response_t* resp, cef_urlrequest_status_t status,
                                          int64_t length) {
    std::string url = take(r->get_url(r));
    rec->add("complete " + url.substr(url.rfind('/')) + " " + std::to_string(status) + " " +
             std::to_string(resp->get_status(resp)) + " " + std::to_string(length));
    rel(resp);
    rel(r);
    rel(f);
    rel(b);
  };
  load.on_load_error = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_errorcode_t code,
                          const cef_string_t* text, const cef_string_t* url) {
    rec->add("load_error " + std::to_string(f->is_main(f)) + " " + take(f->get_url(f)) + " " + std::to_string(code) +
             " " + str(text) + " " + str(url));
    rel(f);
    rel(b);
  };

  ASSERT_NE(open(server.base_url() + "/moved"), nullptr);
  EXPECT_TRUE(wait_for("title attempt second"));
  std::string base = server.base_url();
  EXPECT_TRUE(rec->saw("redirect " + base + "/moved 302 " + base + "/old"));
  EXPECT_TRUE(rec->saw("before_browse " + base + "/moved 0"));
  EXPECT_TRUE(rec->saw("before_browse " + base + "/new 1"));
  for (const char* e : {"complete /new 1 200 ", "complete /body 1 200 1234", "complete /blocked-body 3 0 0",
                        "complete /gone 4 0 0", "complete /retry 1 200 14"})
    EXPECT_TRUE(wait_for(e)) << e;
  EXPECT_TRUE(wait_for("protocol kelvarin-test:thing 1 0"));
  std::string frame = "http://127.0.0.1:" + std::to_string(closed_port) + "/frame";
  EXPECT_TRUE(wait_for("load_error 0 " + frame + " -102 ERR_CONNECTION_REFUSED " + frame));
  // The frame's failure is not the page's (whose one load error is the
  // aborted hand-over of the unknown scheme).
  EXPECT_FALSE(rec->saw("load_error 1 " + base + "/new -102"));
  EXPECT_TRUE(wait_for("load_error 1 " + base + "/new -3 ERR_ABORTED kelvarin-test:thing"));
  std::vector<std::string> seen;
  for (auto& r : server.requests())
    if (r.path != "/favicon.ico") seen.push_back(r.path + " " + r.header("x-attempt"));
  EXPECT_EQ(seen, (std::vector<std::string>{"/moved ", "/new ", "/body ", "/retry ", "/retry second"}));
}

}  // namespace
