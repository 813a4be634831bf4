// The request side of the Chromium back end: logins, redirects and the end
// of loads, certificates, and images fetched for the browser. Real Chromium,
// real loopback servers (HTTPS with a self-signed certificate, the private
// DNS proxy).

// g++ 12 at -O2 under ThreadSanitizer sees an impossible memset size inside
// <algorithm> for this file; the warning is no fault of ours.
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <algorithm>

#include "chromium_certificate.h"
#include "chromium_image.h"
#include "chromium_picture.h"
#include "kelvarin/dns/proxy.h"
#include "kelvarin/testing/temp_dir.h"
#include "support/chromium_fixture.h"

namespace {

using namespace chromium_test;
using kelvarin::cef::BgraImage;

// Takes the text as raw bytes, so it builds the same string a client puts after "Basic " in a
// login header; login_page compares against it.
std::string base64(const std::string& s) {
  return kelvarin::cef::encode_base64(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// A file that cannot be opened gives an empty vector, not an error, so a missing file shows up
// later as a failed comparison or as bytes that do not parse.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// High half of the byte first, in capitals, because the result is compared as text with the serial
// number openssl prints: 0x4F becomes digits[4] and digits[15], "4F".
std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Takes over the caller's reference and releases it once the bytes are copied, so the result of a
// getter can be passed straight in. Null gives an empty vector.
std::vector<uint8_t> binary(cef_binary_value_t* v) {
  std::vector<uint8_t> out(v ? v->get_size(v) : 0);
  if (v) v->get_data(v, out.data(), out.size(), 0);
  rel(v);
  return out;
}

// ------------------------------------------------------- picture fixtures

struct Bgra {
  // The order of the fields matters: dib_of copies the struct byte for byte into 32-bit rows,
  // which hold blue, green, red, alpha. Initialisers such as {0, 0, 255, 255} follow the same
  // order.
  uint8_t b, g, r, a;
};

// Built from the range, not from a C string, so zero bytes inside a picture survive when it
// becomes the body of a response.
std::string as_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Lowest byte first whatever the machine's own order: put_le(out, 40, 4) appends 40, 0, 0, 0.
// `bytes` may be at most 4, as a 32-bit value cannot be shifted by 32.
void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The encoder wants red first, so the colour is turned from BGRA to RGBA here. A decoder that
// forgets to swap back shows up in the tests as red and blue exchanged.
std::vector<uint8_t> png_of(int w, int h, Bgra c) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
  std::vector<uint8_t> out;
  // The encoder hands its output to a plain function pointer, so the vector travels through the
  // context argument. The callback appends, which stays right however many pieces the output comes
  // in. The last argument is the length of a row in bytes.
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        auto* o = static_cast<std::vector<uint8_t>*>(ctx);
        o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

// Lossless, so that colour and a half-transparent alpha such as 128 can be compared after
// decoding. The encoder allocates the buffer itself: it is copied, then given back with WebPFree.
// `data` starts null, so a failed encode, which returns 0, gives an empty vector.
std::vector<uint8_t> webp_of(int w, int h, Bgra c) {
  std::vector<uint8_t> bgra;
  for (int i = 0; i < w * h; ++i) bgra.insert(bgra.end(), {c.b, c.g, c.r, c.a});
  uint8_t* data = nullptr;
  size_t n = WebPEncodeLosslessBGRA(bgra.data(), w, h, w * 4, &data);
  std::vector<uint8_t> out(data, data + n);
  WebPFree(data);
  return out;
}

// A DIB as icon files hold it: colour rows bottom up, then the 1-bit mask
// (set bits transparent); `masked_left` masks the left half.
std::vector<uint8_t> dib_of(int w, int h, int bpp, Bgra c, bool masked_left) {
  // The header is 40 bytes and says so in its first field: 4 + 4 + 4 for size, width and height, 2
  // + 2 for planes and depth, and six zero fields of 4 bytes, which mean among other things no
  // compression and a full palette.
  std::vector<uint8_t> out;
  put_le(out, 40, 4);
  put_le(out, static_cast<uint32_t>(w), 4);
  // Inside an icon the height counts the colour rows and the mask rows together, so a 16 pixel
  // high image is written as 32. A plain height would make a reader take half the picture.
  put_le(out, static_cast<uint32_t>(h * 2), 4);
  put_le(out, 1, 2);
  put_le(out, static_cast<uint32_t>(bpp), 2);
  for (int i = 0; i < 6; ++i) put_le(out, 0, 4);
  // Only depths up to 8 bits carry a palette, and it must be complete because the header leaves
  // the number of colours at zero: 256 entries of 4 bytes at 8 bits, 2 entries at 1 bit.
  if (bpp <= 8) {
    // Entry 0 black, entry 1 the colour; every pixel uses entry 1.
    for (int i = 0; i < (1 << bpp); ++i)
      out.insert(out.end(), {uint8_t(i == 1 ? c.b : 0), uint8_t(i == 1 ? c.g : 0), uint8_t(i == 1 ? c.r : 0), 0});
  }
  // Rows are padded to whole groups of 4 bytes. Four pixels of 24 bits are 96 bits: (96 + 31) / 32
  // = 3 groups, 12 bytes. Eight pixels of 1 bit need one byte but still take 4.
  size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  for (int y = 0; y < h; ++y) {
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < w; ++x) {
      if (bpp == 32) std::memcpy(&row[x * 4], &c, 4);
      if (bpp == 24) row[x * 3] = c.b, row[x * 3 + 1] = c.g, row[x * 3 + 2] = c.r;
      if (bpp == 8) row[x] = 1;
      // The leftmost pixel is the highest bit of its byte, so x = 0 sets 0x80 and x = 7 sets 0x01.
      // Setting the bit picks palette entry 1.
      if (bpp == 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  // The mask has rows of its own, 1 bit per pixel and padded like the colour rows, whatever the
  // colour depth: widths 4, 8 and 16 all give 4 bytes.
  size_t mask_stride = ((static_cast<size_t>(w) + 31) / 32) * 4;
  for (int y = 0; y < h; ++y) {
    std::vector<uint8_t> row(mask_stride, 0);
    // Without `masked_left` the loop does not run and the rows stay zero, which is opaque. With
    // it, a width of 4 sets the bits for x = 0 and 1, making the first byte 0xC0.
    for (int x = 0; masked_left && x < w / 2; ++x) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Builds an icon file: a 6 byte header, a 16 byte directory entry for each image, then the images
// in the same order. Each pair holds the side of a square image and its bytes, either a PNG or the
// result of dib_of.
std::vector<uint8_t> ico_of(const std::vector<std::pair<int, std::vector<uint8_t>>>& entries) {
  std::vector<uint8_t> out = {0, 0, 1, 0};
  put_le(out, static_cast<uint32_t>(entries.size()), 2);
  // Where the first image starts, counted from the start of the file. With two entries that is 6 +
  // 32 = 38, and the second starts at 38 plus the size of the first. The directory must therefore
  // be complete before any image is appended.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
  for (auto& [size, bytes] : entries) {
    // Width and height have one byte each, and the format reads 0 as 256, which is what the mask
    // makes of a side of 256.
    out.insert(out.end(), {uint8_t(size & 255), uint8_t(size & 255), 0, 0});
    put_le(out, 1, 2);
    // The directory says 32 bits for each image, even for those of 1, 8 or 24 bits, so a decoder
    // passes the tests only if it takes the depth from the image's own header.
    put_le(out, 32, 2);
    put_le(out, static_cast<uint32_t>(bytes.size()), 4);
    put_le(out, offset, 4);
    offset += static_cast<uint32_t>(bytes.size());
  }
  for (auto& [size, bytes] : entries) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Reads row by row with no padding between rows, and does not check the range: x and y must lie
// inside the picture. The result is in BGRA order, as ints, so the tests can take differences
// without wrapping.
std::array<int, 4> pixel(const BgraImage& p, int x, int y) {
  const uint8_t* q = p.pixels.data() + (static_cast<size_t>(y) * p.width + x) * 4;
  return {q[0], q[1], q[2], q[3]};
}

const Bgra red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255};

// ------------------------------------------------------------------ logins

// What the login slots answer; set by the test (UI thread).
std::string login_mode;
// The callback kept by the "later" mode, with the reference that came with it. Null means no login
// is waiting; the test polls for it, answers, releases it and sets it back to null.
cef_auth_callback_t* kept_login = nullptr;

// Records the challenge first, then acts on login_mode. Returning 1 promises an answer through the
// callback, at once or later; returning 0 declines, and the load then fails. Each path must settle
// the callback's reference: released here, or handed to the test through kept_login. The strings
// are only lent and are not released.
int answer_login(cef_request_handler_t*, cef_browser_t* b, const cef_string_t* origin, int is_proxy,
                 const cef_string_t* host, int port, const cef_string_t* realm, const cef_string_t* scheme,
                 cef_auth_callback_t* cb) {
  rel(b);
  std::string o = str(origin);
  rec->add("auth " + o + " " + std::to_string(is_proxy) + " " + str(host) + " " + std::to_string(port) + " " +
           str(realm) + " " + str(scheme));
  // `user` and `pass` hold the text that `us` and `ps` borrow, so they are declared here, where
  // they outlive the call to cont.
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
    // Reached by "zero" and by any other word that is not one of the three above: the login is
    // declined without touching the callback.
    rel(cb);
    return 0;
  }
  rel(cb);
  return 1;
}

// Call it before the load it is meant for, since the slots read the mode when the challenge
// arrives. The proxy test shares the variable but uses words of its own, "refuse" and "answer".
void set_login_mode(const std::string& mode) { login_mode = mode; }

// "/MODE/page": each case in a folder and a realm of its own, since Chromium
// reuses a login unasked within its folder and its realm.
TestResponse login_page(const TestRequest& r) {
  // For "/cont/page" the second slash is at 5, so substr(1, 4) gives "cont". A path with no second
  // slash gives all that follows the first one.
  std::string mode = r.path.substr(1, r.path.find('/', 1) - 1);
  // The title tells the outcome: "secret MODE" can appear only when exactly this user and password
  // came with the request, and "denied" only if Chromium shows the body of the 401 answer.
  if (r.header("authorization") == "Basic " + base64("kel:varin"))
    return html("<html><head><title>secret " + mode + "</title></head><body>in</body></html>");
  TestResponse denied = html("<html><head><title>denied</title></head><body>no</body></html>");
  denied.status = 401;
  denied.headers.push_back({"WWW-Authenticate", "Basic realm=\"kelvarin " + mode + "\""});
  return denied;
}

// Runs four answers in turn against one server: at once, cancelled, declined and late. The
// handler's event shows what Chromium asked, the title or load error shows what came of it, and
// the server's own list of requests shows where the credentials went.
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
      // Without clearing, the "load_end 200" or "title" of an earlier case could satisfy the waits
      // of this one. The list is guarded by rec->mu.
      std::lock_guard lock(rec->mu);
      rec->events.clear();
    }
    std::string path = std::string("/") + c.mode + "/page";
    load_url(server.base_url() + path);
    std::string origin = server.base_url() + "/";
    ASSERT_TRUE(wait_for("auth " + origin + " 0 127.0.0.1 " + std::to_string(server.port()) + " kelvarin " + c.mode +
                         " basic"));
    if (std::string(c.mode) == "later") {
      // The handler records its event before it stores the callback, so having seen the event does
      // not prove that kept_login is set.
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
  // Counts over the whole run. Only "cont" and "later" were answered with credentials, one request
  // each, hence 2; a login sent to a folder where it was refused would fail on the path.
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
  // The proxy has to run before the switches are filled, because its address is one of them, and
  // the switches before the base class sets up the browser. "<-loopback>" takes away Chromium's
  // built-in rule that loopback addresses skip the proxy. If the proxy does not start, the
  // assertion leaves before the base set-up.
  void SetUp() override {
    kelvarin::dns::ProxyOptions options;
    // Names never reach the resolver: the page's address is a literal.
    options.resolver.allowed_addresses = {*kelvarin::dns::parse_ip_literal("127.0.0.1")};
    auto proxy =
        kelvarin::dns::start_private_dns_proxy(kelvarin::dns::Custom{"https://127.0.0.1:9/dns-query"}, options);
    ASSERT_TRUE(proxy.has_value()) << proxy.error();
    proxy_.emplace(std::move(*proxy));
    // Loopback goes through the proxy too, as every site would.
    extra_switch_values = {{"proxy-server", proxy_->proxy_server()}, {"proxy-bypass-list", "<-loopback>"}};
    ChromiumEngine::SetUp();
  }
  // The base class goes first, while the proxy still runs: proxy_ is a member and is destroyed
  // only with the fixture, after this method. The switches are emptied last.
  void TearDown() override {
    ChromiumEngine::TearDown();
    extra_switch_values.clear();
  }
  // Empty until SetUp has a running proxy to move in; the test reads its port and credentials from
  // here.
  std::optional<kelvarin::dns::PrivateDnsProxy> proxy_;
};

// At namespace scope because the handler slot is a plain function pointer: its lambda can capture
// nothing and must find the login here.
std::string proxy_user, proxy_password;
// Handed to the browser by address and called when a fetch ends, long after fetch_image has
// returned, so it must not be a local.
cef_download_image_callback_t image_done;

// Has `image_done` record each image it is handed as "image <status> <width>".
void record_image_widths() {
  // Wipes whatever slots an earlier test left, then sets up the base again. The order matters, as
  // clearing afterwards would undo init_base.
  image_done = {};
  init_base(image_done);
  image_done.on_download_image_finished = [](cef_download_image_callback_t*, const cef_string_t*, int status,
                                             cef_image_t* image) {
    // A fetch that brings no picture arrives with a null image and is recorded with width 0, so
    // "image 200 2" proves both the status and a decoded picture.
    rec->add("image " + std::to_string(status) + " " + std::to_string(image ? image->get_width(image) : 0));
    rel(image);
  };
}

// Asks the browser for the image at `url`, answered through `image_done`.
void fetch_image(cef_browser_t* browser, const std::string& url, int favicon, uint32_t max_size) {
  cef_browser_host_t* host = browser->get_host(browser);
  auto u = kelvarin::cef::u16(url);
  cef_string_t us = kelvarin::cef::borrow(u);
  // A `max_size` of 0 sets no limit. The fixed 0 after it leaves Chromium's cache in use, so tests
  // that need a fresh request vary the query of the address. The call only starts the fetch; the
  // host reference can go right after it.
  host->download_image(host, &us, favicon, max_size, 0, &image_done);
  rel(host);
}

// The order is deliberate: first the login is refused, then given. Chromium remembers a proxy
// login that worked, so after an answered challenge there would be no second one to refuse.
TEST_F(ChromiumThroughProxy, ProxyLoginIsAnsweredThroughTheSameSlot) {
  static const std::string picture = as_text(png_of(2, 2, green));
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/pic.png")
      return TestResponse{.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = picture};
    return html("<html><head><title>via " + r.path.substr(1) + "</title></head><body>x</body></html>");
  });
  proxy_user = proxy_->credentials().username;
  proxy_password = proxy_->credentials().password;
  request_handler.get_auth_credentials = [](cef_request_handler_t*, cef_browser_t* b, const cef_string_t*, int is_proxy,
                                            const cef_string_t* host, int port, const cef_string_t* realm,
                                            const cef_string_t* scheme, cef_auth_callback_t* cb) {
    rel(b);
    rec->add("auth " + std::to_string(is_proxy) + " " + str(host) + " " + std::to_string(port) + " " + str(realm) +
             " " + str(scheme));
    // A challenge that does not come from the proxy is declined too, so the proxy's password
    // cannot go to a web server by way of this handler.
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
  // The 1 is the proxy flag, and host and port are the proxy's own, not those of the page. The
  // realm is "Kelvarin private DNS" and the scheme "basic".
  std::string challenge = "auth 1 127.0.0.1 " + std::to_string(proxy_->port()) + " Kelvarin private DNS basic";
  ASSERT_TRUE(wait_for(challenge));
  EXPECT_TRUE(wait_for("load_error"));
  // The refusal happened at the proxy: nothing was passed on to the web server.
  EXPECT_TRUE(server.requests().empty());

  set_login_mode("answer");
  load_url(server.base_url() + "/answered");
  EXPECT_TRUE(wait_for("title via answered"));
  // Must be an assertion that stops the test, since back() on an empty list is undefined.
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().back().path, "/answered");
  // An image fetched for the tab outside the page goes through the proxy too,
  // with the login the page gave.
  record_image_widths();
  fetch_image(browser_, server.base_url() + "/pic.png", 1, 0);
  EXPECT_TRUE(wait_for("image 200 2"));
  EXPECT_EQ(server.requests().back().path, "/pic.png");
}

// ------------------------------------------------------------- certificates

std::string cert_mode;  // what on_certificate_error answers: "refuse", "drop" or "accept"

// Loads one address per answer from an HTTPS server whose certificate no authority vouches for,
// then inspects the accepted page's navigation entry and compares its certificate with what
// openssl reads from the same file.
TEST_F(ChromiumEngine, CertificateErrorsAskTheHandlerAndTheEntryCarriesTheCertificate) {
  HttpTestServer server(
      [](const TestRequest& r) {
        return html("<html><head><title>tls " + r.path.substr(1) + "</title></head><body>x</body></html>");
      },
      true);
  request_handler.on_certificate_error = [](cef_request_handler_t*, cef_browser_t* b, cef_errorcode_t code,
                                            const cef_string_t* url, cef_sslinfo_t* info, cef_callback_t* cb) {
    // The certificate may be null, and the subject then stays empty, so the expected "localhost"
    // at the end of the event fails rather than the handler crashing.
    cef_x509certificate_t* cert = info->get_x509_certificate(info);
    std::string subject;
    if (cert) {
      cef_x509cert_principal_t* p = cert->get_subject(cert);
      subject = take(p->get_common_name(p));
      rel(p);
      rel(cert);
    }
    // The & binds tighter than the ?:, so the event holds 1 when the authority bit is set among
    // the status bits and 0 when it is not.
    rec->add("cert_error " + std::to_string(code) + " " + str(url) + " " +
             std::to_string(info->get_cert_status(info) & CERT_STATUS_AUTHORITY_INVALID ? 1 : 0) + " " + subject);
    rel(info);
    rel(b);
    // Three endings: 0 declines at once, 1 with cont goes on, and 1 with a callback released
    // unanswered. The test expects the last to fail the load just like the first, instead of
    // leaving it hanging.
    if (cert_mode == "refuse") {
      rel(cb);
      return 0;
    }
    if (cert_mode == "accept") cb->cont(cb);
    rel(cb);  // "drop": taken, never answered
    return 1;
  };
  ASSERT_NE(open("about:blank"), nullptr);
  // "accept" has to come last: the checks after the loop read the entry of the page then showing,
  // which must be the one that loaded.
  for (const char* mode : {"refuse", "drop", "accept"}) {
    SCOPED_TRACE(mode);
    cert_mode = mode;
    {
      std::lock_guard lock(rec->mu);
      rec->events.clear();
    }
    std::string url = server.base_url() + "/" + mode;
    load_url(url);
    // Asked with the certificate the server presents.
    ASSERT_TRUE(wait_for("cert_error -202 " + url + " 1 localhost")) << [] {
      std::lock_guard lock(rec->mu);
      std::string all;
      for (auto& e : rec->events) all += e + "\n";
      return all;
    }();
    if (cert_mode == "accept") {
      EXPECT_TRUE(wait_for("title tls accept"));
    } else {
      EXPECT_TRUE(wait_for("load_error -202 ERR_CERT_AUTHORITY_INVALID " + url));
      EXPECT_FALSE(rec->saw("title tls"));
    }
  }
  // A refused load never reached the server; the look at its certificate
  // asked for the root alone (and its page for an icon), without cookies.
  for (auto& r : server.requests()) {
    EXPECT_TRUE(r.path == "/accept" || r.path == "/" || r.path == "/favicon.ico") << r.path;
    if (r.path != "/accept") { EXPECT_EQ(r.header("cookie"), ""); }
  }

  // The page that loaded despite the error: its connection and certificate.
  cef_browser_host_t* host = browser_->get_host(browser_);
  cef_navigation_entry_t* entry = host->get_visible_navigation_entry(host);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(take(entry->get_url(entry)), server.base_url() + "/accept");
  cef_sslstatus_t* ssl = entry->get_sslstatus(entry);
  ASSERT_NE(ssl, nullptr);
  // Accepting the error does not hide it: the connection counts as secure because it is encrypted,
  // while the status still carries the invalid authority.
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
  // The server's file is converted to DER, the binary form in which the browser returns a
  // certificate, so the two can be compared byte for byte.
  auto der = kelvarin::os::run_process("/usr/bin/openssl",
                                       {"x509", "-in", files.cert_file, "-outform", "DER", "-out", der_file}, {}, 10s);
  ASSERT_TRUE(der.has_value() && der->exit_code == 0);
  EXPECT_EQ(binary(cert->get_derencoded(cert)), read_bytes(der_file));
  auto serial = kelvarin::os::run_process("/usr/bin/openssl", {"x509", "-in", files.cert_file, "-noout", "-serial"},
                                          {.capture_output = true}, 10s);
  ASSERT_TRUE(serial.has_value());
  // The output reads like "serial=4F21" and a line end. What follows the = is kept, then line ends
  // and leading "00" pairs are cut, but at least one byte stays so that a serial of zero does not
  // become empty.
  std::string serial_hex = serial->output.substr(serial->output.find('=') + 1);
  while (!serial_hex.empty() && (serial_hex.back() == '\n' || serial_hex.back() == '\r')) serial_hex.pop_back();
  while (serial_hex.size() > 2 && serial_hex.rfind("00", 0) == 0) serial_hex.erase(0, 2);
  EXPECT_EQ(hex(binary(cert->get_serial_number(cert))), serial_hex);
  // The certificate is self-signed, so subject and issuer must give the same names. Each getter
  // returns a reference of its own, released at the end of the round.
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
  // With the length of 3650 days checked next, a start later than 3650 days ago means the
  // certificate has not yet expired. It need not be new, only still valid.
  EXPECT_GT(start, now - 86400LL * 1000000 * 3650);
  EXPECT_EQ((expiry - start) / (86400LL * 1000000), 3650);
  // A self-signed certificate stands alone, so no issuers come with it.
  EXPECT_EQ(cert->get_issuer_chain_size(cert), 0u);
  rel(cert);
  rel(ssl);
  rel(entry);

  // A plain page has no connection facts.
  HttpTestServer plain([](const TestRequest&) { return html("<title>plain</title>"); });
  load_url(plain.base_url() + "/");
  ASSERT_TRUE(wait_for("title plain"));
  entry = host->get_visible_navigation_entry(host);
  // Over plain HTTP the getter gives null rather than an empty status, so callers must check
  // before using it.
  EXPECT_EQ(entry->get_sslstatus(entry), nullptr);
  rel(entry);
  rel(host);
}

// Needs no browser: openssl makes certificates with different subjects and the parser is called
// directly. The cases show where the display name comes from: the common name if there is one,
// else the organisation, else the unit.
TEST(ChromiumCertificate, NamesAndBadBytes) {
  kelvarin::testing::TempDir folder("kelvarin-cert");
  std::string dir = folder.path().string();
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
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
         c.subject, "-keyout", key, "-outform", "DER", "-out", der},
        {.capture_output = true}, 20s);
    ASSERT_TRUE(made.has_value() && made->exit_code == 0);
    auto facts = kelvarin::cef::parse_certificate(read_bytes(der));
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->subject.display_name(), c.display);
    EXPECT_EQ(facts->subject.organizations, c.organisations);
    EXPECT_EQ(facts->issuer.display_name(), c.display);  // self-signed
    // openssl was asked for 2 days, and the times are in microseconds: 2 x 86400 x 1000000 =
    // 172800000000.
    EXPECT_EQ(facts->valid_expiry - facts->valid_start, 2LL * 86400 * 1000000);
  }
  // Not a certificate, a cut one, one with bytes after it.
  auto good = read_bytes(dir + "/c.der");
  // The loop writes the same file each round, so `good` is the certificate of the last case. Its
  // first half still announces the full length, which the bytes no longer fill.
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
}

}  // namespace

