// DevTools views of tabs: opening and closing them, and the lookup of a
// page's DevTools target over the engine's loopback list. The lookup thread
// owns its copies and touches nothing of the engine but its answer cell.

#include "kelvarin/engine/devtools_views.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <nlohmann/json.hpp>

#include "kelvarin/base/text.h"

namespace kelvarin::engine {
namespace {

// Opens and closes the DevTools view of a tab and finds the address its front end loads. Opening
// registers a pending view and starts a detached thread, which asks the engine's loopback HTTP
// list for its targets, picks one and leaves the result in a shared answer cell. The engine's tick
// polls that cell, creates the browser once an address is there, and moves the view from the
// pending table to the open browsers. The cell's mutex guards both the address and the done flag,
// so a reader that sees done also sees the final address.
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Connects to 127.0.0.1:port within 2 s; -1 on failure.
int connect_loopback(uint16_t port) {
  // Non-blocking so that poll can bound the connect; blocking mode comes back before the
  // descriptor is returned, because the reads rely on a receive timeout.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // Writable alone does not mean connected: a refused connect wakes poll too, and SO_ERROR tells
    // the two apart. On a timeout or an error rc stays nonzero and the descriptor is closed below.
    if (::poll(&p, 1, 2000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) rc = 0;
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Bounds a single recv, not the whole reply: 3 s of silence end the read loop.
  timeval timeout{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// One send may take only part of the data, so the loop drops what went out and sends the rest.
// MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// The search starts at the first line break, so the status line is not read as a header. The last
// header has no line break after it, which ends the loop.
std::optional<size_t> content_length(std::string_view head) {
  size_t line_start = head.find("\r\n");
  while (line_start != std::string_view::npos && line_start < head.size()) {
    line_start += 2;
    size_t line_end = head.find("\r\n", line_start);
    std::string_view line =
        head.substr(line_start, line_end == std::string_view::npos ? head.npos : line_end - line_start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        base::ascii_lowercase(base::trim_ascii_whitespace(line.substr(0, colon))) == "content-length") {
      std::string_view value = base::trim_ascii_whitespace(line.substr(colon + 1));
      if (value.starts_with('+')) value.remove_prefix(1);
      // Eighteen digits stay below 10^18 and fit a 64-bit size_t, so the loop needs no overflow
      // check. The text 42 takes n through 0, 4 and 42.
      if (value.empty() || value.size() > 18) return std::nullopt;
      size_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + size_t(c - '0');
      }
      return n;
    }
    line_start = line_end;
  }
  return std::nullopt;
}

}  // namespace

bool devtools_reply_complete(std::string_view reply) {
  const size_t end = reply.find(kHeadEnd);
  if (end == std::string_view::npos) return false;
  auto length = content_length(reply.substr(0, end));
  if (!length) return true;  // without a usable length, what came is all we read
  // The head end was found, so the subtraction cannot wrap. With it at 40, a reply of 54 bytes has
  // 54 - 40 - 4 = 10 bytes of body: enough for a length of 10, not for 11.
  return reply.size() - end - kHeadEnd.size() >= *length;
}

std::optional<std::string> devtools_target_from_reply(std::string_view reply, uint16_t port,
                                                      std::string_view page_address) {
  const size_t end = reply.find(kHeadEnd);
  if (end == std::string_view::npos) return std::nullopt;
  // With exceptions off, broken JSON comes back as a discarded value, tested next, instead of a
  // throw.
  const auto list = nlohmann::json::parse(reply.substr(end + kHeadEnd.size()), nullptr, false);
  if (list.is_discarded() || !list.is_array()) return std::nullopt;
  const nlohmann::json* chosen = nullptr;
  const nlohmann::json* first_page = nullptr;
  for (const nlohmann::json& item : list) {
    if (!item.is_object()) continue;
    auto type = item.find("type");
    if (type == item.end() || !type->is_string() || type->get<std::string>() != "page") continue;
    if (!first_page) first_page = &item;
    auto url = item.find("url");
    if (url != item.end() && url->is_string() && url->get<std::string>() == page_address) {
      chosen = &item;
      break;
    }
  }
  // No target has exactly the page's address, for instance after it navigated: the first page in
  // the list stands in.
  if (!chosen) chosen = first_page;
  if (!chosen) return std::nullopt;
  auto id = chosen->find("id");
  if (id == chosen->end() || !id->is_string()) return std::nullopt;
  return "devtools://devtools/bundled/devtools_app.html?ws=127.0.0.1:" + std::to_string(port) + "/devtools/page/" +
         id->get<std::string>();
}

std::optional<std::string> find_devtools_target(uint16_t port, std::string_view page_address) {
  int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  const std::string request =
      "GET /json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  std::string reply;
  if (send_all(fd, request)) {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;  // closed, timed out or failed: what came is the reply
      reply.append(chunk, size_t(n));
      // Stops once the announced length is in, so a connection kept open does not cost the receive
      // timeout.
      if (devtools_reply_complete(base::sanitize_utf8(reply))) break;
    }
  }
  ::close(fd);
  return devtools_target_from_reply(base::sanitize_utf8(reply), port, page_address);
}

// The lookup can block for seconds, so it runs before the lock is taken and the tick's poll waits
// for no network. The shared pointer keeps the cell alive if the view is closed first.
void spawn_devtools_lookup(uint16_t port, std::string page_address, std::shared_ptr<DevToolsTarget> answer) {
  std::thread([port, page_address = std::move(page_address), answer = std::move(answer)] {
    auto address = find_devtools_target(port, page_address);
    std::lock_guard lock(answer->mutex);
    answer->address = std::move(address);
    answer->done = true;
  }).detach();
}

void open_devtools_view(Engine& engine, uint64_t tab) {
  const uint64_t key = devtools_key(tab);
  // A second call while the view is pending or open changes nothing, so one tab has at most one
  // lookup under its key.
  if (engine.devtools_port == 0 || engine.pending_devtools.contains(key) || engine.browsers.contains(key)) return;
  auto it = engine.browsers.find(tab);
  if (it == engine.browsers.end() || !it->second.view) return;
  std::string target;
  {
    std::lock_guard lock(it->second.view->address_mutex);
    if (it->second.view->address) target = it->second.view->address->href();
  }
  // The engine's list listens only while a view needs it: open it before
  // the lookup reads it.
  kelvarin_cef_open_devtools_list();
  auto answer = std::make_shared<DevToolsTarget>();
  spawn_devtools_lookup(engine.devtools_port, target, answer);
  auto view = std::make_shared<PageView>(key);
  if (auto blank = base::parse_url("about:blank")) view->address = *blank;
  // A starting size: the view is adopted with an applied size of 0, so its first read-back sets
  // the real one.
  view->view_width = 1000;
  view->view_height = 320;
  engine.pending_devtools[key] = PendingDevToolsView{answer, view, std::make_shared<CreatedCell>()};
  engine.shared->request_repaint();
}

// Covers both stages of a view's life. A lookup still running then finishes into a cell that is no
// longer polled.
void close_devtools_view(Engine& engine, uint64_t tab) {
  const uint64_t key = devtools_key(tab);
  engine.pending_devtools.erase(key);
  close_and_drop(engine, key);
}

bool find_devtools_browser(const Engine& engine, uint64_t tab) {
  const uint64_t key = devtools_key(tab);
  return engine.browsers.contains(key) || engine.pending_devtools.contains(key);
}

}  // namespace kelvarin::engine
