// The one clock of the program: monotonic milliseconds.
#include <time.h>

#include <cstdint>

#include "platform/os.h"

namespace platform {

std::uint64_t MonotonicMs() {
  // A monotonic clock, so that a change of the wall clock during a wait
  // neither shortens nor stretches it.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace platform
