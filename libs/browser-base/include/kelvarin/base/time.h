#pragma once

#include <cstdint>

namespace kelvarin::base {

// Wall-clock time as whole Unix seconds: the unit of every stored time.
// Both wall-clock readings are 0 for a clock set before 1970.
std::int64_t unix_seconds_now();
// Wall-clock time in milliseconds since the Unix epoch.
std::int64_t unix_millis_now();
// A monotonic clock in milliseconds for durations and time-outs.
std::int64_t monotonic_millis();

}  // namespace kelvarin::base
