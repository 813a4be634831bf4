// When the window hands free memory back to the system (see the header).
#include "free_memory_return.h"

#include <malloc.h>

namespace kelvarin::ui {

bool FreeMemoryReturn::after_frame(Clock::time_point now, bool had_input) {
  if (had_input) last_input_ = now;
  if (now < next_ || now - last_input_ < kQuiet) return false;
  ::malloc_trim(0);
  next_ = now + kEvery;
  return true;
}

}  // namespace kelvarin::ui
