// DevTools views over the layer's own endpoint: the target list on the
// browser's port, the built-in front end inspecting a page through a
// one-connection WebSocket relayed to the pipe, what the endpoint refuses,
// and DevTools methods sent on a tab's session.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "chromium_devtools.h"
#include "support/chromium_fixture.h"

namespace {

using namespace chromium_test;
using Json = nlohmann::json;
namespace devtools = kelvarin::cef::devtools;

// Drives the DevTools endpoint from outside over raw loopback sockets, so refusals, handshakes and
// frames are checked as bytes on the wire. The helpers turn a port that takes no connection into
// an empty optional, and status_of turns that into 0, which keeps "not listening" apart from a 403
// or 404. One test runs the server without Chromium; the others pump the engine while they wait,
// and several compare the ports found in /proc with the expected set. The front-end test records
// its view through C callbacks that reach a ViewRecorder by the global view_rec, which must be set
// before the view is made.
int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Applies to each recv, not to the whole exchange: a peer that sends a little every few seconds
  // keeps the reader going longer.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    // The endpoint may close while a request is still being sent; without MSG_NOSIGNAL that would
    // raise SIGPIPE and end the test program.
    ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    // Gives up silently, so callers judge by the reply they then read.
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Reads until `done` says enough, the peer closes, or 5 s pass.
std::string read_until(int fd, const std::function<bool(const std::string&)>& done) {
  std::string got;
  char buf[4096];
  // Asked before the first recv as well, so `done` must cope with an empty string.
  while (!done(got)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 is a close and -1 a timeout or error; in each case what has arrived so far is returned.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

bool has_head(const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }

// One request on a fresh connection; nothing when the port refuses it.
std::optional<std::string> http_exchange(uint16_t port, const std::string& request) {
  int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  send_all(fd, request);
  // The predicate never holds, so this reads until the peer closes. A server that kept the
  // connection open would cost the 5 s limit.
  std::string got = read_until(fd, [](const std::string&) { return false; });
  ::close(fd);
  return got;
}

// The same, from a process running as another user (nobody).
// From a child process: of another user (nobody), or of ours.
std::optional<std::string> exchange_as_other_user(uint16_t port, const std::string& request, bool other_user = true) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  pid_t pid = ::fork();
  // The child reports by exit code: 2 when it could not change user, 3 when it could not connect.
  // The parent turns both into an empty optional.
  if (pid == 0) {
    // Only plain system calls between fork and exit.
    ::close(out[0]);
    // The group goes first: once the user id is given up, the process may no longer change its
    // groups.
    if (other_user && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) ::_exit(2);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(3);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
      if (::write(out[1], buf, static_cast<size_t>(n)) != n) break;
    ::_exit(0);
  }
  ::close(out[1]);
  // The parent has closed its own write end, so the read below ends when the child exits. Reading
  // comes before waitpid because a child blocked on a full pipe would never exit.
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return got;
}

int status_of(const std::optional<std::string>& response) {
  // No reply and a reply that is not HTTP/1.1 both give 0. Otherwise the number starts after the
  // nine characters of "HTTP/1.1 ", so "HTTP/1.1 403 Forbidden" gives 403.
  if (!response || response->rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(response->c_str() + 9);
}

std::string body_of(const std::string& response) {
  // The body is taken as sent, with no decoding; a reply cut off within its head has an empty
  // body.
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

std::string list_request(uint16_t port, const std::string& path = "/json", const std::string& host = "") {
  // Asks for the connection to be closed, which is what ends the read in http_exchange. A given
  // `host` replaces the right one, to play a foreign name.
  return "GET " + path + " HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
         "\r\nConnection: close\r\n\r\n";
}

std::string upgrade_request(const std::string& path, const std::string& host, const std::string& origin) {
  std::string r = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // An empty origin leaves the header out altogether, which is a different case from sending a
  // wrong one.
  if (!origin.empty()) r += "Origin: " + origin + "\r\n";
  return r + "\r\n";
}

// A masked client text frame (short payloads only).
std::string client_frame(const std::string& text) {
  // 0x81 is a final text frame; the second byte has the mask bit and the length. {"id":1} has 8
  // bytes, so that byte is 0x88 and the frame is 2 + 4 + 8 = 14 bytes. The text must stay below
  // 126 bytes, since 126 and 127 announce a longer length field.
  std::string f = {'\x81', static_cast<char>(0x80 | text.size())};
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(mask, 4);
  // WebSocket clients must mask what they send: each byte is XORed with the mask in turn, so a
  // leading '{' (0x7b) goes out as 0x6a.
  for (size_t i = 0; i < text.size(); ++i) f.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
  return f;
}

// Ports on which this process, or anything in the process group of a child
// of ours (Chromium and its helpers), is listening.
std::set<unsigned> listening_ports_of_our_processes() {
  // Joins two views of the kernel: the socket tables give the inode and port of each listener, and
  // the descriptor links of our processes tell which of those inodes are ours.
  std::map<std::string, unsigned> listening;  // socket inode -> port
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // Drops the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, q, t, r, uid, timeout, inode;
      if (!(f >> slot >> local >> remote >> state >> q >> t >> r >> uid >> timeout >> inode)) continue;
      // State 0A is a listening socket. The port is the hexadecimal part after the colon:
      // "0100007F:1F90" gives 8080.
      if (state == "0A") listening[inode] = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
    }
  }
  struct Proc {
    pid_t pid, ppid, pgrp;
  };
  std::vector<Proc> procs;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      const std::string text = proc_text(std::string("/proc/") + e->d_name + "/stat");
      // The program name stands in parentheses and may itself hold spaces or a ')', so fields are
      // counted from the last one. In "12 (a) b) S 1 12" the rest is "S 1 12": state, parent,
      // group.
      auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      Proc p{std::atoi(e->d_name), 0, 0};
      if (rest >> state >> p.ppid >> p.pgrp) procs.push_back(p);
    }
    ::closedir(d);
  }
  // Starts with our own process, whose test servers and endpoints count too. The first pass
  // collects the groups of our direct children, the second takes every process in them, which also
  // finds helpers that are not our direct children.
  std::set<pid_t> groups, ours = {::getpid()};
  for (auto& p : procs)
    if (p.ppid == ::getpid()) groups.insert(p.pgrp);
  for (auto& p : procs)
    if (groups.contains(p.pgrp)) ours.insert(p.pid);
  std::set<unsigned> ports;
  for (pid_t pid : ours) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    // A process that has ended in the meantime has no folder to open and adds nothing.
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        char link[128];
        ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        // readlink writes no terminator, so the length it returned marks the end.
        std::string target(link, static_cast<size_t>(n));
        if (target.rfind("socket:[", 0) != 0) continue;
        // Cuts the inode out of "socket:[12345]": 8 characters before it and one after, so 14 - 9
        // = 5 digits are kept.
        auto it = listening.find(target.substr(8, target.size() - 9));
        // A set, because several processes may hold the same socket and one port may be in both
        // tables.
        if (it != listening.end()) ports.insert(it->second);
      }
      ::closedir(d);
    }
  }
  return ports;
}

