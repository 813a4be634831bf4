// Huge-page advice for big vectors: the block is reserved untouched,
// advised, and only then filled.
#include "kelvarin/pdf/large_bytes.h"

#include <sys/mman.h>

#include <cstdint>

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

}  // namespace

void resize_large(std::vector<std::uint8_t>& bytes, std::size_t size) {
  if (size > bytes.capacity() && size >= kHugePage) {
    std::vector<std::uint8_t> grown;
    grown.reserve(size);
    advise_huge_pages(grown.data(), size);
    grown.assign(bytes.begin(), bytes.end());
    bytes = std::move(grown);
  }
  bytes.resize(size);
}

}  // namespace kelvarin::pdf
