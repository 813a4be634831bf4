#include "kelvarin/testing/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "kelvarin/base/text.h"
#include "kelvarin/os/process.h"

namespace kelvarin::testing {

namespace {

// The certificate's folder lives as long as the process.
struct TlsFolder {
  TlsFiles files;
  std::filesystem::path folder;
  // The error code overload keeps a failed removal from throwing out of a destructor, which would
  // end the process.
  ~TlsFolder() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

// Once `out.folder` is set, `out` owns the folder, so the throw after a failed openssl run also
// removes it.
TlsFolder make_tls_files() {
  char pattern[] = "/tmp/kelvarin-tls-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a folder for the test certificate");
  TlsFolder out;
  out.folder = pattern;
  out.files.cert_file = (out.folder / "cert.pem").string();
  out.files.key_file = (out.folder / "key.pem").string();
  os::SpawnOptions capture;
  capture.capture_output = true;
  auto result =
      os::run_process("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                       "3650", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                       "-keyout", out.files.key_file, "-out", out.files.cert_file},
                      capture, std::chrono::seconds(30));
  if (!result || result->exit_code != 0) {
    throw std::runtime_error("openssl could not make the test certificate: " +
                             (result ? result->output : result.error().message));
  }
  return out;
}

// Compares names without regard to ASCII case and returns the first match. A missing header and
// one with an empty value both give "".
std::string find_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (base::ascii_iequals(key, name)) return value;
  }
  return {};
}

}  // namespace

std::string TestRequest::header(std::string_view name) const { return find_header(headers, name); }

// The static is built on the first call, even with several threads calling, so openssl runs once
// per process. If that throws, the next call tries again.
const TlsFiles& test_tls_files() {
  static const TlsFolder tls = make_tls_files();
  return tls.files;
}

// Shared by the test, the listening thread and httplib's workers. The handler, `tls` and `port`
// are set before the thread starts and not changed after, so they are read without the lock.
// Several workers can be in the handler at once, so a handler must guard its own state.
struct HttpTestServer::Impl {
  TestHandler handler;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::uint16_t port = 0;
  bool tls = false;
  // Set when the listening call returns, so the constructor's wait also ends if the loop could not
  // run.
  std::atomic<bool> loop_ended{false};

  mutable std::mutex mutex;  // guards `seen` and `stopping`
  std::condition_variable wake;
  std::vector<TestRequest> seen;
  bool stopping = false;

  // Sleeps for `ms` unless the server is being torn down; false when it is.
  bool pause(int ms) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value: false after the full time, true once `stopping` is
    // set, even if it was set before the wait began.
    return !wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    TestRequest request;
    request.method = req.method;
    request.target = req.target;
    auto question = req.target.find('?');
    // Without a '?' the position is npos and the path is the whole target. "/a?x=1" splits into
    // "/a" and "x=1".
    request.path = req.target.substr(0, question);
    if (question != std::string::npos) request.query = req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
      // httplib adds these for its own bookkeeping; they were not sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      request.headers.emplace_back(base::ascii_lowercase(name), value);
    }
    request.body = req.body;
    {
      // Recorded before the handler and any delay, so requests() already shows a request whose
      // answer is still held back. The lock ends here because the handler may be slow or call
      // requests() itself.
      std::lock_guard lock(mutex);
      seen.push_back(request);
    }

    TestResponse response = handler(request);
    if (response.delay_ms > 0 && !pause(response.delay_ms)) return;

    res.status = response.status;
    // A handler's 200 is the whole body. httplib would still cut the body
    // to a Range the request asked for while keeping the 200, an answer
    // no server gives (it told a download the file was one byte long).
    if (response.status == 200) const_cast<httplib::Request&>(req).ranges.clear();
    std::string content_type = find_header(response.headers, "content-type");
    if (content_type.empty()) content_type = "text/plain";
    // The content type goes out together with the body below; setting it here too would send the
    // header twice.
    for (const auto& [name, value] : response.headers) {
      if (!base::ascii_iequals(name, "content-type")) res.set_header(name, value);
    }

    if (response.chunk_delay_ms <= 0 && !response.chunked) {
      res.set_content(response.body, content_type);
      return;
    }
    // httplib calls the provider after serve() has returned, so the body and the callback are kept
    // alive by shared pointers that the lambdas hold.
    auto body = std::make_shared<std::string>(std::move(response.body));
    // A piece of zero bytes would never move the offset forward, so it counts as one.
    std::size_t piece = response.chunk_bytes == 0 ? 1 : response.chunk_bytes;
    int delay = response.chunk_delay_ms;
    auto before_last = std::make_shared<std::function<void()>>(std::move(response.before_last_piece));
    // Sends one piece per call, and httplib calls again with the offset moved on. A body of 10
    // with pieces of 4 goes out as 4, 4 and 2; `before_last` runs just before the last one, at
    // offset 8. Returning false breaks off the answer, as happens during teardown.
    auto send_from = [this, body, piece, delay, before_last](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) { return true; }
      if (delay > 0 && !pause(delay)) return false;
      std::size_t n = std::min(piece, body->size() - offset);
      if (offset + n >= body->size() && *before_last) (*before_last)();
      return sink.write(body->data() + offset, n);
    };
    if (response.chunked) {
      // A chunked answer declares no length, so its end has to be marked with done(). The sized
      // provider below ends when the declared size has been sent.
      res.set_chunked_content_provider(content_type, [body, send_from](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        return send_from(offset, sink);
      });
    } else {
      res.set_content_provider(
          body->size(), content_type,
          [send_from](std::size_t offset, std::size_t, httplib::DataSink& sink) { return send_from(offset, sink); });
    }
  }
};

