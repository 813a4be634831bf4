// Downloads from nginx on loopback with our manager (1, 4 and 16
// connections) and with curl, aria2c, axel and curl followed by a flush of
// its file to the disk, side by side: throughput, CPU
// seconds and peak memory of each process, every file checked by SHA-256.
//
//   bench-downloads [--big-mib N] [--small-mib N] [--rate R] [--rounds N] [--warmup N] [--pause-ms N]
//                   [--dir D] [--peers 0|1]
//
// (a) a big file from an unlimited server, (b) a smaller one from a server
// limited to `--rate` MiB/s per connection. Every tool first runs `--warmup`
// times unmeasured (caches, nginx workers), then `--rounds` times, the tools
// taking turns in an order that rotates each round so none always runs
// right after the same neighbour; before every run the output is deleted,
// the disk synced and the machine left alone for `--pause-ms`, so one run's
// writeback never slows the next. The run with the median throughput is
// shown. `--peers 0` measures our manager alone.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvarin/base/hash.h"
#include "kelvarin/downloads/manager.h"

namespace fs = std::filesystem;
using namespace kelvarin;

namespace {

// Compares download tools by running each as a child process against a local nginx. The main
// function writes and hashes two pattern files, starts the server, then takes the tools through
// warm-up and measured rounds for each scenario; run_tool spawns one command, reaps it with its
// resource usage and checks the hash of its output. The in-house manager goes the same way,
// because this executable starts itself again with --fetch. Everything is kept in one temporary
// folder, and the benchmark exits with 0 only if every measured run delivered the right bytes.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Our manager in a process of its own, so it is measured like the others.
int fetch_main(const std::string& url, const fs::path& folder, std::uint64_t connections) {
  auto manager = downloads::load_downloads(folder, std::nullopt);
  downloads::DownloadRequest request;
  request.url = url;
  request.connections = connections;
  auto id = downloads::add_download(manager, request);
  if (!id) {
    std::cerr << id.error() << "\n";
    return 1;
  }
  // The download advances in the background while this loop polls, so up to about 5 ms of a
  // measured run can be the wait for the next look. Only Completed or Failed ends it.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const auto& s : downloads::download_snapshots(manager)) {
      if (s.state == downloads::JobState::Completed) return 0;
      if (s.state == downloads::JobState::Failed) {
        std::cerr << s.error.value_or("failed") << "\n";
        return 1;
      }
    }
  }
}

// Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
// back. The socket is closed so that nginx can bind the number.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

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

// Returns to the parent at once with the child's pid, which the caller has to reap. The child
// never returns from here: it becomes the command or ends with 127, which run_tool counts as a
// failed run.
pid_t spawn(const std::vector<std::string>& argv, bool quiet) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (quiet) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    std::vector<char*> args;
    // execvp wants non-const pointers but does not write through them. They point into argv's
    // strings, which stay alive until the exec, and the list must end with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // _exit rather than exit, so the child does not flush stdio buffers copied from the parent or
    // run its exit handlers.
    _exit(127);
  }
  return pid;
}

void write_pattern(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(kMiB / 8);
  // A fixed non-zero start makes the content the same on every run; from zero the shifts and xors
  // would yield zeros forever. The state carries on from block to block, so the blocks differ.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < size; done += kMiB) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    // The last block is cut to what remains: a size of 2.5 MiB is written as 1, 1 and 0.5 MiB.
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(std::min(kMiB, size - done)));
  }
}

std::string sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // This text can never equal a hex digest, so an absent output fails the comparison.
  if (!in) return "missing";
  base::Sha256 hash;
  std::vector<char> buffer(4 * kMiB);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The final read comes up short and ends the loop, yet its bytes still count, hence gcount: a
    // 10 MiB file is hashed as 4, 4 and 2 MiB.
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  auto digest = hash.finish();
  return base::to_hex(digest);
}

// Wall time and CPU time (user plus system) are in seconds. The ok flag first describes one run;
// in the row that is printed it stands for all measured rounds of the tool.
struct Result {
  std::string tool;
  double seconds = 0, cpu = 0, peak_mib = 0, mib_per_s = 0;
  bool ok = false;
};