namespace {

// ---------------------------------------------------------- resource slots

using namespace chromium_test;

// A port picked so that nothing listens on it: connections there are refused, which gives the test
// its failing loads. At namespace scope since the server's lambda captures nothing.
int closed_port = 0;
// Set once the first answer of /retry has been turned away. Without it each answer would be turned
// away and the request asked again without end.
bool restarted = false;

// One page drives it all. /moved redirects, the handler sends it to /new, and its script fetches
// /body, then /blocked-body, which is blocked; the catch fetches /gone on the closed port, which
// fails; the next catch fetches /retry, which is asked twice. The answer becomes the title, and
// last the script goes to an address of an unknown scheme.
TEST_F(ChromiumEngine, ResourceHandlerFollowsEachLoadFromRedirectToItsEnd) {
  closed_port = kelvarin::testing::free_loopback_port();
  restarted = false;
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/moved") return TestResponse{.status = 302, .headers = {{"Location", "/old"}}, .body = ""};
    if (r.path == "/retry")
      return TestResponse{
          .status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = "attempt " + r.header("x-attempt")};
    if (r.path == "/body")
      return TestResponse{
          .status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = std::string(1234, 'k')};
    std::string gone = "http://127.0.0.1:" + std::to_string(closed_port);
    return html("<html><head><title>" + r.path.substr(1) +
                "</title></head><body>"
                "<iframe src='" +
                gone +
                "/frame'></iframe><script>"
                "fetch('/body').then(r => r.text()).then(() =>"
                " fetch('/blocked-body')).catch(() =>"
                " fetch('" +
                gone +
                "/gone', {mode: 'no-cors'})).catch(() =>"
                " fetch('/retry')).then(r => r.text())"
                ".then(t => { document.title = t; location.href = 'kelvarin-test:thing'; });"
                "</script></body></html>");
  });
  {
    std::lock_guard lock(rec->mu);
    // Makes the recorder's handler block addresses containing this word, here /blocked-body. The
    // server's list at the end shows that the request did not go out.
    rec->block_resource = "blocked";
  }
  request_handler.on_before_browse = [](cef_request_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_request_t* r, int,
                                        int redirect) {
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
      // The last argument asks for a copy: `changed` is gone at the end of this block, while
      // Chromium reads new_url after the handler returns.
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
      // The header is changed on the request itself and the handler returns 1, which makes
      // Chromium send that request again. The server echoes the header, so the body shows which
      // attempt was taken.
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
    // Only the last part of the address is kept, then the load status, the HTTP status and the
    // number of bytes received: "complete /body 1 200 1234".
    rec->add("complete " + url.substr(url.rfind('/')) + " " + std::to_string(status) + " " +
             std::to_string(resp->get_status(resp)) + " " + std::to_string(length));
    rel(resp);
    rel(r);
    rel(f);
    rel(b);
  };
  load.on_load_error = [](cef_load_handler_t*, cef_browser_t* b, cef_frame_t* f, cef_errorcode_t code,
                          const cef_string_t* text, const cef_string_t* url) {
    // A sub-frame's own address is what its tree holds (nothing committed).
    std::string frame = f->is_main(f) ? "1 " + take(f->get_url(f)) : "0";
    rec->add("load_error " + frame + " " + std::to_string(code) + " " + str(text) + " " + str(url));
    rel(f);
    rel(b);
  };

  ASSERT_NE(open(server.base_url() + "/moved"), nullptr);
  EXPECT_TRUE(wait_for("title attempt second"));
  std::string base = server.base_url();
  // These can be checked without waiting: the title already seen is set by the last step but one
  // of the script, long after the redirect.
  EXPECT_TRUE(rec->saw("redirect " + base + "/moved 302 " + base + "/old"));
  EXPECT_TRUE(rec->saw("before_browse " + base + "/moved 0"));
  // The navigation is announced again with the address the handler chose and the redirect flag
  // set; /old does not appear.
  EXPECT_TRUE(rec->saw("before_browse " + base + "/new 1"));
  // Status 1 is success, 3 cancelled and 4 failed. Blocked and refused loads have no response,
  // hence 0 and 0. The 14 is the length of "attempt second", so the count belongs to the second
  // attempt; the first body, "attempt ", has 8.
  for (const char* e : {"complete /new 1 200 ", "complete /body 1 200 1234", "complete /blocked-body 3 0 0",
                        "complete /gone 4 0 0", "complete /retry 1 200 14"})
    EXPECT_TRUE(wait_for(e)) << e;
  EXPECT_TRUE(wait_for("protocol kelvarin-test:thing 1 0"));
  std::string frame = "http://127.0.0.1:" + std::to_string(closed_port) + "/frame";
  EXPECT_TRUE(wait_for("load_error 0 -102 ERR_CONNECTION_REFUSED " + frame));
  // The frame's failure is not the page's, and the unknown scheme is
  // refused before it starts: the page has no load error at all.
  EXPECT_FALSE(rec->saw("load_error 1 "));
  std::vector<std::string> seen;
  for (auto& r : server.requests())
    if (r.path != "/favicon.ico") seen.push_back(r.path + " " + r.header("x-attempt"));
  // What really reached the server. /old is missing as it was rewritten, /blocked-body as it was
  // stopped before sending, and /retry comes twice, the second time with the added header. Entries
  // without that header end in a space.
  EXPECT_EQ(seen, (std::vector<std::string>{"/moved ", "/new ", "/body ", "/retry ", "/retry second"}));
}

}  // namespace

