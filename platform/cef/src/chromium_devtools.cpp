/*
 * Serves two loopback endpoints from one io_context thread: an HTTP list of page targets and, per
 * view, a WebSocket that takes a single client. Each accepted peer is looked up in the kernel's
 * socket tables; then Exchange reads one request, which ends in a reply and a close or is moved
 * into ViewImpl's WebSocket. Other threads reach listening sockets by posting to the shared Loop,
 * so the handlers need no locks. ServerImpl's destructor marks the Loop stopped, closes the
 * sockets on it and joins the thread; views that outlive it find their posts dropped.
 */
#include "chromium_devtools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <utility>  // before Asio, which uses std::exchange without it
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace kelvarin::cef::devtools {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A socket address as the kernel's tables print it: the raw address words
// and the port.
struct RawEndpoint {
  std::array<uint8_t, 16> bytes{};
  size_t length = 0;  // 4 or 16
  unsigned port = 0;
  bool operator==(const RawEndpoint& o) const {
    // Length is compared first, so a plain IPv4 address never equals its mapped IPv6 form, and the
    // unused tail of `bytes` is not looked at.
    return length == o.length && port == o.port && std::memcmp(bytes.data(), o.bytes.data(), length) == 0;
  }
};

std::optional<RawEndpoint> raw_of(const sockaddr_storage& a, bool mapped) {
  RawEndpoint e;
  if (a.ss_family == AF_INET) {
    auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    e.port = ntohs(v4.sin_port);
    if (!mapped) {
      e.length = 4;
      std::memcpy(e.bytes.data(), &v4.sin_addr.s_addr, 4);
    } else {
      e.length = 16;
      e.bytes[10] = e.bytes[11] = 0xff;
      std::memcpy(e.bytes.data() + 12, &v4.sin_addr.s_addr, 4);
    }
    return e;
  }
  if (a.ss_family == AF_INET6) {
    auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    e.port = ntohs(v6.sin6_port);
    e.length = 16;
    std::memcpy(e.bytes.data(), &v6.sin6_addr, 16);
    return e;
  }
  return std::nullopt;
}

// "0100007F:1F90": the address words in the kernel's own byte order, then
// the port, all hex.
std::optional<RawEndpoint> parse_table_endpoint(const std::string& text) {
  auto colon = text.find(':');
  // The colon's place tells the family: 8 hex digits are one word (4 bytes), 32 are four words (16
  // bytes).
  if (colon == std::string::npos || (colon != 8 && colon != 32)) return std::nullopt;
  RawEndpoint e;
  e.length = colon / 2;
  for (size_t w = 0; w < colon / 8; ++w) {
    uint32_t word = 0;
    for (size_t i = 0; i < 8; ++i) {
      char c = text[w * 8 + i];
      int v = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : -1;
      if (v < 0) return std::nullopt;
      word = word << 4 | static_cast<uint32_t>(v);
    }
    // Copying the word in host memory order undoes the kernel's printing of it as an integer: on a
    // little-endian machine 0100007F becomes 7f 00 00 01, just as raw_of stores 127.0.0.1.
    std::memcpy(e.bytes.data() + w * 4, &word, 4);
  }
  // stoul throws when there are no hex digits and stops quietly at the first bad character;
  // comparing `used` with the full length catches the latter.
  try {
    size_t used = 0;
    e.port = std::stoul(text.substr(colon + 1), &used, 16);
    if (used != text.size() - colon - 1 || e.port > 65535) return std::nullopt;
  } catch (const std::exception&) { return std::nullopt; }
  return e;
}

// The uid and inode of the socket whose local end is `peer` and remote end `local`.
struct TableRow {
  uid_t uid;
  std::string inode;
};
// Returns the first live row whose two ends match. A table that cannot be opened yields no lines,
// and so nothing.
std::optional<TableRow> table_row(const char* table, const RawEndpoint& peer, const RawEndpoint& local) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, a, b, state, queues, timer, retransmits, uid, timeout, inode;
    // The two queue sizes are joined by a colon, as are the timer's parts, so ten
    // whitespace-separated reads reach the inode.
    if (!(fields >> slot >> a >> b >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    // A live connection only: sockets in TIME_WAIT show uid 0 and may share
    // the addresses of a new one.
    if (state != "01" && state != "04" && state != "05") continue;
    auto la = parse_table_endpoint(a), rb = parse_table_endpoint(b);
    if (!la || !rb || !(*la == peer) || !(*rb == local)) continue;
    try {
      return TableRow{static_cast<uid_t>(std::stoul(uid)), inode};
    } catch (const std::exception&) { return std::nullopt; }
  }
  return std::nullopt;
}

// The table row of the other end of the loopback connection `fd`.
std::optional<TableRow> peer_row(int fd) {
  sockaddr_storage peer{}, local{};
  socklen_t pl = sizeof peer, ll = sizeof local;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0)
    return std::nullopt;
  // An IPv4 peer is in the IPv4 table, or in the IPv6 one as a mapped address.
  for (bool mapped : {false, true}) {
    if (mapped && peer.ss_family != AF_INET) break;
    // Both ends take the same form, because one table row prints its two addresses in one family.
    auto p = raw_of(peer, mapped), l = raw_of(local, mapped);
    if (!p || !l) return std::nullopt;
    const char* table = p->length == 4 ? "/proc/net/tcp" : "/proc/net/tcp6";
    if (auto row = table_row(table, *p, *l)) return row;
  }
  return std::nullopt;
}