Result run_tool(const std::string& tool, const std::vector<std::string>& argv, const fs::path& out_file,
                std::uint64_t size, const std::string& want_sha) {
  Result r;
  r.tool = tool;
  // The clock covers process start, download and exit. The usage from wait4 includes descendants
  // the child itself waited for, so the row run through sh also carries the CPU time of its curl
  // and sync.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = spawn(argv, true);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Linux reports ru_maxrss in KiB.
  r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // Uses the expected size, not the received one, so the figure means something only when ok is
  // true: 1024 MiB in 2 s gives 512.
  r.mib_per_s = static_cast<double>(size) / kMiB / r.seconds;
  // Hashing happens after the clock has stopped. The exit status is valid only for a normal exit,
  // so WIFEXITED is tested first.
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && sha256_file(out_file) == want_sha;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before option parsing and setup, so that the child does nothing but the download.
  if (argc == 5 && std::string(argv[1]) == "--fetch") return fetch_main(argv[2], argv[3], std::stoull(argv[4]));

  // Each line as it is done, also when the output goes to a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::uint64_t big_mib = 1024, small_mib = 100, rate_mib = 20, rounds = 3, warmup = 1, pause_ms = 2000;
  bool peers = true;
  fs::path base_dir = fs::temp_directory_path();
  // Options are read as key and value pairs; an unknown key is skipped with its value, and a last
  // key without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--big-mib") big_mib = std::stoull(argv[i + 1]);
    if (key == "--small-mib") small_mib = std::stoull(argv[i + 1]);
    if (key == "--rate") rate_mib = std::stoull(argv[i + 1]);
    if (key == "--dir") base_dir = argv[i + 1];
    // At least one round, because the median below indexes into the list of runs.
    if (key == "--rounds") rounds = std::max<std::uint64_t>(1, std::stoull(argv[i + 1]));
    if (key == "--peers") peers = std::stoull(argv[i + 1]) != 0;
    if (key == "--warmup") warmup = std::stoull(argv[i + 1]);
    if (key == "--pause-ms") pause_ms = std::stoull(argv[i + 1]);
  }
  std::string pattern = (base_dir / "kelvarin-bench-dl-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
  // this call.
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  const fs::path src = dir / "src", out = dir / "out";
  fs::create_directories(src);
  fs::create_directories(dir / "nginx");

  std::cout << "preparing " << big_mib << " MiB and " << small_mib << " MiB files in " << dir << "\n";
  write_pattern(src / "big.bin", big_mib * kMiB);
  write_pattern(src / "small.bin", small_mib * kMiB);
  const std::string big_sha = sha256_file(src / "big.bin"), small_sha = sha256_file(src / "small.bin");

  const std::uint16_t port = free_port();
  const std::string d = (dir / "nginx").string();
  {
    std::ofstream conf(dir / "nginx" / "nginx.conf");
    // With the daemon off, nginx stays the direct child, so the pid from spawn is the one to
    // signal and reap at the end. limit_rate applies to each connection, which is why the cap
    // column multiplies by the connection count.
    conf << "daemon off;\nmaster_process on;\nuser root;\nworker_processes 4;\npid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log warn;\nevents { worker_connections 1024; }\nhttp {\n"
         << "  access_log off;\n  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d
         << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n  scgi_temp_path "
         << d << "/scgi;\n"
         << "  default_type application/octet-stream;\n  sendfile on;\n  tcp_nopush on;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << src.string() << ";\n"
         << "    location /limited/ { alias " << src.string() << "/; limit_rate " << rate_mib << "m; }\n"
         << "  }\n}\n";
  }
  pid_t nginx = spawn({"nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, false);
  // Waits up to about 5 s (500 tries, 10 ms apart) for the server to listen, then goes on either
  // way.
  for (int i = 0; i < 500 && !port_accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string host = "http://127.0.0.1:" + std::to_string(port);
  struct Scenario {
    std::string title, path, name, sha;
    std::uint64_t size;
    bool limited;
  } scenarios[] = {
      {"(a) " + std::to_string(big_mib) + " MiB, unlimited", "/big.bin", "big.bin", big_sha, big_mib * kMiB, false},
      {"(b) " + std::to_string(small_mib) + " MiB, " + std::to_string(rate_mib) + " MiB/s per connection",
       "/limited/small.bin", "small.bin", small_sha, small_mib * kMiB, true},
  };
  bool all_ok = true;
  for (const auto& s : scenarios) {
    const std::string url = host + s.path;
    const fs::path file = out / s.name;
    struct Tool {
      std::string name;
      std::vector<std::string> argv;
      std::uint64_t connections;
    };
    // The order matters: our three rows must come first, as --peers 0 keeps just those, and the
    // ratios below pick curl, aria2c and curl + sync by the positions 3, 4 and 6.
    std::vector<Tool> tools = {
        {"kelvarin x1", {self, "--fetch", url, out.string(), "1"}, 1},
        {"kelvarin x4", {self, "--fetch", url, out.string(), "4"}, 4},
        {"kelvarin x16", {self, "--fetch", url, out.string(), "16"}, 16},
        {"curl", {"curl", "-sS", "-o", file.string(), url}, 1},
        {"aria2c -x16 -s16",
         {"aria2c", "-x16", "-s16", "-q", "--allow-overwrite=true", "-d", out.string(), "-o", s.name, url},
         16},
        {"axel -n 16", {"axel", "-n", "16", "-q", "-o", file.string(), url}, 16},
        // Our manager has the file on the disk before it calls it done;
        // curl leaves that to the kernel. This row pays for it too.
        {"curl + sync", {"sh", "-c", "curl -sS -o \"$1\" \"$2\" && sync -d \"$1\"", "sh", file.string(), url}, 1},
    };
    if (!peers) tools.resize(3);
    std::cout << "\n"
              << s.title << " (" << warmup << " warm-up, " << rounds << " rounds in rotated order, " << pause_ms
              << " ms pause before each run)\n";
    std::printf("  %-18s %10s %8s %9s %8s %s\n", "tool", "MiB/s", "CPU s", "peak MiB", "of cap", "sha256");
    auto one_run = [&](std::size_t i) {
      // An empty folder means no tool meets the file or leftovers of the previous run. All of this
      // preparation happens before run_tool starts its clock.
      fs::remove_all(out);
      fs::create_directories(out);
      ::sync();
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      return run_tool(tools[i].name, tools[i].argv, file, s.size, s.sha);
    };
    // Warm-up results are dropped, so a failure here does not affect the verdict.
    for (std::uint64_t w = 0; w < warmup; ++w)
      for (std::size_t i = 0; i < std::size(tools); ++i) one_run(i);
    std::vector<std::vector<Result>> runs(std::size(tools));
    for (std::uint64_t round = 0; round < rounds; ++round) {
      for (std::size_t k = 0; k < std::size(tools); ++k) {
        // Each round starts one tool later: with 7 tools, round 1 runs 1 to 6 and then 0. Results
        // are filed under the tool's own index, which keeps the table order fixed.
        const std::size_t i = (k + round) % std::size(tools);
        runs[i].push_back(one_run(i));
      }
    }
    std::vector<Result> results;
    for (std::size_t i = 0; i < std::size(tools); ++i) {
      const auto& t = tools[i];
      auto sorted = runs[i];
      // Taken over all rounds, because the median row alone would hide a bad file from another
      // round.
      bool every_ok = std::all_of(sorted.begin(), sorted.end(), [](const Result& r) { return r.ok; });
      std::sort(sorted.begin(), sorted.end(),
                [](const Result& a, const Result& b) { return a.mib_per_s < b.mib_per_s; });
      // CPU and memory come from this same run and are not medians of their own. With 3 rounds it
      // is index 1; with 4 it is index 2, the faster of the middle two.
      Result r = sorted[sorted.size() / 2];
      r.ok = every_ok;
      all_ok = all_ok && r.ok;
      std::string cap = "-";
      if (s.limited) {
        char text[16];
        // At 20 MiB/s per connection, 4 connections may reach 80, so a measured 60 prints as 75%.
        std::snprintf(text, sizeof text, "%.0f%%", 100.0 * r.mib_per_s / static_cast<double>(rate_mib * t.connections));
        cap = text;
      }
      std::printf("  %-18s %10.1f %8.2f %9.1f %8s %s\n", t.name.c_str(), r.mib_per_s, r.cpu, r.peak_mib, cap.c_str(),
                  r.ok ? "ok" : "MISMATCH");
      results.push_back(r);
    }
    // Without the peers there are just three results, and the fixed positions below would lie
    // outside the vector.
    if (!peers) continue;
    const Result& curl = results[3];
    const Result& aria = results[4];
    const Result& synced = results[6];
    for (int i = 0; i < 3; ++i) {
      // Above 1 means faster for throughput but more costly for CPU.
      std::printf(
          "  %-18s throughput x%.2f of curl, x%.2f of curl + sync, x%.2f of aria2c; "
          "CPU x%.2f of curl, x%.2f of aria2c\n",
          results[i].tool.c_str(), results[i].mib_per_s / curl.mib_per_s, results[i].mib_per_s / synced.mib_per_s,
          results[i].mib_per_s / aria.mib_per_s, results[i].cpu / curl.cpu, results[i].cpu / aria.cpu);
    }
  }
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
  // The error_code overload keeps a failed cleanup from throwing and replacing the benchmark's
  // verdict. By now nginx has been waited for, so it no longer writes into the folder.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return all_ok ? 0 : 1;
}