// ------------------------------------------------- the endpoint by itself

bool wait_until(const std::function<bool()>& done) {
  // Up to 1000 sleeps of 5 ms, so about 5 s, and one last look. It pumps nothing, so it suits only
  // what other threads bring about.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

TEST(DevToolsEndpoint, AcceptsOnlyTheFrontEndOfOurOwnUserOnce) {
  auto server = devtools::Server::start(0, [] { return std::vector<devtools::PageTarget>{}; });
  ASSERT_NE(server, nullptr);
  std::mutex mu;  // guards messages, closed
  // Declared before the view whose callbacks use them, so they still exist when the view is
  // destroyed.
  std::vector<std::string> messages;
  bool closed = false;
  auto view = server->open_view({[&](std::string m) {
                                   std::lock_guard lock(mu);
                                   messages.push_back(std::move(m));
                                 },
                                 [&] {
                                   std::lock_guard lock(mu);
                                   closed = true;
                                 }});
  ASSERT_NE(view, nullptr);
  std::string host = "127.0.0.1:" + std::to_string(view->port());
  std::string path = view->path();
  // The fixed prefix is followed by a token of 32 characters; the address is of no use without it.
  ASSERT_EQ(path.size(), std::string("/devtools/page/").size() + 32);

  struct Case {
    const char* what;
    std::string request;
  };
  std::string wrong_token = path;
  // Changes one character and keeps the length, so the token can be refused only for its value,
  // not for its form.
  wrong_token.back() = wrong_token.back() == '0' ? '1' : '0';
  // Each case departs from the accepted request in one respect, so its refusal can be put down to
  // that.
  const Case refused[] = {
      {"a wrong token", upgrade_request(wrong_token, host, devtools::kFrontEndOrigin)},
      {"no token", upgrade_request("/devtools/page/", host, devtools::kFrontEndOrigin)},
      {"a web page's origin", upgrade_request(path, host, "http://127.0.0.1:8000")},
      {"no origin", upgrade_request(path, host, "")},
      {"a foreign host name",
       upgrade_request(path, "rebound.example:" + std::to_string(view->port()), devtools::kFrontEndOrigin)},
      {"a plain request", "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: devtools://devtools\r\n\r\n"},
  };
  for (auto& c : refused) EXPECT_EQ(status_of(http_exchange(view->port(), c.request)), 403) << c.what;
  // Only root can become another user, so the case is left out otherwise.
  if (::geteuid() == 0) {
    EXPECT_EQ(status_of(exchange_as_other_user(view->port(), upgrade_request(path, host, devtools::kFrontEndOrigin))),
              403)
        << "another user";
  }

  // The front end's request is taken, and no second one after it.
  int fd = connect_loopback(view->port());
  ASSERT_GE(fd, 0);
  send_all(fd, upgrade_request(path, host, devtools::kFrontEndOrigin));
  std::string head = read_until(fd, has_head);
  // That this is still accepted shows that the refusals above did not use up the single
  // connection.
  EXPECT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
  // No value means the connection itself failed: the port has stopped listening, rather than
  // answering with a refusal.
  EXPECT_FALSE(http_exchange(view->port(), upgrade_request(path, host, devtools::kFrontEndOrigin)).has_value());

  // Both ways, then the endpoint closes the connection.
  send_all(fd, client_frame("{\"id\":1}"));
  // The message arrives on another thread, so it is waited for.
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(mu);
    return messages.size() == 1;
  }));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "{\"id\":1}");
  }
  view->send("{\"id\":1,\"result\":{}}");
  // A short server frame is two bytes and the unmasked text, with the length in the low seven bits
  // of the second byte. The answer here has 20 bytes, so reading goes on until 22 are in. The size
  // is tested first because s[1] does not exist before then.
  std::string frame =
      read_until(fd, [](const std::string& s) { return s.size() >= 2 && s.size() >= 2u + (s[1] & 0x7f); });
  ASSERT_GE(frame.size(), 2u);
  // Cast because a plain char may be signed, and 0x81 would then compare as a negative number.
  EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x81);
  EXPECT_EQ(frame.substr(2), "{\"id\":1,\"result\":{}}");
  view->close();
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(mu);
    return closed;
  }));
  // Returns when the endpoint has closed its side; our descriptor stays open until after that.
  read_until(fd, [](const std::string&) { return false; });
  ::close(fd);
  EXPECT_FALSE(http_exchange(view->port(), upgrade_request(path, host, devtools::kFrontEndOrigin)).has_value());
}

