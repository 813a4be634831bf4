// A download a page starts is fetched again by the browser's own download
// manager: against the real Chromium and a loopback site on two hosts, its
// probe and its transfer carry the cookies Chromium itself sent for the
// document that asked, never the tab's page's. One Chromium per test; the
// tests run one at a time under the "chromium" lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "../app_test_support.h"
#include "frame/frame_steps.h"
#include "kelvarin/downloads/manager.h"
#include "kelvarin/testing/chromium.h"
#include "kelvarin/testing/http_server.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using kelvarin::testing::HttpTestServer;
using kelvarin::testing::TestRequest;
using kelvarin::testing::TestResponse;
using testing_support::TestProfile;
using testing_support::TestWindow;

TestResponse html(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  return TestResponse{.status = 200, .headers = std::move(headers), .body = std::move(body)};
}

TestResponse site(const TestRequest& r) {
  if (r.path == "/cookies")
    return html("<title>cookies</title>", {{"Set-Cookie", "strict=1; SameSite=Strict; HttpOnly; Path=/"},
                                           {"Set-Cookie", "lax=2; SameSite=Lax; Path=/"},
                                           {"Set-Cookie", "plain=3; Path=/"}});
  // The site's own link to its file, followed by a script of the page.
  if (r.path == "/leave")
    return html(
        "<title>leaving</title><script>location.href = 'http://localhost:' + location.port + "
        "'/file.bin?top'</script>");
  // A page of the site that frames a document of the other site.
  if (r.path == "/embed")
    return html(
        "<title>embed</title><iframe src=''></iframe><script>document.querySelector('iframe').src = "
        "'http://127.0.0.1:' + location.port + '/framed'</script>");
  // That document sends itself (its frame) on to the site's file.
  if (r.path == "/framed")
    return html("<script>location.href = 'http://localhost:' + location.port + '/file.bin?framed'</script>");
  if (r.path == "/file.bin")
    return TestResponse{.status = 200,
                        .headers = {{"Content-Type", "application/octet-stream"},
                                    {"Content-Disposition", "attachment; filename=\"file.bin\""}},
                        .body = "data"};
  return TestResponse{.status = 404, .body = "none"};
}

// A Cookie header's pairs in name order, so that two senders compare.
std::string sorted_cookies(const std::string& header) {
  std::vector<std::string> pairs;
  for (std::stringstream list(header); list.good();) {
    std::string one;
    std::getline(list, one, ';');
    if (auto start = one.find_first_not_of(' '); start != std::string::npos) pairs.push_back(one.substr(start));
  }
  std::ranges::sort(pairs);
  std::string joined;
  for (auto& one : pairs) joined += (joined.empty() ? "" : "; ") + one;
  return joined;
}

class DownloadsOnChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kelvarin::testing::choose_chromium_backend()) GTEST_SKIP() << "chromium is not installed";
    core::Profile profile = profile_.open();
    profile.settings.download_dir = (profile_.dir.path() / "downloads").string();
    profile.settings.privacy.block_third_party_cookies = true;
    app_ = create_app(std::move(profile), StartOptions{}, window_.context(), testing_support::offline_services());
    window_.frames_until_engine(*app_);
    ASSERT_TRUE(app_->engine) << app_->profile.status.value_or("");
  }
  void TearDown() override { app_.reset(); }

  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      window_.frame(*app_);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::uint64_t open(const std::string& address) {
    dispatch_command(*app_, command::OpenInNewTab{address});
    return app_->profile.tabs.active;
  }
  std::string title(std::uint64_t id) {
    for (const core::Tab& t : app_->profile.tabs.tabs)
      if (t.id == id) return t.title;
    return {};
  }
  std::optional<downloads::JobSnapshot> download_of(const std::string& address) {
    for (auto& s : downloads::download_snapshots(app_->downloads.manager))
      if (s.url == address) return s;
    return std::nullopt;
  }
  // The requests for the file with this query: Chromium's own navigation
  // (it names its purpose with Sec-Fetch-Mode) and the download manager's.
  std::pair<std::vector<TestRequest>, std::vector<TestRequest>> file_requests(const std::string& query) {
    std::vector<TestRequest> chromium, ours;
    for (auto& r : server_.requests())
      if (r.path == "/file.bin" && r.query == query)
        (r.header("sec-fetch-mode").empty() ? ours : chromium).push_back(r);
    return {chromium, ours};
  }

  // What the site and the window saw, for a failure's message.
  std::string seen() {
    std::string out = "status: " + app_->profile.status.value_or("") + "; notice: " + app_->window.notice + "\n";
    for (const core::Tab& t : app_->profile.tabs.tabs)
      out += "tab " + std::to_string(t.id) + " " + t.address + " [" + t.title + "]\n";
    for (auto& s : downloads::download_snapshots(app_->downloads.manager))
      out += "download " + s.url + " state " + std::to_string(static_cast<int>(s.state)) + " " + s.error.value_or("") +
             "\n";
    for (auto& r : server_.requests())
      out += r.header("host") + r.target + " cookie [" + r.header("cookie") + "] mode [" + r.header("sec-fetch-mode") +
             "]\n";
    return out;
  }

  HttpTestServer server_{site};
  TestProfile profile_;
  TestWindow window_;
  std::unique_ptr<BrowserApp> app_;
};

// With third-party cookies blocked: a frame of another site that sends
// itself to a file of the page's site gets none of the site's Strict or Lax
// cookies (a forged request with the user's cookies otherwise), and the
// page's own link to its file gets them all, HTTP-only ones too.
TEST_F(DownloadsOnChromium, ProbeAndTransferCarryTheCookiesChromiumSentForTheDocumentThatAsked) {
  // Two sites on one loopback server: 127.0.0.1 and localhost.
  const std::string site_address = "http://localhost:" + std::to_string(server_.port());
  const std::uint64_t setter = open(site_address + "/cookies");
  ASSERT_TRUE(frames_until([&] { return title(setter) == "cookies"; })) << title(setter);
  struct Case {
    std::string query;
    std::string page;
    std::string chromium_sent;
  };
  const Case cases[] = {
      {"top", site_address + "/leave", "lax=2; plain=3; strict=1"},
      {"framed", site_address + "/embed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string file = site_address + "/file.bin?" + c.query;
    open(c.page);
    ASSERT_TRUE(frames_until([&] {
      auto s = download_of(file);
      return s && s->state == downloads::JobState::Completed && file_requests(c.query).second.size() >= 2;
    })) << seen();
    auto [chromium, ours] = file_requests(c.query);
    ASSERT_EQ(chromium.size(), 1u) << "Chromium's own request, refused as a download";
    EXPECT_EQ(sorted_cookies(chromium[0].header("cookie")), c.chromium_sent);
    ASSERT_EQ(ours.size(), 2u) << "the probe and the transfer";
    for (const TestRequest& r : ours)
      EXPECT_EQ(sorted_cookies(r.header("cookie")), sorted_cookies(chromium[0].header("cookie")))
          << (r.header("range").empty() ? "transfer" : "probe") << " beside Chromium's own request";
  }
}

}  // namespace
}  // namespace kelvarin::app
