#pragma once
// Memory freed goes back to the system. glibc keeps what a thread frees in
// that thread's arena for its next allocation, so what the start used and
// let go (the faces' bake on a worker, Chromium's first replies, the first
// pictures) stays in the process long after. A trim between frames, once
// the start has settled and then now and then, hands those pages back. It
// takes some milliseconds, so it waits until the window has had no input
// for a while (nobody typing, scrolling or pointing). UI thread.

#include <chrono>

namespace kelvarin::ui {

class FreeMemoryReturn {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FreeMemoryReturn(Clock::time_point opened) : next_(opened + kAfterStart), last_input_(opened) {}
  // After each frame; true when it returned free memory.
  bool after_frame(Clock::time_point now, bool had_input);

 private:
  static constexpr std::chrono::seconds kAfterStart{10}, kEvery{15}, kQuiet{2};
  Clock::time_point next_, last_input_;
};

}  // namespace kelvarin::ui
