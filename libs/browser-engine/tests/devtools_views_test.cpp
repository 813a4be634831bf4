/*
 * Checks how a tab's DevTools view comes about: a lookup asks the local target list for the tab's
 * page, the reply is turned into a front-end address, and the engine opens a browser on it. The
 * parser is tested on reply texts alone, the lookup against a small socket server, and the whole
 * path with devtools_port pointed at that server. The view tests have to run ticks, because the
 * result of a lookup is taken up there and not in the command.
 */
#include "kelvarin/engine/devtools_views.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "kelvarin/engine/tab_operations.h"
#include "started_engine.h"

namespace kelvarin::engine {
namespace {

using namespace std::chrono_literals;
using test::StartedEngine;

// A loopback peer that answers one connection with the given pieces, a
// pause between them, then closes (or holds the line open).
class RawServer {
 public:
  // The port is left at zero, so the system picks a free one, and getsockname tells which. The
  // socket is already listening when the constructor returns, so a client may connect before the
  // thread reaches accept.
  RawServer(std::vector<std::string> pieces, bool hold_open = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    // The thread uses this object's members, so the object must neither move nor go away before
    // the join in the destructor.
    thread_ = std::thread([this, pieces = std::move(pieces), hold_open] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buffer[2048];
      ssize_t got = ::recv(c, buffer, sizeof buffer, 0);
      request_ = std::string(buffer, got > 0 ? size_t(got) : 0);
      for (const std::string& p : pieces) {
        ::send(c, p.data(), p.size(), MSG_NOSIGNAL);
        // The pause makes the pieces arrive separately, so a reader that stops after its first
        // read gets only the first.
        std::this_thread::sleep_for(150ms);
      }
      // With the line held open the reader cannot take the close as the end of the body and has to
      // go by the length.
      if (hold_open) std::this_thread::sleep_for(1500ms);
      ::close(c);
    });
  }
  // The shutdown wakes a thread still waiting in accept when no client ever came; without it the
  // join would hang. A thread that is serving a client is waited for until its pauses are over.
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  // Filled by the server thread without a lock before it sends anything, so read it only after a
  // reply has arrived.
  const std::string& request() const { return request_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

// The odd case and the plus sign make each test that uses this also check that the length is read
// leniently: a body of [] gives "content-LENGTH: +2".
std::string reply(const std::string& body, bool with_length = true) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
         (with_length ? "content-LENGTH: +" + std::to_string(body.size()) + "\r\n" : std::string()) + "\r\n" + body;
}

TEST(DevToolsTarget, ChoosesThePageWithTheTabsAddressElseTheFirstPage) {
  const std::string list = R"([{"type":"service_worker","url":"https://a.test/","id":"w"},
    {"type":"page","url":"https://other.test/","id":"first"},
    {"type":"page","url":"https://a.test/","id":"match1"},
    {"type":"page","url":"https://a.test/","id":"match2"}])";
  struct Case {
    std::string body;
    std::string address;
    std::optional<std::string> id;
  };
  // Only entries of type page count, and of two with the same address the first wins. An id that
  // is a number, an object in place of the list and text that is not JSON each give no target.
  const Case cases[] = {
      {list, "https://a.test/", "match1"},
      {list, "https://nowhere.test/", "first"},
      {R"([{"type":"worker","url":"https://a.test/","id":"w"}])", "https://a.test/", std::nullopt},
      {R"([{"type":"page","url":"https://a.test/","id":7}])", "https://a.test/", std::nullopt},
      {R"({"type":"page"})", "https://a.test/", std::nullopt},
      {"not json", "https://a.test/", std::nullopt},
  };
  for (const Case& c : cases) {
    // Nothing connects to 9222 here; the number only ends up in the address.
    auto answer = devtools_target_from_reply(reply(c.body), 9222, c.address);
    if (c.id)
      EXPECT_EQ(answer, "devtools://devtools/bundled/devtools_app.html?ws=127.0.0.1:9222/devtools/page/" + *c.id);
    else
      EXPECT_EQ(answer, std::nullopt) << c.body;
  }
  EXPECT_EQ(devtools_target_from_reply("HTTP/1.1 200 OK\r\n", 9222, "x"), std::nullopt) << "no end of the head";
}

TEST(DevToolsTarget, TheLookupReadsTheWholeBodyItWasPromised) {
  const std::string body = R"([{"type":"page","url":"https://a.test/","id":"abc"}])";
  const std::string whole = reply(body);
  // The 4 covers the blank line, so the first piece ends exactly where the body begins.
  const size_t head_end = whole.find("\r\n\r\n") + 4;
  {
    // Head and body in separate pieces, with a length: read to the end.
    RawServer server({whole.substr(0, head_end), body}, true);
    auto answer = find_devtools_target(server.port(), "https://a.test/");
    EXPECT_EQ(answer, "devtools://devtools/bundled/devtools_app.html?ws=127.0.0.1:" + std::to_string(server.port()) +
                          "/devtools/page/abc");
    EXPECT_TRUE(server.request().starts_with("GET /json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                             "\r\nConnection: close\r\n\r\n"));
  }
  {
    // Without a length, the first piece is all there is: the lookup fails.
    const std::string bare = reply(body, false);
    RawServer server({bare.substr(0, bare.find("\r\n\r\n") + 4), body}, true);
    EXPECT_EQ(find_devtools_target(server.port(), "https://a.test/"), std::nullopt);
  }
  {
    // A peer that closes without a head.
    RawServer server({"HTTP/1.1 200 OK\r\n"});
    EXPECT_EQ(find_devtools_target(server.port(), "https://a.test/"), std::nullopt);
  }
  // The probe is destroyed when the lambda returns, which leaves the number of a port that was
  // free a moment ago and has no listener now.
  const uint16_t closed = [] {
    RawServer probe({});
    return probe.port();
  }();
  EXPECT_EQ(find_devtools_target(closed, "https://a.test/"), std::nullopt) << "nothing listening";
}

// Gives up after 200 turns of about 10 ms, some two seconds. It returns early when the tab is
// neither open nor pending, which is how a failed lookup shows.
void wait_for_view(StartedEngine& e, uint64_t tab) {
  for (int i = 0; i < 200 && !e.engine->browsers.contains(devtools_key(tab)); ++i) {
    if (!e.engine->pending_devtools.contains(devtools_key(tab))) return;
    engine_tick(*e.engine);
    std::this_thread::sleep_for(10ms);
  }
}

TEST(DevToolsView, OpensOncePerTabFromTheLookupAndClosesWithTheCommand) {
  StartedEngine e;
  const int page = e.open(3, "https://a.test/");
  const std::string body = R"([{"type":"page","url":"https://a.test/","id":"t3"}])";
  RawServer server({reply(body)});
  // Points the engine at the scripted reply in place of Chromium's own target list.
  e.engine->devtools_port = server.port();
  run_page_command(*e.engine, 3, PageCommand::OpenDevTools);
  EXPECT_TRUE(find_devtools_browser(*e.engine, 3));
  run_page_command(*e.engine, 3, PageCommand::OpenDevTools);  // a second inspect starts no second lookup
  wait_for_view(e, 3);
  ASSERT_TRUE(e.engine->browsers.contains(devtools_key(3)));
  const int view = e.id(devtools_key(3));
  EXPECT_NE(view, page);
  EXPECT_EQ(e.backend.browser(view).initial_url, "devtools://devtools/bundled/devtools_app.html?ws=127.0.0.1:" +
                                                     std::to_string(server.port()) + "/devtools/page/t3");
  EXPECT_TRUE(e.backend.browser(view).hidden) << "tab 3 is not the active tab";
  EXPECT_EQ(e.engine->browsers.at(devtools_key(3)).applied_width, 0);
  // Counts the creations in the back end, so a second view would show even if it had replaced the
  // first under the same key.
  EXPECT_EQ(e.backend.count_calls("cef_browser_host_create_browser_sync(devtools:"), 1u);
  run_page_command(*e.engine, 3, PageCommand::CloseDevTools);
  EXPECT_FALSE(find_devtools_browser(*e.engine, 3));
  EXPECT_EQ(e.backend.browser(view).close_requests, 1);
}

TEST(DevToolsView, ClosedWhileLookingUpLeavesNothingAndAFailedLookupIsDropped) {
  StartedEngine e;
  e.open(4, "https://a.test/");
  {
    RawServer server({reply(R"([{"type":"page","url":"https://a.test/","id":"late"}])")});
    e.engine->devtools_port = server.port();
    run_page_command(*e.engine, 4, PageCommand::OpenDevTools);
    // Sent with no tick in between, so the engine has had no chance to take up the lookup's
    // result.
    run_page_command(*e.engine, 4, PageCommand::CloseDevTools);
  }
  // Leaves time for a late reply, so that the tick after it would open the view if the close had
  // not cancelled it.
  std::this_thread::sleep_for(300ms);
  engine_tick(*e.engine);
  EXPECT_FALSE(find_devtools_browser(*e.engine, 4));
  EXPECT_EQ(e.backend.count_calls("cef_browser_host_create_browser_sync(devtools:"), 0u);

  {
    // An empty list is a valid reply without a page, so the pending entry must go away without a
    // view.
    RawServer server({reply(R"([])")});
    e.engine->devtools_port = server.port();
    run_page_command(*e.engine, 4, PageCommand::OpenDevTools);
    wait_for_view(e, 4);
  }
  EXPECT_FALSE(find_devtools_browser(*e.engine, 4));
  e.engine->devtools_port = 0;
  run_page_command(*e.engine, 4, PageCommand::OpenDevTools);
  EXPECT_FALSE(find_devtools_browser(*e.engine, 4)) << "no port, no view";
}

}  // namespace
}  // namespace kelvarin::engine
