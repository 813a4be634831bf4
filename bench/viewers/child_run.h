#pragma once
// A measured pass in a process of its own, so wall time and peak memory
// (max RSS) of our side and of a peer's tool compare like with like.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kelvarin::bench {

struct Run {
  double seconds = 0;
  long max_rss_kib = 0;
  int status = 0;
};

// Runs `body` in a child process; wall time and the child's peak memory.
inline Run in_child(const std::function<int()>& body) {
  std::fflush(nullptr);  // or the child prints the parent's buffer again
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss, status};
}

// A peer's tool, quiet, by argument vector.
inline Run command(const std::vector<std::string>& argv) {
  return in_child([&] {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execvp(args[0], args.data());
    return 127;
  });
}

inline void row(const char* what, const char* who, const Run& r) {
  std::printf("  %-34s %-12s %8.3f s  %8.1f MiB peak%s\n", what, who, r.seconds, r.max_rss_kib / 1024.0,
              r.status == 0 ? "" : "  (failed)");
}

inline Run best_of(int rounds, const std::function<Run()>& run) {
  Run best{1e9, 0, 0};
  for (int i = 0; i < rounds; ++i) {
    Run r = run();
    if (r.seconds < best.seconds) best = r;
  }
  return best;
}

}  // namespace kelvarin::bench
