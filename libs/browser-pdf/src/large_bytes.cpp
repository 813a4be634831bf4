// Huge-page advice for big vectors: the block is reserved untouched,
// advised, and only then filled, its back half faulted in by a second
// thread while this one fills the front.
#include "kelvarin/pdf/large_bytes.h"

#include <sys/mman.h>

#include <cstdint>
#include <system_error>
#include <thread>

namespace kelvarin::pdf {
namespace {

constexpr std::uintptr_t kHugePage = 2u << 20;

// Only the whole 2 MiB steps inside the block: advice on a range the block
// merely shares with its neighbours would reach them too.
void advise_huge_pages(void* data, std::size_t size) {
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Blocks this large are faulted in on several threads: the kernel zeroes
// each huge page as it is first touched, and here it does so at well under
// a gigabyte a second (a 300 dpi picture's first fill was a sixth of a
// 20-page pass). Faulting in writes no byte the vector sees; its zeros are
// still written by its own fill.
constexpr std::size_t kTouchedApart = 4u << 20;
constexpr int kTouchers = 3;  // beside the filling thread, each a quarter

void fault_in(unsigned char* data, std::size_t size) {
  auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(std::uintptr_t{4095});
  madvise(reinterpret_cast<void*>(begin), reinterpret_cast<std::uintptr_t>(data) + size - begin, MADV_POPULATE_WRITE);
}

}  // namespace

void resize_large(std::vector<std::uint8_t>& bytes, std::size_t size) {
  if (size > bytes.capacity() && size >= kHugePage) {
    std::vector<std::uint8_t> grown;
    grown.reserve(size);
    advise_huge_pages(grown.data(), size);
    grown.assign(bytes.begin(), bytes.end());
    bytes = std::move(grown);
    if (size >= kTouchedApart) {
      // The fill below faults in the first quarter; a thread that cannot
      // start leaves its quarter to the fill.
      const std::size_t part = size / (kTouchers + 1);
      std::thread touchers[kTouchers];
      for (int i = 0; i < kTouchers; ++i) {
        unsigned char* start = bytes.data() + part * (i + 1);
        const std::size_t length = i + 1 == kTouchers ? size - part * kTouchers : part;
        try {
          touchers[i] = std::thread([start, length] { fault_in(start, length); });
        } catch (const std::system_error&) {}
      }
      bytes.resize(size);
      for (auto& toucher : touchers)
        if (toucher.joinable()) toucher.join();
      return;
    }
  }
  bytes.resize(size);
}

}  // namespace kelvarin::pdf