// The other end of `fd` is a socket this very process holds: the browser's
// own DevTools lookup, not another program of the same user.
bool peer_in_this_process(int fd) {
  auto row = peer_row(fd);
  // Inode 0 is shown for a socket that no longer has an open file, so no descriptor could match
  // it.
  if (!row || row->inode.empty() || row->inode == "0") return false;
  // A socket's descriptor is a link that reads like "socket:[12345]", with the same inode number
  // as in the table.
  std::string want = "socket:[" + row->inode + "]";
  std::error_code ec;
  // If the folder cannot be opened the iterator starts at its end, and the answer is false.
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // Kept apart from `ec`, so a descriptor that another thread closes during the scan costs only
    // its own entry.
    std::error_code link_ec;
    auto target = std::filesystem::read_symlink(entry.path(), link_ec);
    if (!link_ec && target.string() == want) return true;
  }
  return false;
}

// Looks at all bytes even after a mismatch, so the time taken does not tell how much of a token
// was right. The early return gives away only the length, which is the same for all view paths (15
// + 32 characters).
bool equal_in_constant_time(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A peer that is not found in the tables counts as another user's.
bool own_user(int fd) {
  auto uid = loopback_peer_uid(fd);
  return uid && *uid == ::geteuid();
}

// The loop thread, shared by the server and every endpoint it opened, so
// that the loop outlives each of its sockets.
struct Exchange;
struct Loop {
  asio::io_context io;
  std::mutex mu;  // guards stopped
  bool stopped = false;
  std::list<std::weak_ptr<Exchange>> exchanges;  // requests being read; loop thread
  template <class F>
  void post(F&& f) {
    // The server's destructor sets `stopped` under this same lock, so a task either gets in before
    // the shutdown or is dropped, never queued on a loop that nobody runs.
    std::lock_guard lock(mu);
    if (!stopped) asio::post(io, std::forward<F>(f));
  }
};

http::response<http::string_body> answer(http::status status, unsigned version, std::string body,
                                         const char* type = "text/plain; charset=UTF-8") {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, type);
  res.keep_alive(false);
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it has to follow the body's assignment.
  res.prepare_payload();
  return res;
}

// One HTTP request read with a time limit, answered by `respond`.
struct Exchange : std::enable_shared_from_this<Exchange> {
  beast::tcp_stream stream;
  // The buffer, parser and response are members because the asynchronous calls refer to them until
  // their handlers run.
  beast::flat_buffer buffer;
  // With empty_body, a request that carries a body fails to parse and is closed without a reply.
  http::request_parser<http::empty_body> parser;
  http::response<http::string_body> response;
  bool handed_over = false;  // the stream now belongs to a WebSocket
  explicit Exchange(tcp::socket s) : stream(std::move(s)) { parser.header_limit(16 * 1024); }

