// Counts heap allocations of the test process, so that a test can show a
// path allocates nothing. Counting only; memory comes from malloc as usual.
#include <atomic>
#include <cstdlib>
#include <new>

#include "support/allocation_counter.h"

#if defined(__SANITIZE_ADDRESS__)

// The sanitizer keeps its own books of new and delete; leave them alone.
namespace kelvarin::filters::testing {
long allocations() { return -1; }
}  // namespace kelvarin::filters::testing

#else

namespace {
std::atomic<long> g_allocations{0};
}

namespace kelvarin::filters::testing {
long allocations() { return g_allocations.load(); }
}  // namespace kelvarin::filters::testing

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif
