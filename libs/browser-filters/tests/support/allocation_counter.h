#pragma once

namespace kelvarin::filters::testing {

// Heap allocations made by this process so far (all threads).
long allocations();

}  // namespace kelvarin::filters::testing