  template <class Respond>
  void run(Loop& loop, Respond respond) {
    // The list lets the server's shutdown close requests still being read. It holds weak pointers,
    // so finished ones must be swept out here.
    loop.exchanges.remove_if([](auto& w) { return w.expired(); });
    loop.exchanges.push_back(weak_from_this());
    // The deadline is not renewed for the reply: reading and writing share these five seconds.
    stream.expires_after(std::chrono::seconds(5));
    // The pending handler's reference is what keeps the exchange alive; once no operation is left,
    // it is destroyed.
    auto self = shared_from_this();
    http::async_read(stream, buffer, parser, [self, respond](error_code ec, size_t) mutable {
      if (ec) {
        self->close();
        return;
      }
      // An empty result means `respond` has taken the stream, so nothing may be written here.
      if (auto res = respond(*self)) self->reply(std::move(*res));
    });
  }
  void reply(http::response<http::string_body> res) {
    response = std::move(res);
    auto self = shared_from_this();
    http::async_write(stream, response, [self](error_code, size_t) { self->close(); });
  }
  void close() {
    // After the handover `stream` is a moved-from object, and closing the connection is the view's
    // task.
    if (handed_over) return;
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
  }
};

bool host_is(const http::request<http::empty_body>& req, uint16_t port, bool allow_localhost) {
  std::string host(req[http::field::host]);
  std::string p = ":" + std::to_string(port);
  return host == "127.0.0.1" + p || (allow_localhost && host == "localhost" + p);
}

// One view's endpoint, going from listening to claimed, open and ended. Pending handlers hold
// shared references, so dropping the caller's pointer does not end it; close() or the connection's
// end does.
class ViewImpl final : public ViewEndpoint, public std::enable_shared_from_this<ViewImpl> {
 public:
  ViewImpl(std::shared_ptr<Loop> loop, ViewCallbacks cb)
      : loop_(std::move(loop)), acceptor_(loop_->io), callbacks_(std::move(cb)) {
    path_ = "/devtools/page/" + random_token();
  }
  ~ViewImpl() override = default;

  // Runs on the caller's thread before start() and before the view is handed out. port_ and path_
  // do not change afterwards, so their getters need no lock.
  bool listen() {
    error_code ec;
    // Port 0 lets the kernel choose a free port, which is read back below.
    tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(8, ec);
    if (ec) return false;
    port_ = acceptor_.local_endpoint(ec).port();
    return !ec;
  }

  // Not part of the constructor, since shared_from_this needs a shared_ptr that already owns the
  // object.
  void start() {
    auto self = shared_from_this();
    loop_->post([self] { self->accept(); });
  }

  uint16_t port() const override { return port_; }
  const std::string& path() const override { return path_; }

  void send(std::string text) override {
    auto self = shared_from_this();
    loop_->post([self, text = std::move(text)]() mutable {
      if (!self->ws_ || !self->open_) return;
      self->queue_.push_back(std::move(text));
      // A WebSocket stream allows one write at a time. Only a message that finds the queue empty
      // starts one; write_next's handler carries on with the rest.
      if (self->queue_.size() == 1) self->write_next();
    });
  }

  void close() override {
    auto self = shared_from_this();
    loop_->post([self] { self->shut(); });
  }

  // Loop thread.
  void shut() {
    // Closing the sockets makes the pending operations fail. A failed handshake or read then calls
    // finish(), which reports on_closed; a view that was still only listening reports nothing.
    closed_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    if (ws_) beast::get_lowest_layer(*ws_).close();
  }

 private:
  void accept() {
    if (closed_ || claimed_) return;
    auto self = shared_from_this();
    acceptor_.async_accept([self](error_code ec, tcp::socket socket) {
      if (ec) return;  // closed
      bool trusted = own_user(socket.native_handle());
      auto exchange = std::make_shared<Exchange>(std::move(socket));
      exchange->run(*self->loop_, [self, trusted](Exchange& x) -> std::optional<http::response<http::string_body>> {
        auto& req = x.parser.get();
        // Several clients can be accepted before one of them claims the view, so the flags are
        // tested again once the request is in: the first valid upgrade wins and later ones get
        // 403.
        bool ok = trusted && !self->closed_ && !self->claimed_ && websocket::is_upgrade(req) &&
                  equal_in_constant_time(std::string(req.target()), self->path_) &&
                  req[http::field::origin] == kFrontEndOrigin && host_is(req, self->port_, false);
        if (!ok) return answer(http::status::forbidden, req.version(), "Forbidden\n");
        self->claim(x);
        return std::nullopt;
      });
      // Listening goes on while this request is read, so a slow or refused client does not use up
      // the view's single place.
      self->accept();
    });
  }

