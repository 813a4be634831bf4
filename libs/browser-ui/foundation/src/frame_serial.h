#pragma once
// A number that changes with every toolkit frame of this thread, in any
// context: per-frame records (occurrence counters, the Tab order) restart
// when it changes. A context's address and frame count cannot serve: a new
// context may sit where a destroyed one was, counting frames from 1 again.

#include <cstdint>

namespace kelvarin::ui::detail {

// UI thread only; the current context must exist.
std::uint64_t frame_serial();
// Changes only when a context starts counting or is destroyed.
std::uint64_t context_generation();

}  // namespace kelvarin::ui::detail
