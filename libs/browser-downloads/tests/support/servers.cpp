/*
 * Holds the file helpers and the two servers the download tests talk to. NginxServer writes a
 * certificate and a configuration into its own folder, starts nginx and returns from its
 * constructor once both ports accept connections. FaultServer has one thread that accepts
 * connections and a worker for each, which reads the request head, records it, asks the handler
 * for a reply and sends it with the faults the reply asks for. The threads share a stop flag that
 * they poll, so the destructor can join them.
 */
#include "support/servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kelvarin/base/hash.h"
#include "kelvarin/base/text.h"
#include "kelvarin/os/process.h"

namespace kelvarin::downloads::testing {

namespace fs = std::filesystem;

std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // The seed changes only the low 32 bits, so the state never starts at zero, from which the
  // shifts and XORs below could not get away. Each round yields eight bytes, lowest first; for a
  // size of 10 the second round writes just two.
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(x >> (8 * k));
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) { return base::to_hex(base::sha256(bytes)); }

// A file that cannot be opened gives an empty string, the same as an empty file; file_sha256 tells
// the two apart.
std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "missing";
  base::Sha256 hash;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read is usually short, so only the bytes that gcount reports are hashed, not the
    // whole buffer.
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  auto digest = hash.finish();
  return base::to_hex(digest);
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The address was bound with port 0, which lets the kernel pick a free port; getsockname reads
  // back which one.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