  // The one connection: listening stops and the handshake completes.
  void claim(Exchange& x) {
    claimed_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    // The upgrade request has already been read off the stream, so the handshake must be given the
    // parsed copy.
    request_ = x.parser.release();
    x.handed_over = true;
    // Lifts the request's five-second deadline, which would otherwise cut the long-lived
    // connection.
    x.stream.expires_never();
    ws_ = std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(x.stream));
    // Ten seconds for the handshake, no idle limit and no keep-alive pings: a quiet front end
    // stays connected.
    websocket::stream_base::timeout limits{std::chrono::seconds(10), websocket::stream_base::none(), false};
    ws_->set_option(limits);
    // 256 MiB; a longer message makes the read fail and so ends the connection.
    ws_->read_message_max(256u << 20);
    ws_->text(true);
    auto self = shared_from_this();
    ws_->async_accept(request_, [self](error_code ec) {
      // shut() may have run while the handshake was under way.
      if (ec || self->closed_) {
        self->finish();
        return;
      }
      self->open_ = true;
      self->read_next();
    });
  }

  void read_next() {
    auto self = shared_from_this();
    ws_->async_read(read_buffer_, [self](error_code ec, size_t) {
      if (ec) {
        self->finish();
        return;
      }
      std::string text = beast::buffers_to_string(self->read_buffer_.data());
      // async_read appends to the buffer, so the last message must be removed before the next
      // read.
      self->read_buffer_.consume(self->read_buffer_.size());
      // The next read starts only after the callback returns. That keeps messages in order, but a
      // slow callback holds up every socket on this loop.
      if (self->callbacks_.on_message) self->callbacks_.on_message(std::move(text));
      self->read_next();
    });
  }

  void write_next() {
    auto self = shared_from_this();
    // asio::buffer only points at the string, so it stays at the queue's front during the write;
    // push_back on a deque does not move existing elements.
    ws_->async_write(asio::buffer(queue_.front()), [self](error_code ec, size_t) {
      if (ec) {
        self->queue_.clear();
        return;
      }
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write_next();
    });
  }

  void finish() {
    open_ = false;
    closed_ = true;
    queue_.clear();
    if (ws_) beast::get_lowest_layer(*ws_).close();
    if (ended_) return;
    // Set before the callback, so on_closed runs at most once. It also runs when the handshake
    // failed and the view never opened.
    ended_ = true;
    if (callbacks_.on_closed) callbacks_.on_closed();
  }

  // Declared first and so destroyed last: the acceptor and the WebSocket need the io_context until
  // they are gone.
  std::shared_ptr<Loop> loop_;
  tcp::acceptor acceptor_;
  ViewCallbacks callbacks_;
  std::string path_;
  uint16_t port_ = 0;
  // Loop thread only from here on.
  bool closed_ = false, claimed_ = false, open_ = false, ended_ = false;
  http::request<http::empty_body> request_;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws_;
  beast::flat_buffer read_buffer_;
  std::deque<std::string> queue_;
};

// Owns the loop thread and the list's acceptor, but holds views only weakly. Its handlers capture
// a bare `this`, which is valid because the destructor joins the thread before any member goes.
class ServerImpl final : public Server {
 public:
  ServerImpl(std::function<std::vector<PageTarget>()> list)
      : loop_(std::make_shared<Loop>()),
        acceptor_(loop_->io),
        list_(std::move(list)),
        guard_(asio::make_work_guard(loop_->io)) {}

