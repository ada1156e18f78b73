// Where a publish takes the time it signs with: handed in, so that the tool
// reads the system's clock and a test build hands in one it sets.
#pragma once

#include <cstdint>

namespace publish {

class Clock {
 public:
  virtual ~Clock() = default;
  /// Seconds since 1970, UTC, as this clock has them.
  virtual std::uint64_t NowSeconds() const = 0;
};

/// The system's clock.
class SystemClock : public Clock {
 public:
  std::uint64_t NowSeconds() const override;
};

}  // namespace publish