namespace {

// ------------------------------------------------------------------ images

using namespace chromium_test;

// Runs each format through decode_pictures and compares the number of pictures, the width and two
// pixels of the first one. The icons cover PNG and bitmap entries, each depth dib_of can write,
// and a file holding both kinds.
TEST(ChromiumPictures, EveryIconFormatIsRead) {
  // A 1x1 GIF whose one pixel is red.
  const std::vector<uint8_t> gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0,   0,
                                    0,    0x2C, 0,    0,    0,    0,    1, 0, 1, 0, 0,    2, 2, 0x44, 1, 0, 0x3B};
  std::vector<uint8_t> jpeg;
  {
    std::vector<uint8_t> rgb;
    // 64 pixels make the 8 x 8 image. The order here is red, green, blue, so this is blue and is
    // expected back as {255, 0, 0, 255}.
    for (int i = 0; i < 64; ++i) rgb.insert(rgb.end(), {0, 0, 255});
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
          auto* o = static_cast<std::vector<uint8_t>*>(ctx);
          o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &jpeg, 8, 8, 3, rgb.data(), 95);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t count;
    int width;
    // The first picture's pixel at (0, 0) and at its right edge, BGRA.
    std::array<int, 4> left, right;
  };
  // The masked icons show which transparency counts: at 32 bits the alpha of 200 stays although
  // the left half is masked, while at 24 and 8 bits, which have no alpha, the mask gives 0 on the
  // left and 255 on the right.
  Case cases[] = {
      {"png", png_of(4, 3, green), 1, 4, {0, 255, 0, 255}, {0, 255, 0, 255}},
      {"gif", gif, 1, 1, {0, 0, 255, 255}, {0, 0, 255, 255}},
      {"jpeg", jpeg, 1, 8, {255, 0, 0, 255}, {255, 0, 0, 255}},
      {"webp", webp_of(5, 2, Bgra{255, 0, 0, 128}), 1, 5, {255, 0, 0, 128}, {255, 0, 0, 128}},
      {"ico of a png", ico_of({{8, png_of(8, 8, blue)}}), 1, 8, {255, 0, 0, 255}, {255, 0, 0, 255}},
      {"ico of a 32-bit bmp",
       ico_of({{4, dib_of(4, 4, 32, Bgra{0, 255, 0, 200}, true)}}),
       1,
       4,
       {0, 255, 0, 200},
       {0, 255, 0, 200}},
      {"ico of a 24-bit bmp", ico_of({{4, dib_of(4, 4, 24, red, true)}}), 1, 4, {0, 0, 255, 0}, {0, 0, 255, 255}},
      {"ico of an 8-bit bmp", ico_of({{16, dib_of(16, 16, 8, green, true)}}), 1, 16, {0, 255, 0, 0}, {0, 255, 0, 255}},
      {"ico of a 1-bit bmp", ico_of({{8, dib_of(8, 8, 1, blue, false)}}), 1, 8, {255, 0, 0, 255}, {255, 0, 0, 255}},
      {"ico of both kinds",
       ico_of({{16, dib_of(16, 16, 32, red, false)}, {32, png_of(32, 32, blue)}}),
       2,
       16,
       {0, 0, 255, 255},
       {0, 0, 255, 255}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pictures = kelvarin::cef::decode_pictures(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(pictures.size(), c.count);
    auto& p = pictures.front();
    EXPECT_EQ(p.width, c.width);
    for (int i = 0; i < 4; ++i) {
      // Samples two opposite corners. The fixtures do not vary from top to bottom, so only the
      // column decides the expected value. The tolerance of 3 is for JPEG, which is not exact.
      EXPECT_NEAR(pixel(p, 0, p.height - 1)[i], c.left[i], 3) << i;
      EXPECT_NEAR(pixel(p, p.width - 1, 0)[i], c.right[i], 3) << i;
    }
  }
  // Bytes that are no picture, and icons whose entries point past the end.
  std::vector<uint8_t> broken = ico_of({{16, dib_of(16, 16, 32, red, false)}});
  // The file was 6 + 16 + 1128 bytes; the cut takes the whole mask of 64 bytes and 36 bytes of
  // colour, while the directory still claims 1128. The last case in the list below announces five
  // entries and ends there.
  broken.resize(broken.size() - 100);
  for (auto& bad : {std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}, broken, std::vector<uint8_t>{0, 0, 1, 0, 5, 0}}) {
    EXPECT_TRUE(kelvarin::cef::decode_pictures(bad.data(), bad.size()).empty());
  }
}

