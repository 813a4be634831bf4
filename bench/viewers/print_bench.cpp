// A 20-page print job at 300 dpi to a CUPS queue of our own, beside its
// peers: pdftoppm rendering the same 20 pages at 300 dpi, and lp sending the
// same PDF to the same queue. Prints the ratios at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "kelvarin/print/cups_backend.h"
#include "kelvarin/print/print_job.h"
#include "support/cups_peer.h"
#include "support/job_spy.h"
#include "support/test_pages.h"

namespace {

using namespace kelvarin::print;

testing::CupsPeer* peer = nullptr;
std::filesystem::path sample_pdf;  // the job's own output, the peers' input
std::map<std::string, double> seconds;

void record(benchmark::State& state, const char* name, double total) {
  seconds[name] = total / static_cast<double>(state.iterations());
}

int print_once(PrintBackend& backend) {
  PrintSettings s;
  s.printer = "bench";
  std::vector<std::pair<float, float>> pages(20, {595.28f, 841.89f});
  testing::JobIdSpy spy(backend);
  auto r = print_pdf(spy, testing::opener_for(pages), std::make_shared<std::vector<std::uint8_t>>(), "bench", s,
                     PrintJob{});
  return r ? spy.last_job : 0;
}

void BM_KelvarinPrintJob(benchmark::State& state) {
  auto backend = make_cups_backend();
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int id = print_once(*backend);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (id == 0) {
      state.SkipWithError("the job failed");
      return;
    }
    sample_pdf = peer->kept_document(id);
  }
  record(state, "job", total);
}

void BM_Pdftoppm300(benchmark::State& state) {
  std::string cmd = fmt::format("pdftoppm -r 300 {} {}/ppm", sample_pdf.string(), peer->folder().string());
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("pdftoppm failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  record(state, "pdftoppm", total);
}

void BM_LpSamePdf(benchmark::State& state) {
  std::string cmd = fmt::format("CUPS_SERVER={} lp -d bench -t bench {} >/dev/null", peer->server(), sample_pdf.string());
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("lp failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  record(state, "lp", total);
}

BENCHMARK(BM_KelvarinPrintJob)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pdftoppm300)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LpSamePdf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  testing::CupsPeer cups;
  if (!cups.running() || !cups.add_queue("bench")) {
    std::fprintf(stderr, "no scheduler: %s\n", cups.why_not().c_str());
    return 1;
  }
  peer = &cups;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (seconds.count("job") && seconds.count("pdftoppm") && seconds.count("lp")) {
    std::printf("20 pages at 300 dpi: our job %.3f s, pdftoppm -r 300 %.3f s: ratio %.2f\n", seconds["job"],
                seconds["pdftoppm"], seconds["job"] / seconds["pdftoppm"]);
    std::printf("to the queue: our job %.3f s, lp of the same PDF %.3f s: ratio %.2f\n", seconds["job"], seconds["lp"],
                seconds["job"] / seconds["lp"]);
    std::printf("the job's PDF: %.1f MB\n", std::filesystem::file_size(sample_pdf) / 1e6);
  }
  return 0;
}