// ------------------------------------------------------- with Chromium

class ChromiumDevTools : public ChromiumEngine {
 protected:
  void SetUp() override {
    // Set before the base SetUp, so the port is in place for whatever that starts.
    remote_debugging_port_ = kelvarin::testing::free_loopback_port();
    ChromiumEngine::SetUp();
  }
  uint16_t port() const { return static_cast<uint16_t>(remote_debugging_port_); }

  // The page entries of the target list.
  Json targets() {
    // A status other than 200 is recorded as a failure at each call, even inside a polling loop,
    // so the list must already be listening when this is called.
    auto response = http_exchange(port(), list_request(port()));
    EXPECT_EQ(status_of(response), 200) << response.value_or("(refused)");
    // Text that is not JSON becomes a null value, which polling callers take as "not yet" instead
    // of ending on an exception.
    try {
      return Json::parse(body_of(response.value_or("")));
    } catch (const std::exception&) { return Json(); }
  }
};

TEST_F(ChromiumDevTools, ListsPagesToOurOwnUserAndNothingElse) {
  HttpTestServer server(
      [](const TestRequest&) { return html("<html><head><title>Listed page</title></head><body></body></html>"); });
  std::string url = server.base_url() + "/listed";
  ASSERT_NE(open(url), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  // No view asked for: the list does not listen at all.
  EXPECT_EQ(listening_ports_of_our_processes(), std::set<unsigned>{server.port()});
  EXPECT_FALSE(http_exchange(port(), list_request(port())).has_value());
  ASSERT_EQ(kelvarin_cef_open_devtools_list(), 1);

  Json list;
  // The page may appear in the list a little later than its load event, so the list is asked for
  // again until it holds this one address.
  ASSERT_TRUE(pump_until(
      [&] {
        list = targets();
        return list.is_array() && list.size() == 1 && list[0].value("url", "") == url;
      },
      10s))
      << list.dump();
  EXPECT_EQ(list[0].value("type", ""), "page");
  EXPECT_EQ(list[0].value("id", "").size(), 32u);
  // The usual field telling a client where to connect is absent: the list names pages but gives no
  // way to attach.
  EXPECT_FALSE(list[0].contains("webSocketDebuggerUrl"));
  EXPECT_EQ(Json::parse(body_of(http_exchange(port(), list_request(port(), "/json/list")).value_or(""))), list);

  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  std::string id = list[0].value("id", "");
  // 403 turns away the caller or the kind of request, 404 an unknown path or method. The WebSocket
  // case uses a real page id and the right origin, so it shows that the list port inspects nothing
  // at all.
  const Case cases[] = {
      {"a foreign host name", list_request(port(), "/json", "rebound.example:" + std::to_string(port())), 403},
      {"a WebSocket",
       upgrade_request("/devtools/page/" + id, "127.0.0.1:" + std::to_string(port()), devtools::kFrontEndOrigin), 403},
      {"another path", list_request(port(), "/json/version"), 404},
      {"another method",
       "POST /json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       404},
  };
  for (auto& c : cases) EXPECT_EQ(status_of(http_exchange(port(), c.request)), c.status) << c.what;
  // Another program of the same user learns nothing of the tabs either.
  auto sibling = exchange_as_other_user(port(), list_request(port()), false);
  EXPECT_EQ(status_of(sibling), 403) << "another process";
  // The address must not leak in the text of a refusal either.
  EXPECT_EQ(sibling.value_or("").find(url), std::string::npos);
  if (::geteuid() == 0) {
    auto other = exchange_as_other_user(port(), list_request(port()));
    EXPECT_EQ(status_of(other), 403) << "another user";
    EXPECT_EQ(other.value_or("").find(url), std::string::npos);
  }

  // Only our own list port and the page server listen; Chromium keeps none.
  std::set<unsigned> want = {port(), server.port()};
  // Compared as a whole set, so an extra port opened by Chromium fails the test as well as a
  // missing one.
  EXPECT_EQ(listening_ports_of_our_processes(), want);
  // Asked for and never made a view of, the list stops listening by itself
  // (20 s after it was asked for).
  EXPECT_TRUE(pump_until([&] { return listening_ports_of_our_processes() == std::set<unsigned>{server.port()}; }, 30s));
  EXPECT_FALSE(http_exchange(port(), list_request(port())).has_value());
}

TEST_F(ChromiumEngine, NoPortListensWithoutADebuggingPort) {
  // A data: address needs no page server, so the expected set can be empty.
  ASSERT_NE(open("data:text/html,<title>quiet</title>"), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  EXPECT_EQ(listening_ports_of_our_processes(), std::set<unsigned>{});
}

// What the DevTools view's browser saw.
struct ViewRecorder {
  std::mutex mu;  // guards every field
  std::vector<std::string> addresses, titles, popups;
  int frames = 0;
  size_t varied_pixels = 0;  // in the newest frame, pixels far from its first pixel
  bool closed = false;
};
// The handlers are plain C function pointers and can capture nothing, so they find the recorder
// here. It must be set for as long as the view may call them.
ViewRecorder* view_rec = nullptr;

// The tables are handed out by address, so they are globals that outlive any view using them.
cef_client_t view_client;
cef_render_handler_t view_render;
cef_display_handler_t view_display;
cef_life_span_handler_t view_life;

void build_view_tables() {
  // Cleared first and given its base second; the other way round would wipe the base.
  view_render = {};
  init_base(view_render);
  // The view is 1000 by 320. The handler owns a reference to each browser or frame passed to it,
  // so every callback here releases them, including those it has no use for.
  view_render.get_view_rect = [](cef_render_handler_t*, cef_browser_t* b, cef_rect_t* r) {
    *r = {0, 0, 1000, 320};
    rel(b);
  };
  view_render.on_paint = [](cef_render_handler_t*, cef_browser_t* b, cef_paint_element_type_t, size_t,
                            const cef_rect_t*, const void* buffer, int w, int h) {
    auto* p = static_cast<const uint8_t*>(buffer);
    size_t varied = 0;
    // Sums the differences of the three colour bytes, so their order does not matter. Beside a
    // white first pixel, a grey of 230 differs by 75 and counts, one of 240 differs by 45 and does
    // not. A blank frame gives 0.
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
      if (std::abs(p[i * 4] - p[0]) + std::abs(p[i * 4 + 1] - p[1]) + std::abs(p[i * 4 + 2] - p[2]) > 60) ++varied;
    std::lock_guard lock(view_rec->mu);
    view_rec->frames++;
    view_rec->varied_pixels = varied;
    rel(b);
  };
  view_display = {};
  init_base(view_display);
  view_display.on_address_change = [](cef_display_handler_t*, cef_browser_t* b, cef_frame_t* f,
                                      const cef_string_t* url) {
    std::lock_guard lock(view_rec->mu);
    view_rec->addresses.push_back(str(url));
    rel(f);
    rel(b);
  };
  view_display.on_title_change = [](cef_display_handler_t*, cef_browser_t* b, const cef_string_t* title) {
    std::lock_guard lock(view_rec->mu);
    view_rec->titles.push_back(str(title));
    rel(b);
  };
  view_life = {};
  init_base(view_life);
  view_life.on_before_popup = [](cef_life_span_handler_t*, cef_browser_t* b, cef_frame_t* f, int,
                                 const cef_string_t* url, const cef_string_t*, cef_window_open_disposition_t, int,
                                 const cef_popup_features_t*, cef_window_info_t*, cef_client_t**,
                                 cef_browser_settings_t*, cef_dictionary_value_t**, int*) {
    std::lock_guard lock(view_rec->mu);
    view_rec->popups.push_back(str(url));
    rel(f);
    rel(b);
    // 1 cancels the popup: its address is recorded and no window is made.
    return 1;
  };
  view_life.on_before_close = [](cef_life_span_handler_t*, cef_browser_t* b) {
    std::lock_guard lock(view_rec->mu);
    view_rec->closed = true;
    rel(b);
  };
  view_client = {};
  init_base(view_client);
  view_client.get_render_handler = [](cef_client_t*) { return &view_render; };
  view_client.get_display_handler = [](cef_client_t*) { return &view_display; };
  view_client.get_life_span_handler = [](cef_client_t*) { return &view_life; };
}

// Looks through the front end's document and shadow roots for the text and
// says so in the title.
const char* kFindInFrontEnd = R"((() => {
  const want = 'kelvarin-probe-7731';
  const seen = root => {
    const walk = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let n = walk.currentNode; n; n = walk.nextNode()) {
      if (n.nodeType === 3 && n.data.includes(want)) return true;
      if (n.shadowRoot && seen(n.shadowRoot)) return true;
    }
    return false;
  };
  const tick = () => { if (seen(document)) document.title = 'probe found'; else setTimeout(tick, 250); };
  tick();
})())";

