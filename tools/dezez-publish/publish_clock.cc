/*
 * Reads the system clock, giving 0 for a failed read or a time before 1970.
 */
#include "publish_clock.h"

#include <ctime>

namespace publish {

std::uint64_t SystemClock::NowSeconds() const {
  const std::time_t now = std::time(nullptr);
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

}  // namespace publish
