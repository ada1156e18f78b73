// The tick counter, in a file of its own so that tests can link a clock of
// their own in its place.
#include <time.h>

#include <cstdint>

#include "platform/system.h"

namespace platform {

std::uint32_t TickCount() {
  // A monotonic clock, so that a change of the wall clock during the wait
  // neither shortens nor stretches it; callers rely on the wrap at 2^32.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace platform
