// A small program the platform tests start as a real child process.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "kelvarin/os/file_lock.h"

namespace {

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// The first argument picks the command. 64 means an unknown command or, where the count is
// checked, a wrong number of arguments.
int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::string command = argv[1];
  if (command == "args") {
    // The brackets make empty arguments and outer spaces visible.
    for (int i = 2; i < argc; ++i) std::printf("<%s>\n", argv[i]);
    return 0;
  }
  if (command == "exit" && argc == 3) return std::atoi(argv[2]);
  if (command == "signal" && argc == 3) {
    ::raise(std::atoi(argv[2]));
    // Reached when the signal did not end the process.
    return 70;
  }
  if (command == "sleep" && argc == 3) {
    sleep_ms(std::atol(argv[2]));
    return 0;
  }
  if (command == "env" && argc == 3) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s\n", value ? value : "(unset)");
    return 0;
  }
  if (command == "pwd") {
    char buffer[4096];
    if (!getcwd(buffer, sizeof(buffer))) return 71;
    std::printf("%s\n", buffer);
    return 0;
  }
  if (command == "both") {
    std::fputs("to-stdout\n", stdout);
    // A piped stdout is fully buffered; without the flush this text would come after the stderr
    // text when both go to one pipe.
    std::fflush(stdout);
    std::fputs("to-stderr\n", stderr);
    return 0;
  }
  if (command == "lock" && argc == 3) {
    auto lock = kelvarin::os::FileLock::acquire(argv[2]);
    if (lock) return 0;
    // Tells a held lock (3) from a file that could not be opened or locked (4).
    return lock.error().kind == kelvarin::os::LockError::AlreadyLocked ? 3 : 4;
  }
  if (command == "hold-lock" && argc == 4) {
    auto lock = kelvarin::os::FileLock::acquire(argv[2]);
    if (!lock) return 3;
    std::ofstream(argv[3]) << getpid();
    // pause() returns after a handled signal, so the loop keeps the lock until the process is
    // killed.
    for (;;) pause();
  }
  if (command == "touch" && argc == 3) {
    std::ofstream(argv[2]) << "x";
    return 0;
  }
  if (command == "fork-sleep" && (argc == 4 || argc == 5)) {
    // A grandchild that keeps our stdout open; "exit" leaves it running,
    // "stay" sleeps as long as it does. Its pid goes to stdout and to the
    // optional file.
    pid_t child = fork();
    if (child == 0) {
      sleep_ms(std::atol(argv[3]));
      // _exit() skips the exit handlers and the stdio buffers copied from the parent.
      _exit(0);
    }
    if (argc == 5) std::ofstream(argv[4]) << child;
    std::printf("%d\n", static_cast<int>(child));
    // Sent before the sleep, so a reader has the pid even if this process is killed while it
    // waits.
    std::fflush(stdout);
    if (std::strcmp(argv[2], "stay") == 0) sleep_ms(std::atol(argv[3]));
    return 0;
  }
  if (command == "fds") {
    // Descriptors above stderr that came with us.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 72;
    // Listing the folder opens a descriptor of its own, which did not come from the parent.
    int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd > 2 && fd != own) std::printf("%d\n", fd);
    }
    closedir(dir);
    return 0;
  }
  return 64;
}
