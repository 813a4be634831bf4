// The clock every timer of the application core reads: the steady clock,
// so a change of the wall clock never fires or holds back a timer.
#pragma once

#include <chrono>

namespace kelvarin::app {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

}  // namespace kelvarin::app