TEST(ChromiumPictures, TheSizeAskedForIsChosen) {
  auto square = [](int n) { return BgraImage{n, n, std::vector<uint8_t>(static_cast<size_t>(n) * n * 4, 200)}; };
  struct Case {
    uint32_t max;
    int width;
  };
  for (Case c : {Case{0, 48}, Case{48, 48}, Case{40, 32}, Case{16, 16}, Case{8, 8}, Case{1, 1}}) {
    SCOPED_TRACE(c.max);
    // The sizes are given out of order, so the choice cannot rest on position. 0 takes the
    // largest, 40 takes 32, the largest that fits, and 8 and 1 are smaller than all three, so a
    // picture is scaled down.
    auto chosen = kelvarin::cef::choose_picture({square(16), square(48), square(32)}, c.max);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->width, c.width);
    EXPECT_EQ(chosen->height, c.width);
    EXPECT_EQ(chosen->pixels.size(), static_cast<size_t>(c.width) * c.width * 4);
  }
  // Shape is kept when scaling down.
  auto wide = kelvarin::cef::choose_picture({BgraImage{64, 16, std::vector<uint8_t>(64 * 16 * 4, 9)}}, 32);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->width, 32);
  // The longer side goes from 64 to the limit of 32, a half, so the height goes from 16 to 8.
  EXPECT_EQ(wide->height, 8);
  EXPECT_FALSE(kelvarin::cef::choose_picture({}, 16).has_value());
}

// The page's own policy forbids images and it sets a cookie. Fetches made through the browser must
// succeed all the same, in the size asked for, while the page's own image stays blocked and the
// favicon request carries no cookie.
TEST_F(ChromiumEngine, DownloadImageIgnoresThePagesPolicyAndKeepsFaviconsCookieless) {
  static const std::string icon = as_text(ico_of({{16, dib_of(16, 16, 32, red, false)}, {32, png_of(32, 32, blue)}}));
  static const std::string webp = as_text(webp_of(20, 10, green));
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/icon.ico")
      return TestResponse{.status = 200, .headers = {{"Content-Type", "image/x-icon"}}, .body = icon};
    if (r.path == "/pic.webp")
      return TestResponse{.status = 200, .headers = {{"Content-Type", "image/webp"}}, .body = webp};
    if (r.path != "/") return TestResponse{.status = 404, .headers = {}, .body = "none"};
    // The page may load no image and fetch nothing itself.
    TestResponse page = html("<html><head><title>strict</title></head><body><img src='/icon.ico?page'></body></html>");
    page.headers.push_back({"Content-Security-Policy", "default-src 'none'; img-src 'none'; connect-src 'none'"});
    // Gives the browser a cookie for this site; without one, a favicon request lacking a cookie
    // would prove nothing.
    page.headers.push_back({"Set-Cookie", "sid=k1; Path=/"});
    return page;
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));

  image_done = {};
  init_base(image_done);
  image_done.on_download_image_finished = [](cef_download_image_callback_t*, const cef_string_t* url, int status,
                                             cef_image_t* image) {
    std::string line = "image " + str(url) + " " + std::to_string(status);
    if (image) {
      int w = 0, h = 0;
      // Asks for BGRA with colours not multiplied by alpha, so the first three bytes are blue,
      // green and red of the first pixel: "0,0,255" is red.
      auto px = binary(image->get_as_bitmap(image, 1, CEF_COLOR_TYPE_BGRA_8888, CEF_ALPHA_TYPE_POSTMULTIPLIED, &w, &h));
      line += " " + std::to_string(w) + "x" + std::to_string(h);
      if (px.size() >= 4)
        line += " " + std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
      rel(image);
    }
    rec->add(line);
  };
  auto small_png = png_of(3, 3, green);
  std::string png_data = "data:image/png;base64," + kelvarin::cef::encode_base64(small_png.data(), small_png.size());
  struct Case {
    std::string url;
    int favicon;
    uint32_t max;
    std::string want;
  };
  std::string base = server.base_url();
  // The icon holds a red 16 and a blue 32 pixel picture, so the colour tells which was chosen. The
  // limit of 10 halves the 20 x 10 picture to 10 x 5. The 404 case ends after the status, as it
  // has no image, and the data address needs no server.
  Case cases[] = {
      {base + "/icon.ico?small", 1, 16, " 200 16x16 0,0,255"},
      {base + "/icon.ico?large", 0, 0, " 200 32x32 255,0,0"},
      {base + "/pic.webp", 0, 0, " 200 20x10 0,255,0"},
      {base + "/pic.webp?fit", 0, 10, " 200 10x5 0,255,0"},
      {base + "/missing.png", 0, 0, " 404"},
      {png_data, 1, 0, " 200 3x3 0,255,0"},
  };
  // All fetches are started before the first wait. Each event carries its address, so they may
  // finish in any order.
  for (auto& c : cases) fetch_image(browser_, c.url, c.favicon, c.max);
  for (auto& c : cases) EXPECT_TRUE(wait_for("image " + c.url + c.want)) << c.url;
  // The page's own image never loaded (its policy holds); the favicon went
  // without the site's cookie.
  for (auto& r : server.requests()) {
    // The query marks the sender: "page" is used only by the image tag in the page, so seeing it
    // would mean the policy had not held.
    EXPECT_NE(r.query, "page");
    if (r.query == "small") { EXPECT_EQ(r.header("cookie"), ""); }
  }
}