namespace {

bool port_accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

NginxServer::NginxServer(fs::path root, Options options) : root_(std::move(root)) {
  const fs::path dir = dir_.path();
  os::SpawnOptions quiet;
  quiet.capture_output = true;
  auto cert = os::run_process("/usr/bin/openssl",
                              {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                               "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "2",
                               "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                              quiet);
  if (!cert || cert->exit_code != 0) throw std::runtime_error("openssl failed");
  http_port_ = free_port();
  https_port_ = free_port();
  std::string d = dir.string(), r = root_.string();
  std::ofstream conf(dir / "nginx.conf");
  // Without daemon and master process, nginx stays the very process that was spawned, so pid_ is
  // the one to signal and wait for. Logs and temporary paths lie in the server's own folder, which
  // lets it run without rights to the system's folders.
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
       << "error_log " << d << "/error.log warn;\nevents { worker_connections 512; }\nhttp {\n"
       << "  access_log " << d << "/access.log;\n"
       << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
       << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
       << "  scgi_temp_path " << d << "/scgi;\n"
       << "  default_type application/octet-stream;\n  sendfile on;\n  tcp_nopush on;\n"
       << "  keepalive_requests 100000;\n"
       << "  server {\n    listen 127.0.0.1:" << http_port_ << ";\n    root " << r << ";\n"
       << "    location /limited/ { alias " << r << "/; limit_rate " << options.limit_rate << "; }\n"
       << options.extra_locations << "\n  }\n"
       << "  server {\n    listen 127.0.0.1:" << https_port_ << " ssl;\n    root " << r << ";\n"
       << "    ssl_certificate " << d << "/cert.pem;\n    ssl_certificate_key " << d << "/key.pem;\n"
       << "    location ~ ^/to-http/(.*)$ { return 302 http://127.0.0.1:" << http_port_ << "/$1; }\n"
       << "  }\n}\n";
  // Closing flushes the configuration to disk before nginx reads it.
  conf.close();
  auto pid = os::spawn_process("/usr/sbin/nginx",
                               {"-p", d, "-c", (dir / "nginx.conf").string(), "-e", (dir / "error.log").string()});
  if (!pid) throw std::runtime_error("nginx did not start: " + pid.error().message);
  pid_ = *pid;
  // Up to 500 tries with pauses of 10 ms, about five seconds.
  for (int i = 0; i < 500; ++i) {
    if (port_accepts(http_port_) && port_accepts(https_port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("nginx did not listen: " + read_whole(dir / "error.log"));
}

// Waiting for nginx to exit also keeps its folder in place until then, since dir_ is removed after
// this body.
NginxServer::~NginxServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string NginxServer::http_url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + std::string(path);
}
std::string NginxServer::https_url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + std::string(path);
}
fs::path NginxServer::ca_file() const { return dir_.path() / "cert.pem"; }
fs::path NginxServer::access_log() const { return dir_.path() / "access.log"; }

// Names are stored in lower case and compared exactly, so ask in lower case. The first match wins;
// an absent header looks like an empty one, which has_header can tell apart.
std::string FaultRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

bool FaultRequest::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return true;
  return false;
}

std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> FaultRequest::range() const {
  std::string value = header("range");
  if (!value.starts_with("bytes=")) return std::nullopt;
  auto dash = value.find('-');
  // The number starts after the six characters of "bytes=": "bytes=100-199" gives 100 and 199,
  // "bytes=100-" gives 100 and no end.
  std::uint64_t first = std::stoull(value.substr(6, dash - 6));
  std::string rest = value.substr(dash + 1);
  if (rest.empty()) return std::make_pair(first, std::optional<std::uint64_t>{});
  return std::make_pair(first, std::optional<std::uint64_t>(std::stoull(rest)));
}

FaultReply content_reply(const std::string& content, const FaultRequest& request, std::optional<std::string> etag) {
  FaultReply reply;
  if (etag) reply.headers.emplace_back("ETag", *etag);
  auto range = request.range();
  bool if_range_ok = !request.has_header("if-range") || (etag && request.header("if-range") == *etag);
  // An If-Range that does not match the etag means the client holds part of another version, so it
  // gets everything with status 200. Empty content always leaves here too, which keeps size() - 1
  // below from wrapping around.
  if (!range || !if_range_ok || range->first >= content.size()) {
    reply.body = content;
    return reply;
  }
  // The end is clamped to the content: for 1000 bytes, "bytes=900-1999" gives last = 999, a
  // Content-Range of "bytes 900-999/1000" and a body of 100 bytes.
  std::uint64_t last = std::min<std::uint64_t>(range->second.value_or(content.size() - 1), content.size() - 1);
  reply.status = 206;
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(last) +
                                                  "/" + std::to_string(content.size()));
  reply.body = content.substr(range->first, last - range->first + 1);
  return reply;
}

FaultServer::FaultServer(FaultHandler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread uses the listening socket at once and the mutex and lists
  // declared after it.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultServer::~FaultServer() {
  stop_.store(true);
  stopped_.notify_all();
  // The acceptor goes first, so that no worker can be added after the swap below. The workers are
  // then joined without the lock, which they may still need to finish, and the listening socket is
  // closed once nobody polls it.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  ::close(listen_fd_);
}

std::string FaultServer::url(std::string_view path, std::string_view host) const {
  return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::vector<FaultRequest> FaultServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FaultServer::wait_stopped(int ms) {
  std::unique_lock lock(mutex_);
  return stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

void FaultServer::accept_loop() {
  while (!stop_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short timeout makes the loop look at stop_ about every 50 ms even when no client
    // connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FaultServer::serve(int fd) {
  std::string in;
  char buf[4096];
  // Reads up to the blank line that ends the head; a request body is not parsed.
  while (in.find("\r\n\r\n") == std::string::npos && !stop_.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    in.append(buf, static_cast<std::size_t>(n));
  }
  if (stop_.load()) {
    ::close(fd);
    return;
  }
  FaultRequest request;
  std::istringstream lines(in.substr(0, in.find("\r\n\r\n")));
  std::string line;
  std::getline(lines, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream first(line);
  first >> request.method >> request.target;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(base::ascii_lowercase(line.substr(0, colon)),
                                 std::string(base::trim_ascii_whitespace(line.substr(colon + 1))));
  }
  {
    // The request is recorded before the handler runs, so requests() already includes it. The lock
    // is released first, since a handler may call requests() itself. Handlers for several
    // connections can run at the same time and must guard their own state.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  FaultReply reply = handler_(request);
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
  bool has_length = false;
  for (const auto& [k, v] : reply.headers) {
    head += k + ": " + v + "\r\n";
    if (base::ascii_iequals(k, "content-length")) has_length = true;
  }
  // The length is that of the full body even if close_after cuts it: with 1000 bytes and
  // close_after = 300 the client is promised 1000 and sees the connection end early.
  if (!reply.close_delimited && !has_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";

  auto send_all = [&](std::string_view data) {
    while (!data.empty()) {
      // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
      // hung up into an error instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  std::string_view body = reply.body;
  std::size_t limit = reply.close_after.value_or(body.size());
  body = body.substr(0, std::min(limit, body.size()));
  bool ok = send_all(head);
  // The stall counts within the body as already cut: 1000 bytes with close_after = 600 and
  // stall_after = 200 go out as 200, a pause, then 400. Zero stalls right after the head; a point
  // at or past the end is ignored. If the server stops during the pause, the rest is dropped.
  if (ok && reply.stall_after && *reply.stall_after < body.size()) {
    ok = send_all(body.substr(0, *reply.stall_after));
    body.remove_prefix(*reply.stall_after);
    if (ok && wait_stopped(reply.stall_ms)) ok = false;
  }
  if (ok) send_all(body);
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes away.
  for (int i = 0; i < 40 && !stop_.load(); ++i) {
    // A recv of 0 means the client has closed its side. A client that stays silent is given 40
    // waits of 50 ms, two seconds in all.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
  }
  ::close(fd);
}

}  // namespace kelvarin::downloads::testing
