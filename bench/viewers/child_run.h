#pragma once
// A measured pass in a process of its own, so wall time, CPU time and peak
// memory (max RSS) of our side and of a peer's tool compare like with like.
// On a loaded machine the wall time is mostly waiting for a core; the CPU
// time (user and system) is the work itself.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
  double cpu_seconds = 0;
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
  auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss, status,
          seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)};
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
  std::printf("  %-34s %-12s %8.3f s  %6.3f s CPU  %8.1f MiB peak%s\n", what, who, r.seconds, r.cpu_seconds,
              r.max_rss_kib / 1024.0, r.status == 0 ? "" : "  (failed)");
}

// best_of for several tools at once, each round running every tool in
// turn: on a shared machine the load moves within a minute, and tools
// whose rounds ran one after the other would be timed in different minutes.
inline std::vector<Run> best_in_turn(int rounds, const std::vector<std::function<Run()>>& tools) {
  std::vector<Run> best(tools.size(), Run{1e9, 0, 0, 1e9});
  std::vector<double> least_cpu(tools.size(), 1e9);
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t t = 0; t < tools.size(); ++t) {
      Run r = tools[t]();
      least_cpu[t] = std::min(least_cpu[t], r.cpu_seconds);
      if (r.seconds < best[t].seconds) best[t] = r;
    }
  }
  for (std::size_t t = 0; t < tools.size(); ++t) best[t].cpu_seconds = least_cpu[t];
  return best;
}

// The round of least wall time, and beside it the least CPU time of any
// round (the two need not be the same round).
inline Run best_of(int rounds, const std::function<Run()>& run) { return best_in_turn(rounds, {run}).front(); }

}  // namespace kelvarin::bench
