// The second opinion on a folder: one clamscan start per file (the old
// folder scan) beside one start per batch (defender_scan_batch), on the
// same generated files and the same small database. Prints wall seconds
// per file for each and their ratio.
//
//   bench-shield-second-opinion [--files N] [--dir D]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelvarin/shield/defender.h"

namespace fs = std::filesystem;
using namespace kelvarin::shield;

int main(int argc, char** argv) {
  std::size_t count = 64;
  fs::path dir = fs::temp_directory_path() / "kelvarin-bench-second-opinion";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) count = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  fs::remove_all(dir);
  fs::create_directories(dir / "files");
  fs::create_directories(dir / "db");
  // Five body signatures, as in the slow report: loading them is cheap,
  // starting the scanner is not.
  {
    std::ofstream db(dir / "db" / "bench.ndb");
    for (int i = 0; i < 5; ++i) db << "Bench.Sig" << i << ":0:*:6b656c766172696e2d62656e63682d" << i << i << "\n";
  }
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < count; ++i) {
    files.push_back(dir / "files" / ("file" + std::to_string(i) + ".bin"));
    std::ofstream(files.back(), std::ios::binary) << std::string(4096 + i, static_cast<char>('a' + i % 26));
  }
  ScannerSetup setup = system_scanner_setup();
  setup.clamd_socket.clear();
  setup.database = dir / "db";
  if (!find_defender_scanner(setup)) {
    std::fprintf(stderr, "clamscan is not installed\n");
    return 1;
  }
  auto timed = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::size_t answered_each = 0, answered_batch = 0;
  const double each = timed([&] {
    for (const fs::path& f : files)
      answered_each += !std::holds_alternative<DefenderUnavailable>(defender_scan(f, setup));
  });
  const double batch = timed([&] {
    for (std::size_t first = 0; first < files.size(); first += kDefenderBatchFiles) {
      const std::size_t n = std::min(kDefenderBatchFiles, files.size() - first);
      for (const DefenderResult& r : defender_scan_batch(std::span(files.data() + first, n), setup))
        answered_batch += !std::holds_alternative<DefenderUnavailable>(r);
    }
  });
  std::printf("%zu files\n", files.size());
  std::printf("one clamscan per file : %8.3f s (%.1f ms a file, %zu answered)\n", each, 1000 * each / count,
              answered_each);
  std::printf("one clamscan per batch: %8.3f s (%.1f ms a file, %zu answered)\n", batch, 1000 * batch / count,
              answered_batch);
  std::printf("batch vs per file: %.1fx faster\n", each / batch);
  fs::remove_all(dir);
  return 0;
}
