#include "kelvarin/ui/pages/remote_suggestions.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kelvarin/testing/http_server.h"

namespace kelvarin::ui {
namespace {

using namespace std::chrono_literals;

TEST(RemotePhrases, AnswersAreReadStrictly) {
  struct Case {
    const char* body;
    std::optional<std::vector<std::string>> phrases;
  };
  const std::vector<Case> cases = {
      {R"([{"phrase":"a"},{"phrase":2},"x",{"other":"b"},{"phrase":"c"}])", std::vector<std::string>{"a", "c"}},
      {"[]", std::vector<std::string>{}},
      {"[{\"phrase\":\"a\"}] \t\r\n", std::vector<std::string>{"a"}},
      {"[{\"phrase\":\"a\"}] x", std::nullopt},
      {R"({"phrase":"a"})", std::nullopt},
      {"[{\"phrase\":", std::nullopt},
      {R"([{"phrase":"1"},{"phrase":"2"},{"phrase":"3"},{"phrase":"4"},{"phrase":"5"},{"phrase":"6"},
          {"phrase":"7"},{"phrase":"8"},{"phrase":"9"}])",
       std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_remote_phrases(c.body), c.phrases) << c.body;
}

TEST(RemotePhrases, QueryIsFormEncoded) {
  EXPECT_EQ(form_encode_query("a b*-._~/"), "a+b*-._%7E%2F");
  EXPECT_EQ(form_encode_query("\xE0\xA4\xB9"), "%E0%A4%B9");
}

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(RemoteSuggestions, ABurstOfKeysSendsOneRequestForTheLastText) {
  testing::HttpTestServer server([](const testing::TestRequest& r) {
    return testing::TestResponse{.body = "[{\"phrase\":\"" + r.query + "\"}]"};
  });
  std::atomic<int> repaints = 0;
  RemoteSuggestions remote(server.base_url(), [&] { ++repaints; });
  for (const char* text : {"k", "ke", "kel", "kelv", "kelva"}) remote.request(text);
  ASSERT_TRUE(wait_until([&] { return repaints > 0; }));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/api/autocompletes");
  EXPECT_EQ(remote.phrases(), std::vector<std::string>{"q=kelva"});
  // Keys further apart than the wait each send their own request.
  remote.request("a");
  ASSERT_TRUE(wait_until([&] { return server.requests().size() == 2 && repaints == 2; }));
  remote.request("b");
  ASSERT_TRUE(wait_until([&] { return server.requests().size() == 3 && repaints == 3; }));
}

TEST(RemoteSuggestions, AnAnswerToAnOutdatedTextOrAfterClearingIsDropped) {
  std::atomic<int> served = 0;
  testing::HttpTestServer server([&](const testing::TestRequest& r) {
    ++served;
    return testing::TestResponse{.body = "[{\"phrase\":\"" + r.query + "\"}]", .delay_ms = 300};
  });
  RemoteSuggestions remote(server.base_url(), [] {});
  remote.request("old");
  ASSERT_TRUE(wait_until([&] { return !server.requests().empty() || served > 0; }));
  remote.request("new");  // while "old" is under way
  ASSERT_TRUE(wait_until([&] { return !remote.phrases().empty(); }));
  EXPECT_EQ(remote.phrases(), std::vector<std::string>{"q=new"});

  remote.request("gone");
  std::this_thread::sleep_for(200ms);  // sent, not answered yet
  remote.clear();
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(remote.phrases().empty());
}

TEST(RemoteSuggestions, FailedOrInvalidAnswersKeepThePhrases) {
  std::atomic<int> step = 0;
  testing::HttpTestServer server([&](const testing::TestRequest&) {
    switch (step++) {
      case 0: return testing::TestResponse{.body = R"([{"phrase":"kept"}])"};
      case 1: return testing::TestResponse{.body = R"({"phrase":"object"})"};
      case 2: return testing::TestResponse{.status = 500, .body = R"([{"phrase":"error"}])"};
      default: return testing::TestResponse{.body = "not json"};
    }
  });
  RemoteSuggestions remote(server.base_url(), [] {});
  remote.request("a");
  ASSERT_TRUE(wait_until([&] { return !remote.phrases().empty(); }));
  for (const auto& [text, served] : {std::pair{"b", 2}, {"c", 3}, {"d", 4}}) {
    remote.request(text);
    ASSERT_TRUE(wait_until([&] { return step.load() == served; })) << "the request for " << text;
    // Its answer handled; a dropped one shows nothing to wait for.
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(step.load(), 4);
  EXPECT_EQ(remote.phrases(), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace kelvarin::ui