TEST_F(ChromiumDevTools, FrontEndInspectsThePageOverItsOwnEndpoint) {
  HttpTestServer server([](const TestRequest&) {
    // The probe text is only an element's id, not in the title or the visible text, so the front
    // end can show it only by reading the page's document.
    return html("<html><head><title>Inspected</title></head><body><div id='kelvarin-probe-7731'>x</div></body></html>");
  });
  std::string url = server.base_url() + "/inspected";
  ASSERT_NE(open(url), nullptr);
  ASSERT_TRUE(wait_for("load_end"));
  ASSERT_EQ(kelvarin_cef_open_devtools_list(), 1);
  Json list;
  ASSERT_TRUE(pump_until(
      [&] {
        list = targets();
        return list.is_array() && !list.empty() && list[0].value("url", "") == url;
      },
      10s));

  ViewRecorder recorder;
  // Must come before the view is created, since its callbacks use the pointer without a check.
  view_rec = &recorder;
  build_view_tables();
  // Points at the list port with the page's id, as a user of the list would write it; the test
  // then expects the view to end up at another address.
  std::string front_end = "devtools://devtools/bundled/devtools_app.html?ws=127.0.0.1:" + std::to_string(port()) +
                          "/devtools/page/" + list[0].value("id", "");
  cef_window_info_t wi{};
  wi.size = sizeof wi;
  wi.windowless_rendering_enabled = 1;
  cef_browser_settings_t bs{};
  bs.size = sizeof bs;
  auto u = kelvarin::cef::u16(front_end);
  cef_string_t us = kelvarin::cef::borrow(u);
  cef_browser_t* view = cef_browser_host_create_browser_sync(&wi, &view_client, &us, &bs, nullptr, nullptr);
  ASSERT_NE(view, nullptr);

  // The front end was sent to an endpoint of its own, not to the list port.
  std::optional<devtools::FrontEndAddress> endpoint;
  // An assertion, because the address is dereferenced from here on. If several recorded addresses
  // parse, the last one counts.
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recorder.mu);
    for (auto& a : recorder.addresses)
      if (auto e = devtools::parse_front_end_url(a)) endpoint = e;
    return endpoint.has_value();
  }));
  EXPECT_NE(endpoint->port, port());
  // The endpoint's path must not contain the page id, which anyone able to read the list would
  // know.
  EXPECT_EQ(endpoint->path.find(list[0].value("id", "")), std::string::npos);
  EXPECT_EQ(listening_ports_of_our_processes().count(endpoint->port), 1u);

  // It shows the page's own document, so it is really inspecting the page.
  cef_frame_t* frame = view->get_main_frame(view);
  auto script = kelvarin::cef::u16(kFindInFrontEnd);
  cef_string_t ss = kelvarin::cef::borrow(script);
  auto found = [&] {
    std::lock_guard lock(recorder.mu);
    for (auto& t : recorder.titles)
      if (t == "probe found") return true;
    return false;
  };
  // Run again should the front end's document not be in yet: on a loaded
  // machine the front end takes well over half a minute to come up.
  for (auto give_up = std::chrono::steady_clock::now() + 150s;
       !found() && std::chrono::steady_clock::now() < give_up;) {
    // Each run leaves its own 250 ms search going in the document it finds, so one that starts in
    // an early document is lost when that is replaced. Running it again is harmless, as every copy
    // sets the same title.
    frame->execute_java_script(frame, &ss, nullptr, 0);
    pump_until(found, 8s);
  }
  rel(frame);
  EXPECT_TRUE(found());
  // More than 1000 of the 320,000 pixels must differ from the first, so the view has really been
  // drawn and is not one flat colour.
  EXPECT_TRUE(pump_until([&] {
    std::lock_guard lock(recorder.mu);
    return recorder.varied_pixels > 1000;
  }));

  // A worker the page starts now is attached below the view's session and
  // held until the front end lets it run there: it runs, so messages on
  // sessions below the view's own reach Chromium and come back.
  run_script(
      "new Worker(URL.createObjectURL(new Blob([\"postMessage('alive')\"]))).onmessage = "
      "e => document.title = 'worker ' + e.data");
  EXPECT_TRUE(wait_for("title worker alive"));

  // A link the front end opens reaches the view's life-span handler.
  auto open_link = kelvarin::cef::u16("InspectorFrontendHost.openInNewTab('" + server.base_url() + "/doc')");
  cef_string_t ls = kelvarin::cef::borrow(open_link);
  frame = view->get_main_frame(view);
  frame->execute_java_script(frame, &ls, nullptr, 0);
  rel(frame);
  // Compares the whole list, so the link must arrive exactly once and with its full address.
  EXPECT_TRUE(pump_until(
      [&] {
        std::lock_guard lock(recorder.mu);
        return recorder.popups == std::vector<std::string>{server.base_url() + "/doc"};
      },
      10s));

  // The connection is taken: the same address, even with the right origin, is refused.
  std::string host = "127.0.0.1:" + std::to_string(endpoint->port);
  // Accepts either form of refusal: an error status, or 0 when nothing listens any more.
  EXPECT_NE(status_of(http_exchange(endpoint->port, upgrade_request(endpoint->path, host, devtools::kFrontEndOrigin))),
            101);

  // The view goes: its endpoint with it, the page stays.
  cef_browser_host_t* host_of_view = view->get_host(view);
  host_of_view->close_browser(host_of_view, 1);
  rel(host_of_view);
  EXPECT_TRUE(pump_until([&] {
    std::lock_guard lock(recorder.mu);
    return recorder.closed;
  }));
  // The socket may go a little after the view reports its close, so this polls instead of looking
  // once.
  EXPECT_TRUE(pump_until(
      [&] {
        return !http_exchange(endpoint->port, upgrade_request(endpoint->path, host, devtools::kFrontEndOrigin))
                    .has_value();
      },
      5s));
  EXPECT_EQ(listening_ports_of_our_processes().count(endpoint->port), 0u);
  // The last view gone, the list stops listening too.
  EXPECT_TRUE(pump_until([&] { return listening_ports_of_our_processes().count(port()) == 0; }, 5s));
  EXPECT_FALSE(http_exchange(port(), list_request(port())).has_value());
  // The reference from creating the view is kept until here, past its close.
  rel(view);
  run_script("document.title = 'still here'");
  EXPECT_TRUE(wait_for("title still here"));
  {
    // `rec` belongs to the inspected page, unlike `recorder`: closing the view must not have
    // closed the page.
    std::lock_guard lock(rec->mu);
    EXPECT_FALSE(rec->closed);
  }
  // The recorder is about to leave scope, so the global must not keep pointing at it.
  view_rec = nullptr;
}

