#include "kelvarin/base/time.h"

#include <algorithm>
#include <chrono>

namespace kelvarin::base {

std::int64_t unix_seconds_now() {
  using namespace std::chrono;
  // A clock set before 1970 counts as the epoch: stored times are never negative.
  return std::max<std::int64_t>(0, duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

std::int64_t unix_millis_now() {
  using namespace std::chrono;
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::int64_t monotonic_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace kelvarin::base
