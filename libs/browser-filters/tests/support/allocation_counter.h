#pragma once

namespace kelvarin::filters::testing {

// Heap allocations made by this process so far (all threads), or -1 when
// they cannot be counted (sanitizer builds).
long allocations();

}  // namespace kelvarin::filters::testing