// The page images are fetched through holds a renderer of Chromium's: it
// goes once no fetch has used it for a while, and the next fetch makes it
// again.
TEST_F(ChromiumEngine, TheImagePageGoesWhenIdleAndComesBackForTheNextFetch) {
  static const std::string picture = as_text(png_of(2, 2, green));
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/pic.png")
      return TestResponse{.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = picture};
    return html("<html><head><title>plain</title></head><body>x</body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  record_image_widths();
  fetch_image(browser_, server.base_url() + "/pic.png?first", 1, 0);
  ASSERT_TRUE(wait_for("image 200 2"));
  // Only a closed page ends a renderer here: the tab stays open.
  const std::vector<pid_t> after_fetch = our_renderers();
  ASSERT_FALSE(after_fetch.empty());
  // Waits until one of the listed processes is gone. New ones do not matter, and the long limit
  // leaves room for the idle time before the page is closed.
  EXPECT_TRUE(pump_until(
      [&] {
        const std::vector<pid_t> now = our_renderers();
        return std::ranges::any_of(after_fetch, [&](pid_t p) { return std::ranges::find(now, p) == now.end(); });
      },
      60s))
      << "no renderer ended after the fetch";
  {
    // The second fetch records the same text as the first, so the old event has to go or the next
    // wait would end at once.
    std::lock_guard lock(rec->mu);
    rec->events.clear();
  }
  fetch_image(browser_, server.base_url() + "/pic.png?second", 1, 0);
  EXPECT_TRUE(wait_for("image 200 2"));
  // The new query keeps the cache from answering, so this shows that the image page was made again
  // and really fetched.
  EXPECT_EQ(server.requests().back().query, "second");
}

// Chromium's own window would fetch a tab icon for its tab strip; only the
// engine decides which icon a tab gets, so nothing goes out until it asks.
TEST_F(ChromiumEngine, TheTabIconIsFetchedOnlyWhenTheEngineAsks) {
  static const std::string icon = as_text(ico_of({{16, dib_of(16, 16, 32, red, false)}}));
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/favicon.ico" || r.path == "/own.ico")
      return TestResponse{.status = 200, .headers = {{"Content-Type", "image/x-icon"}}, .body = icon};
    if (r.path == "/linked")
      return html("<html><head><title>linked</title><link rel='icon' href='/own.ico'></head><body>x</body></html>");
    return html("<html><head><title>plain</title></head><body>x</body></html>");
  });
  // Counts both places an icon can come from, over the whole life of the server, so the zero after
  // the second page covers the first one too.
  auto icon_requests = [&] {
    int n = 0;
    for (auto& r : server.requests()) n += r.path == "/favicon.ico" || r.path == "/own.ico";
    return n;
  };
  ASSERT_NE(open("about:blank"), nullptr);
  // One page names no icon, where a browser would try /favicon.ico by habit, and one links its
  // own.
  for (const char* page : {"/plain", "/linked"}) {
    SCOPED_TRACE(page);
    {
      std::lock_guard lock(rec->mu);
      rec->events.clear();
    }
    load_url(server.base_url() + page);
    // page + 1 skips the slash: "/plain" waits for "title plain".
    ASSERT_TRUE(wait_for(std::string("title ") + (page + 1)));
    ASSERT_TRUE(wait_for("load_end"));
    // Chromium asks for its icon soon after the load ends; give it time.
    pump_until([] { return false; }, 3s);
    EXPECT_EQ(icon_requests(), 0);
  }

  record_image_widths();
  fetch_image(browser_, server.base_url() + "/favicon.ico", 1, 16);
  EXPECT_TRUE(wait_for("image 200 16"));
  // Exactly one: the fetch just asked for, and none of Chromium's own alongside it.
  EXPECT_EQ(icon_requests(), 1);
}

}  // namespace