HttpTestServer::HttpTestServer(TestHandler handler, bool tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls = tls;
  if (tls) {
    const TlsFiles& files = test_tls_files();
    impl_->server = std::make_unique<httplib::SSLServer>(files.cert_file.c_str(), files.key_file.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *impl_->server;
  if (!server.is_valid()) throw std::runtime_error("the test server could not be set up");
  // Enough workers for tests that hold several slow requests open at once.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // An idle keep-alive connection occupies a worker; after one second the worker is given back.
  server.set_keep_alive_timeout(1);
  auto route = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
  const std::string all = ".*";
  // httplib sends HEAD requests to the Get routes too, so HEAD needs no route of its own.
  server.Get(all, route);
  server.Post(all, route);
  server.Put(all, route);
  server.Patch(all, route);
  server.Delete(all, route);
  server.Options(all, route);

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("the test server could not bind to 127.0.0.1");
  // Has to be stored before the thread starts, as requests can be served from then on.
  impl_->port = static_cast<std::uint16_t>(port);
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server->listen_after_bind();
    impl->loop_ended = true;
  });
  // httplib's stop() does nothing until its loop runs, so a server torn down
  // at once would never stop; wait for the loop to start.
  while (!server.is_running() && !impl_->loop_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: workers asleep in pause() must wake first, or stopping would wait for them
// until their delays ran out.
HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t HttpTestServer::port() const { return impl_->port; }

std::string HttpTestServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Returns a copy made under the lock, so the caller can read it while more requests arrive.
std::vector<TestRequest> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

namespace {

// Binds and closes again without listening. With port 0 the kernel picks, and getsockname reads
// back which port it was; `bound` is written only on success.
bool can_bind_loopback(std::uint16_t port, std::uint16_t* bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof(addr);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (ok) *bound = ntohs(addr.sin_port);
  ::close(fd);
  return ok;
}

}  // namespace

std::uint16_t free_loopback_port() {
  // A port from below the kernel's ephemeral range: one handed back by
  // bind(0) can be given to another test's outgoing connection or server
  // before the caller listens on it, while these ports are only ever taken
  // on purpose.
  unsigned low = 32768;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    // If the file cannot be read or parsed, the limit stays at 32768.
    if (std::fscanf(f, "%u", &low) != 1) low = 32768;
    std::fclose(f);
  }
  std::uint16_t port = 0;
  // With a limit of 32768 the choice is from 10000 to 32767. A limit of 12000 or less leaves too
  // few ports to pick from, so the kernel chooses instead.
  if (low > 12000) {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<unsigned> in(10000, low - 1);
    for (int attempt = 0; attempt < 64; ++attempt)
      if (can_bind_loopback(static_cast<std::uint16_t>(in(pick)), &port)) return port;
  }
  // Reached also after 64 tries without a free port. A result of 0 means that no port was found.
  return can_bind_loopback(0, &port) ? port : 0;
}

}  // namespace kelvarin::testing
