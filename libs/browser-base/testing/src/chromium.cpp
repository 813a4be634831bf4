// What the tests that run our Chromium share (kelvarin/testing/chromium.h).
#include "kelvarin/testing/chromium.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelvarin::testing {

// The environment variable is set only when the program is there and executable; on false the
// environment stays as it was.
bool choose_chromium_backend() {
  if (::access("/usr/bin/chromium", X_OK) != 0) return false;
  ::setenv("KELVARIN_CEF_BACKEND", "chromium", 1);
  return true;
}

// Looks through /proc for a direct child of this process named exactly "chromium"; grandchildren
// do not count. Gives -1 when there is none.
pid_t our_chromium() {
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name may itself hold spaces or parentheses, so it runs from the first '(' to the last
    // ')'. From "42 (chromium) S 7 ..." the rest is "S 7 ...", which gives state S and parent 7.
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == "chromium")
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return -1;
}

// Probes by making a real connection and closing it at once, so the listener sees one short-lived
// client.
bool loopback_listens(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace kelvarin::testing
