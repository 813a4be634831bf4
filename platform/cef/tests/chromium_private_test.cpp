// A private window on the real Chromium: its pages keep cookies, storage
// and cache in Chromium's memory alone, so that a kill of Chromium leaves
// nothing of a visit in any file, while its cookies, the cookie manager,
// downloads and the page's pictures work as in a profile's window.
#include <signal.h>

#include <fstream>
#include <random>
#include <sstream>

#include "support/chromium_fixture.h"

namespace {

using namespace chromium_test;
namespace fs = std::filesystem;

std::string random_token() {
  std::random_device random;
  std::ostringstream out;
  for (int i = 0; i < 4; ++i) out << std::hex << random();
  return out.str();
}

// Every file under `root` whose bytes hold `token`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& token) {
  std::vector<std::string> hits;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (bytes.str().find(token) != std::string::npos) hits.push_back(it->path().string());
  }
  return hits;
}

class ChromiumPrivateWindow : public ChromiumEngine {
 protected:
  ChromiumPrivateWindow() { private_window_ = true; }
};

TEST_F(ChromiumPrivateWindow, AVisitWorksAsInAProfileAndAKilledChromiumLeavesNothingOfIt) {
  const std::string token = random_token();
  std::mutex seen_mu;
  std::vector<std::string> cookies_sent;  // the Cookie header of each "/again", under seen_mu
  HttpTestServer server([&](const TestRequest& r) {
    if (r.path == "/again") {
      std::lock_guard lock(seen_mu);
      cookies_sent.push_back(r.header("cookie"));
      return TestResponse{.status = 200,
                          .headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "max-age=3600"}},
                          .body = "again " + token};
    }
    if (r.path == "/file")
      return TestResponse{.status = 200,
                          .headers = {{"Content-Type", "application/octet-stream"},
                                      {"Content-Disposition", "attachment; filename=\"private.bin\""}},
                          .body = "payload"};
    TestResponse page = html(
        "<html><head><title>visit</title></head><body style='margin:0;background:#00ff00'>"
        "<a id=dl href='/file'>file</a><script>localStorage.setItem('k', '" +
        token + "');fetch('/again').then(() => document.title = 'stored')</script></body></html>");
    page.headers.push_back({"Set-Cookie", "sid=" + token + "; Path=/; Max-Age=3600"});
    page.headers.push_back({"Cache-Control", "max-age=3600"});
    return page;
  });
  ASSERT_NE(open(server.base_url() + "/?t=" + token), nullptr);
  ASSERT_TRUE(wait_for("title stored"));
  {
    std::lock_guard lock(seen_mu);
    ASSERT_EQ(cookies_sent, std::vector<std::string>{"sid=" + token}) << "the page's second request carries its cookie";
  }
  EXPECT_TRUE(wait_colour(40, 100, {0, 255, 0})) << "the page's pictures";

  run_script("document.getElementById('dl').click()");
  ASSERT_TRUE(pump_until([] {
    std::lock_guard lock(rec->mu);
    return !rec->downloads.empty();
  }));
  {
    std::lock_guard lock(rec->mu);
    EXPECT_EQ(rec->downloads[0], server.base_url() + "/file private.bin application/octet-stream");
  }

  // The cookie manager sees the window's own cookies, and clears them.
  cef_cookie_manager_t* manager = cef_cookie_manager_get_global_manager(nullptr);
  ASSERT_NE(manager, nullptr);
  static cef_cookie_visitor_t visitor;
  visitor = {};
  init_base(visitor);
  visitor.visit = [](cef_cookie_visitor_t*, const cef_cookie_t* c, int count, int total, int*) {
    std::lock_guard lock(rec->mu);
    rec->cookies.push_back(str(&c->name) + "=" + str(&c->value));
    if (count + 1 == total) rec->cookies_done = true;
    return 1;
  };
  auto url = kelvarin::cef::u16(server.base_url() + "/file");
  cef_string_t us = kelvarin::cef::borrow(url);
  EXPECT_EQ(manager->visit_url_cookies(manager, &us, 1, &visitor), 1);
  EXPECT_TRUE(pump_until([] {
    std::lock_guard lock(rec->mu);
    return rec->cookies_done;
  }));
  {
    std::lock_guard lock(rec->mu);
    EXPECT_EQ(rec->cookies, std::vector<std::string>{"sid=" + token});
    rec->cookies.clear();
  }
  static cef_delete_cookies_callback_t deleted;
  static int deleted_count;
  deleted = {};
  deleted_count = -1;
  init_base(deleted);
  deleted.on_complete = [](cef_delete_cookies_callback_t*, int n) { deleted_count = n; };
  EXPECT_EQ(manager->delete_cookies(manager, nullptr, nullptr, &deleted), 1);
  EXPECT_TRUE(pump_until([] { return deleted_count >= 0; }));
  EXPECT_EQ(deleted_count, 1);
  run_script("fetch('/again?cleared').then(() => document.title = 'cleared')");
  ASSERT_TRUE(wait_for("title cleared"));
  {
    std::lock_guard lock(seen_mu);
    ASSERT_EQ(cookies_sent.size(), 2u);
    EXPECT_EQ(cookies_sent[1], "") << "the cleared cookie went on being sent";
  }
  rel(manager);

  // Chromium killed, as a crash or a kill of the browser would end it:
  // its files hold nothing of the visit (the page's storage and cache,
  // its address), wherever they are.
  // Its processes share the group of the browser process.
  const std::vector<pid_t> chromium = our_renderers(false);
  ASSERT_FALSE(chromium.empty());
  const pid_t group = ::getpgid(chromium[0]);
  ASSERT_GT(group, 1);
  ASSERT_EQ(::kill(-group, SIGKILL), 0);
  ASSERT_TRUE(pump_until([&] {
    for (pid_t pid : chromium)
      if (!proc_text("/proc/" + std::to_string(pid) + "/cmdline").empty()) return false;
    return true;
  }));
  ASSERT_TRUE(fs::exists(dir_ + "/run")) << "the private folders live in the test's runtime folder";
  for (const std::string& hit : files_holding(dir_, token)) ADD_FAILURE() << "the visit is on disk in " << hit;
}

}  // namespace