// ------------------------------------------------------- DevTools methods

TEST_F(ChromiumEngine, DevToolsMethodClearsTheCache) {
  // Atomic because the server's handler counts while the test's thread reads.
  std::atomic<int> fetched{0};
  HttpTestServer server([&](const TestRequest& r) {
    if (r.path == "/data") {
      fetched++;
      return TestResponse{.status = 200,
                          .headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "max-age=3600"}},
                          .body = "cached"};
    }
    // The title is set only after the fetch has finished, so once a wait for it succeeds the count
    // for that page is settled.
    return html(
        "<html><body><script>fetch('/data').then(r => r.text()).then(t => document.title = "
        "'got ' + location.search)</script></body></html>");
  });
  ASSERT_NE(open(server.base_url() + "/?1"), nullptr);
  ASSERT_TRUE(wait_for("title got ?1"));
  load_url(server.base_url() + "/?2");
  ASSERT_TRUE(wait_for("title got ?2"));
  // The two pages have different addresses but fetch the same /data, which may be reused for an
  // hour. A count of 1 proves the cache works before the test clears it.
  ASSERT_EQ(fetched.load(), 1) << "the second page read the cache";

  cef_browser_host_t* host = browser_->get_host(browser_);
  // Returns the id the message was given, or 0 when it was not taken. Passing 0 lets the engine
  // choose an id; any other number is kept, as 41 shows below.
  auto call = [&](const std::string& method, int id) {
    auto m = kelvarin::cef::u16(method);
    cef_string_t ms = kelvarin::cef::borrow(m);
    return host->execute_dev_tools_method(host, id, &ms, nullptr);
  };
  int first = call("Network.clearBrowserCache", 0);
  int second = call("Network.clearBrowserCache", 0);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(call("Network.clearBrowserCache", 41), 41);
  // A method needs text on both sides of its dot; each of these lacks at least one of them.
  for (const char* bad : {"", "clearBrowserCache", "Network.", ".clearBrowserCache"}) EXPECT_EQ(call(bad, 0), 0) << bad;

  // The cache is gone: a later page fetches again.
  for (int n = 3; n < 8 && fetched.load() < 2; ++n) {
    load_url(server.base_url() + "/?" + std::to_string(n));
    ASSERT_TRUE(wait_for("title got ?" + std::to_string(n)));
  }
  EXPECT_EQ(fetched.load(), 2);

  // A closed browser takes no method.
  host->close_browser(host, 1);
  ASSERT_TRUE(pump_until([] {
    std::lock_guard lock(rec->mu);
    return rec->closed;
  }));
  // The host is still referenced, so it can be called after the close, and it answers 0.
  EXPECT_EQ(call("Network.clearBrowserCache", 0), 0);
  rel(host);
}

}  // namespace
