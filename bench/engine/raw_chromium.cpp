/*
 * Drives a Chromium child process over two pipes with DevTools messages, each a JSON text ended by
 * a NUL byte. start() forks the browser and keeps one end of each pipe; send() writes a command
 * under a fresh id. Reading happens inside call() and next_event(): both go through read_some(),
 * which sorts what arrives into replies and events, so waiting for one kind does not lose the
 * other. The queues have no lock, so one object belongs to one thread. The destructor ends the
 * browser and then removes its profile folder.
 */
#include "raw_chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace engine_bench {

using Clock = std::chrono::steady_clock;

// True means that the fork worked. If the exec fails, the child exits with 127 and this shows
// later, as calls that bring no reply.
bool RawChromium::start(const std::string& exe, const std::vector<std::string>& extra,
                        const std::vector<std::string>& environment) {
  char tmpl[] = "/tmp/kelvarin-engine-raw-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  dir_ = tmpl;
  std::vector<std::string> args = {exe,
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + dir_,
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-gpu",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--hide-scrollbars",
                                   "--mute-audio"};
  if (environment.empty()) args.push_back("--headless");
  // Chromium refuses to run as root with its sandbox on.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("about:blank");
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) return false;
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // Both ends are first copied to 10 or above, since the pipes may already occupy 3 or 4. If
    // up[1] were 3, putting the read end on 3 directly would close it before it could be copied to
    // 4.
    int in = ::fcntl(down[0], F_DUPFD, 10), out = ::fcntl(up[1], F_DUPFD, 10);
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
    // After this the child holds 0 to 4 and nothing else. Closing its copies of the parent's ends
    // matters: otherwise it would not see the end of its input when the parent closes `to_`.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close_range(5, ~0U, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) ::putenv(const_cast<char*>(e.c_str()));
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(down[0]);
  ::close(up[1]);
  to_ = down[1];
  from_ = up[0];
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

// Asks the browser to close, polls for up to 3 s, then kills it. It must be reaped before the
// folder is removed, as a live browser could still write there.
RawChromium::~RawChromium() {
  if (pid_ > 0) {
    send("Browser.close");
    auto end = Clock::now() + std::chrono::seconds(3);
    int status = 0;
    bool reaped = false;
    while (Clock::now() < end && !reaped) {
      reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (to_ >= 0) ::close(to_);
  if (from_ >= 0) ::close(from_);
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// A NUL can end the message because JSON escapes control characters inside strings. A write may
// take just part of the text, hence the loop. The id is returned even when writing fails; the
// caller then finds no reply.
int64_t RawChromium::send(const std::string& method, Json params, const std::string& session) {
  int64_t id = next_id_++;
  Json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  std::string text = msg.dump();
  text.push_back('\0');
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(to_, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  return id;
}

// One poll and one read. True means that bytes came, not that a whole message did, so callers
// check their queue again.
bool RawChromium::read_some(std::chrono::milliseconds limit) {
  pollfd p{from_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char chunk[1 << 16];
  ssize_t got = ::read(from_, chunk, sizeof chunk);
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(got));
  size_t start = 0;
  // An unfinished tail stays for the next read: from "A\0B\0C" A and B are handled, `start` ends
  // at 4 and "C" is kept.
  for (size_t end; (end = buffer_.find('\0', start)) != std::string::npos; start = end + 1) {
    Json msg = Json::parse(std::string_view(buffer_).substr(start, end - start), nullptr, false);
    if (msg.is_discarded()) continue;
    (msg.contains("id") ? replies_ : events_).push_back(std::move(msg));
  }
  buffer_.erase(0, start);
  return true;
}

Json RawChromium::call(const std::string& method, Json params, const std::string& session,
                       std::chrono::milliseconds limit) {
  int64_t id = send(method, std::move(params), session);
  auto end = Clock::now() + limit;
  for (;;) {
    // Looks before checking the time, so a reply already queued is found. Replies with other ids
    // stay where they are.
    for (auto it = replies_.begin(); it != replies_.end(); ++it)
      if ((*it)["id"] == id) {
        Json reply = std::move(*it);
        replies_.erase(it);
        return reply;
      }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return Json();
    read_some(left);
  }
}

std::optional<Json> RawChromium::next_event(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (events_.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0 || !read_some(left)) {
      // `left` is cut to whole milliseconds and can be 0 shortly before the end; the loop then
      // goes round until the clock has passed it. A limit of zero returns only what is already
      // queued.
      if (Clock::now() >= end) return std::nullopt;
    }
  }
  Json e = std::move(events_.front());
  events_.pop_front();
  return e;
}

}  // namespace engine_bench