  ~ServerImpl() override {
    // Every socket closes on the loop; the loop then runs out of work.
    {
      std::lock_guard lock(loop_->mu);
      loop_->stopped = true;
    }
    // Posted directly, since Loop::post drops everything once `stopped` is set.
    asio::post(loop_->io, [this] {
      error_code ignored;
      acceptor_.close(ignored);
      for (auto& w : views_)
        if (auto v = w.lock()) v->shut();
      views_.clear();
      for (auto& w : loop_->exchanges)
        if (auto x = w.lock()) x->close();
      loop_->exchanges.clear();
    });
    // Without the guard, run() returns when the last cancelled handler is done. The join means the
    // server must not be destroyed from a callback on the loop thread.
    guard_.reset();
    if (thread_.joinable()) thread_.join();
  }

  // To be called before run(): starting the thread is what makes the port visible to it without a
  // lock.
  void set_port(uint16_t port) { port_ = port; }

  void run() {
    thread_ = std::thread([loop = loop_] {
      pthread_setname_np(pthread_self(), "cef-devtools");
      loop->io.run();
    });
  }

  uint16_t list_port() const override { return port_; }

  // Any thread; the acceptor is the loop thread's, so both go through it
  // and the caller waits for the answer.
  bool open_list() override {
    if (port_ == 0) return false;
    return on_loop([this] {
      // Opening twice must not start a second chain of accepts.
      if (acceptor_.is_open()) return true;
      error_code ec;
      tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port_);
      acceptor_.open(at.protocol(), ec);
      // Has to come before bind; it lets the port be taken again while old connections linger in
      // TIME_WAIT.
      if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec) acceptor_.bind(at, ec);
      if (!ec) acceptor_.listen(16, ec);
      if (ec) {
        // A failed bind leaves the socket open, and without this close list_open() would report
        // true.
        error_code ignored;
        acceptor_.close(ignored);
        return false;
      }
      accept();
      return true;
    });
  }

  void close_list() override {
    on_loop([this] {
      error_code ignored;
      // Cancels the pending accept, which ends the chain; requests already accepted are still
      // answered.
      acceptor_.close(ignored);
      return true;
    });
  }

  bool list_open() const override {
    return const_cast<ServerImpl*>(this)->on_loop([this] { return acceptor_.is_open(); });
  }

  std::shared_ptr<ViewEndpoint> open_view(ViewCallbacks callbacks) override {
    auto view = std::make_shared<ViewImpl>(loop_, std::move(callbacks));
    if (!view->listen()) return nullptr;
    {
      std::lock_guard lock(loop_->mu);
      if (loop_->stopped) return nullptr;
    }
    std::weak_ptr<ViewImpl> weak = view;
    // Queued before start(), so the view is registered for shutdown before it begins to accept.
    loop_->post([this, weak] {
      views_.remove_if([](auto& w) { return w.expired(); });
      views_.push_back(weak);
    });
    view->start();
    return view;
  }

 private:
  void accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
      if (ec) return;  // closed
      // The list names every tab's address and title: it is the browser's
      // own lookup's alone, not any program of the same user's.
      bool trusted = own_user(socket.native_handle()) && peer_in_this_process(socket.native_handle());
      auto exchange = std::make_shared<Exchange>(std::move(socket));
      exchange->run(*loop_, [this, trusted](Exchange& x) -> std::optional<http::response<http::string_body>> {
        return respond(x.parser.get(), trusted);
      });
      accept();
    });
  }

  http::response<http::string_body> respond(const http::request<http::empty_body>& req, bool trusted) {
    // Only our own user, by a loopback name (no rebinding from a web page),
    // and never a socket that could drive a page.
    if (!trusted || !host_is(req, port_, true) || websocket::is_upgrade(req))
      return answer(http::status::forbidden, req.version(), "Forbidden\n");
    // Compared whole, so a target with a query, such as "/json?x", gets 404.
    std::string target(req.target());
    if (req.method() != http::verb::get ||
        (target != "/json" && target != "/json/" && target != "/json/list" && target != "/json/list/"))
      return answer(http::status::not_found, req.version(), "Not found\n");
    nlohmann::json pages = nlohmann::json::array();
    for (auto& p : list_())
      pages.push_back({{"description", ""}, {"id", p.id}, {"title", p.title}, {"type", "page"}, {"url", p.url}});
    // With `replace`, invalid UTF-8 in a title or address becomes U+FFFD instead of throwing on
    // the loop thread.
    return answer(http::status::ok, req.version(), pages.dump(2, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json; charset=UTF-8");
  }

  // Runs `f` on the loop thread and waits for it; false once stopped.
  template <class F>
  bool on_loop(F f) {
    // Waiting here on the loop thread would never end, since the posted task could not run until
    // this call returned.
    if (std::this_thread::get_id() == thread_.get_id()) return f();
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    {
      std::lock_guard lock(loop_->mu);
      if (loop_->stopped) return false;
      // Posted under the lock, so a task that gets past the `stopped` test still runs before the
      // loop ends and the wait below finishes.
      asio::post(loop_->io, [f, done] { done->set_value(f()); });
    }
    return result.get();
  }

  std::shared_ptr<Loop> loop_;
  tcp::acceptor acceptor_;  // loop thread
  std::function<std::vector<PageTarget>()> list_;
  // Keeps io.run() from returning while no socket is open.
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::list<std::weak_ptr<ViewImpl>> views_;  // loop thread
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace

std::optional<uid_t> loopback_peer_uid(int fd) {
  auto row = peer_row(fd);
  if (!row) return std::nullopt;
  return row->uid;
}

std::optional<FrontEndAddress> parse_front_end_url(const std::string& url) {
  static const std::string scheme = "devtools://devtools/";
  if (url.rfind(scheme, 0) != 0) return std::nullopt;
  auto q = url.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string query =
      url.substr(q + 1, url.find('#', q) == std::string::npos ? std::string::npos : url.find('#', q) - q - 1);
  std::string ws;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string item = query.substr(start, end - start);
    if (item.rfind("ws=", 0) == 0) {
      ws = item.substr(3);
      break;
    }
    start = end + 1;
  }
  if (ws.empty()) return std::nullopt;
  auto slash = ws.find('/');
  std::string authority = ws.substr(0, slash);
  // The last colon splits off the port, so "[::1]:9222" keeps "[::1]" as its host.
  auto colon = authority.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  FrontEndAddress a;
  a.host = authority.substr(0, colon);
  std::string port = authority.substr(colon + 1);
  // Five digits at most, so stoul cannot overflow; 99999 passes here and fails the range test
  // below.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  unsigned long n = std::stoul(port);
  if (n == 0 || n > 65535) return std::nullopt;
  a.port = static_cast<uint16_t>(n);
  a.path = slash == std::string::npos ? "/" : ws.substr(slash);
  return a;
}

// With "new", "p?a=1&ws=old&ws=b#f" becomes "p?a=1&ws=new#f".
std::string with_ws_value(const std::string& url, const std::string& ws) {
  auto q = url.find('?');
  if (q == std::string::npos) return url + "?ws=" + ws;
  auto hash = url.find('#', q);
  std::string query = url.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
  std::string out, rest = hash == std::string::npos ? "" : url.substr(hash);
  bool replaced = false;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string item = query.substr(start, end - start);
    if (item.rfind("ws=", 0) == 0) {
      // The first "ws" takes the new value; any later one goes.
      if (replaced) {
        item.clear();
      } else {
        item = "ws=" + ws;
        replaced = true;
      }
    }
    // Leaves out cleared duplicates, and also the empty items that "&&" produces.
    if (!item.empty()) out += (out.empty() ? "" : "&") + item;
    start = end + 1;
  }
  if (!replaced) out += (out.empty() ? "" : "&") + ("ws=" + ws);
  return url.substr(0, q + 1) + out + rest;
}

std::string random_token() {
  std::array<uint8_t, 16> bytes{};
  size_t got = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so it is called
  // until the array is full.
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0)
      got += static_cast<size_t>(n);
    else if (errno != EINTR)
      std::abort();  // no randomness: never hand out a guessable token
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Only starts the thread; the list port is not bound until open_list().
std::unique_ptr<Server> Server::start(uint16_t list_port, std::function<std::vector<PageTarget>()> list) {
  auto server = std::make_unique<ServerImpl>(std::move(list));
  server->set_port(list_port);
  server->run();
  return server;
}

}  // namespace kelvarin::cef::devtools
