/*
 * Runs a private Xvfb server and works out how large its screen should be. start_private_display
 * writes a random cookie into an Xauthority file, forks the server with that file and learns the
 * display number through a pipe. Once the folder exists, a failure goes through
 * stop_private_display, which also ends a working display: it reaps the server first and lets go
 * of the folder last.
 */
#include "chromium_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <SDL.h>

namespace kelvarin::cef::chromium {
namespace {

// One Xauthority record: family, address, display number, name, data, each
// counted by a 16-bit big-endian length. The wild family with an empty
// address and number matches any display, so the file can be written before
// the server has picked its number.
void put_field(std::string& out, const std::string& value) {
  // High byte first: the 18 characters of "MIT-MAGIC-COOKIE-1" are preceded by 00 12. A value over
  // 65535 bytes would not fit the count.
  out.push_back(static_cast<char>(value.size() >> 8));
  out.push_back(static_cast<char>(value.size() & 0xff));
  out += value;
}

bool write_cookie(const std::string& path, std::string& out) {
  std::array<unsigned char, 16> cookie{};
  size_t got = 0;
  while (got < cookie.size()) {
    ssize_t n = ::getrandom(cookie.data() + got, cookie.size() - got, 0);
    if (n > 0)
      got += static_cast<size_t>(n);
    else if (errno != EINTR)
      return false;
  }
  std::string record;
  record.push_back('\xff');  // FamilyWild
  record.push_back('\xff');
  put_field(record, "");
  put_field(record, "");
  put_field(record, "MIT-MAGIC-COOKIE-1");
  // The caller gets the 16 raw bytes, not hex, so the string may contain zero bytes.
  out.assign(reinterpret_cast<const char*>(cookie.data()), cookie.size());
  put_field(record, out);
  // O_EXCL refuses a file or link that is already there, and mode 0600 applies from creation, so
  // other users cannot read the cookie at any moment.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as failure; the whole record is 44 bytes.
  bool ok = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  ::close(fd);
  return ok;
}

std::string xvfb_program() {
  const char* p = std::getenv("KELVARIN_XVFB");
  return p && *p ? p : "/usr/bin/Xvfb";
}

// The largest view (3840 x 2160) with Chromium's bars, and the columns.
constexpr ScreenSize kLargestScreen{4096, 2400};
// Added to a 3840 x 2160 monitor, these margins give exactly kLargestScreen.
constexpr int kBarsRoom = 240, kColumnsRoom = 256;

}  // namespace

ScreenSize private_screen_size(const std::vector<ScreenSize>& monitors) {
  if (monitors.empty()) return kLargestScreen;
  ScreenSize s;
  // Width and height are maximised separately, so the screen suits both a wide and a tall monitor:
  // 1920 x 1080 and 1080 x 1920 together need 2176 x 2160.
  for (const ScreenSize& m : monitors) {
    s.width = std::max(s.width, m.width + kColumnsRoom);
    s.height = std::max(s.height, m.height + kBarsRoom);
  }
  s.width = std::clamp(s.width, 640, kLargestScreen.width);
  s.height = std::clamp(s.height, 480, kLargestScreen.height);
  return s;
}

ScreenSize private_screen_size() {
  std::vector<ScreenSize> monitors;
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    // Negative on error, which skips the loop; the empty list then gives kLargestScreen, as it
    // does when SDL's video is not running.
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
      SDL_Rect r;
      if (SDL_GetDisplayBounds(i, &r) == 0 && r.w > 0 && r.h > 0) monitors.push_back({r.w, r.h});
    }
  }
  return private_screen_size(monitors);
}

std::optional<PrivateDisplay> start_private_display(int width, int height, std::string& why) {
  const std::string program = xvfb_program();
  if (::access(program.c_str(), X_OK) != 0) {
    why = program + " is not installed";
    return std::nullopt;
  }
  PrivateDisplay d;
  d.folder = PrivateFolder::make();
  if (!d.folder) {
    why = "no folder for the display's cookie";
    return std::nullopt;
  }
  d.auth_file = (d.folder->path() / "cookie").string();
  auto give_up = [&](std::string reason) -> std::optional<PrivateDisplay> {
    why = std::move(reason);
    stop_private_display(d);
    return std::nullopt;
  };
  if (!write_cookie(d.auth_file, d.cookie)) return give_up("the display's cookie could not be written");

  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return give_up("no pipe for the display number");
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Chromium draws in software here and never asks for GL: without GLX the
  // server loads no Mesa and LLVM (about 50 MB), whose set-up took most of
  // its start; nor does anyone see a cursor.
  std::vector<std::string> args = {program,      "-screen", "0",         screen,  "-nolisten", "tcp",        "-noreset",
                                   "-extension", "GLX",     "-nocursor", "-auth", d.auth_file, "-displayfd", "3"};
  // Built before the fork, so the child need not allocate memory for it. The pointers lead into
  // `args`, which must stay unchanged until the exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return give_up("Xvfb could not be started");
  }
  // The child gets its own process group, so a terminal's Ctrl-C does not reach it. The
  // parent-death signal follows the forking thread, not the process: that thread must live as long
  // as the display.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::dup2(ready[1], 3) < 0) ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      if (!std::getenv("KELVARIN_CHROMIUM_LOG")) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
    }
    ::close_range(4, ~0U, 0);
    // Blocked and ignored signals survive an exec, so both are reset. An X server that starts with
    // SIGUSR1 ignored would also send that signal to its parent when ready.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGUSR1}) ::signal(sig, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  // From here on give_up also ends and reaps the server.
  d.server = pid;
  // The server writes its display number once it accepts clients.
  std::string number;
  // One deadline for the whole answer: each round, also after EINTR, polls only for the time left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (number.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ready[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char chunk[16];
    ssize_t got = ::read(ready[0], chunk, sizeof chunk);
    // End of file means the server exited early; it is seen only because the parent has closed its
    // own copy of the write end.
    if (got <= 0) break;
    number.append(chunk, static_cast<size_t>(got));
  }
  ::close(ready[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
    return give_up("Xvfb did not start");
  d.name = ":" + number;
  return d;
}

void stop_private_display(PrivateDisplay& d) {
  // The pid is set to -1 once reaped, so a second call cannot signal a process that has since been
  // given the same number.
  if (d.server > 0) {
    ::kill(d.server, SIGTERM);
    int status = 0;
    bool reaped = false;
    // Up to 200 waits of 5 ms, about a second, before SIGKILL; that cannot be caught, so the
    // blocking wait can follow it.
    for (int i = 0; i < 200 && !reaped; ++i) {
      reaped = ::waitpid(d.server, &status, WNOHANG) == d.server;
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!reaped) {
      ::kill(d.server, SIGKILL);
      ::waitpid(d.server, &status, 0);
    }
    d.server = -1;
  }
  // Released only after the server is gone, as its cookie file lies in there.
  d.folder.reset();
}

}  // namespace kelvarin::cef::chromium
