#include "kelvarin/core/filter_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kelvarin/testing/http_server.h"

namespace kelvarin::core {
namespace {

using kelvarin::testing::HttpTestServer;
using kelvarin::testing::TestRequest;
using kelvarin::testing::TestResponse;

TEST(FilterListAddress, Check) {
  const std::string base = "https://lists.test/";
  const std::string at_600 = base + std::string(600 - base.size(), 'a');
  const struct {
    std::string address;
    bool ok;
  } cases[] = {
      {"https://lists.test/base.txt", true},
      {"HTTP://lists.test/base.txt", true},
      {at_600, true},
      {" \t" + at_600 + "\n ", true},
      {"\u3000" + at_600 + "\u00a0", true},  // Unicode blanks are trimmed too
      {at_600 + "a", false},
      {"https://user@lists.test/x.txt", false},
      {"https://:secret@lists.test/x.txt", false},
      {"ftp://lists.test/x.txt", false},
      {"lists.test/x.txt", false},
      {"https://", false},
      {"file:///etc/hosts", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.substr(0, 50));
    EXPECT_EQ(check_filter_list_address(c.address), c.ok);
  }
}

TEST(FilterListState, CachePathsAndStatuses) {
  const FilterListState state = new_filter_list_state("/data/filters");
  EXPECT_EQ(filter_list_cache_path(state, ""), "/data/filters/cbf29ce484222325.txt");
  EXPECT_EQ(filter_list_cache_path(state, "abc"), "/data/filters/e71fa2190541574b.txt");
  EXPECT_NE(filter_list_cache_path(state, " abc"), filter_list_cache_path(state, "abc")) << "hashed as stored";
  EXPECT_NE(filter_list_cache_path(state, "ABC"), filter_list_cache_path(state, "abc"));

  EXPECT_FALSE(state.busy->load());
  EXPECT_FALSE(state.pending_refresh->request.has_value());
  EXPECT_TRUE(filter_list_statuses(state).empty());

  // A worker's copy of the state writes into the same map.
  const FilterListState worker_copy = state;
  std::thread worker([&] {
    set_filter_list_status(worker_copy, "https://a.test/1.txt", FilterListStatus{.phase = FilterListFetching{}});
    set_filter_list_status(worker_copy, "https://a.test/1.txt",
                           FilterListStatus{.updated = 1700000000, .phase = FilterListReady{}, .rule_count = 12});
    set_filter_list_status(worker_copy, "https://a.test/0.txt",
                           FilterListStatus{.phase = FilterListError{"The list is empty."}});
  });
  worker.join();
  const auto seen = filter_list_statuses(state);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.begin()->first, "https://a.test/0.txt");
  EXPECT_EQ(seen.at("https://a.test/1.txt"),
            (FilterListStatus{.updated = 1700000000, .phase = FilterListReady{}, .rule_count = 12}));
  EXPECT_EQ(seen.at("https://a.test/0.txt").phase, FilterListPhase(FilterListError{"The list is empty."}));
}

TestResponse text(std::string body, int status = 200) {
  return TestResponse{.status = status, .headers = {{"Content-Type", "text/plain"}}, .body = std::move(body)};
}

TEST(FilterListDownload, AnswersOfAServer) {
  const std::string list = "! Title: Test list\n||ads.test^\n##.banner\n";
  HttpTestServer server([&](const TestRequest& r) -> TestResponse {
    if (r.path == "/list.txt") return text(list);
    if (r.path == "/moved") return TestResponse{.status = 302, .headers = {{"Location", "/list.txt"}}};
    if (r.path == "/doctype") return text("\n  <!DOCTYPE html><html><body>Sign in</body></html>");
    if (r.path == "/html") return text("<html><body>gone</body></html>");
    if (r.path == "/upper") return text("<HTML> is a rule here\n");
    if (r.path == "/blank") return text("\n\n   \r\n\t\n");
    if (r.path == "/leading") return text("\n\n||x.test^\n");
    if (r.path == "/one") return text("<");
    if (r.path == "/latin1") return text("! Liste f\xfcr Werbung\n||a.test^\n");
    if (r.path == "/missing") return text("||not-a-list-just-a-404-page^", 404);
    return text("", 500);
  });
  const std::string base = server.base_url();
  const struct {
    const char* path;
    std::expected<std::string, std::string> result;
  } cases[] = {
      {"/list.txt", list},
      {"/moved", list},
      {"/upper", "<HTML> is a rule here\n"},
      {"/leading", "\n\n||x.test^\n"},
      {"/one", "<"},
      {"/doctype", std::unexpected("The address did not return a filter list.")},
      {"/html", std::unexpected("The address did not return a filter list.")},
      {"/blank", std::unexpected("The address did not return a filter list.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(download_filter_list(base + c.path), c.result);
  }

  // An address that passes the check is fetched as the check read it.
  for (const std::string& written : {" \t" + base + "/list.txt\u00a0\n", base + "/li\nst.txt"}) {
    SCOPED_TRACE(written);
    ASSERT_TRUE(check_filter_list_address(written));
    const auto got = download_filter_list(written);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, list);
  }

  auto latin1 = download_filter_list(base + "/latin1");
  ASSERT_FALSE(latin1);
  EXPECT_TRUE(latin1.error().starts_with("Could not read the list: ")) << latin1.error();
  auto missing = download_filter_list(base + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Download failed: ")) << missing.error();

  for (const TestRequest& r : server.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("user-agent"), "Kelvarin-Browser filter updater");
  }
}

TEST(FilterListDownload, FailuresOfTheRequest) {
  const std::uint16_t closed_port = kelvarin::testing::free_loopback_port();
  auto refused = download_filter_list("http://127.0.0.1:" + std::to_string(closed_port) + "/list.txt");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Download failed: ")) << refused.error();

  HttpTestServer server([](const TestRequest& r) -> TestResponse {
    if (r.path == "/huge") return text(std::string(kMaxFilterListBytes + 1, 'a'));
    if (r.path == "/ftp") return TestResponse{.status = 301, .headers = {{"Location", "ftp://127.0.0.1/x.txt"}}};
    return text(std::string(kMaxFilterListBytes, 'a'));
  });
  auto huge = download_filter_list(server.base_url() + "/huge");
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().starts_with("Could not read the list: ")) << huge.error();
  auto limit = download_filter_list(server.base_url() + "/limit");
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ(limit->size(), kMaxFilterListBytes);
  auto ftp = download_filter_list(server.base_url() + "/ftp");
  ASSERT_FALSE(ftp);
  EXPECT_TRUE(ftp.error().starts_with("Download failed: ")) << ftp.error();
}

}  // namespace
}  // namespace kelvarin::core
