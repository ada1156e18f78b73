// A WhileWaiting that notes when it was served, for tests of how often a long
// stretch of work serves its caller.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/while_waiting.h"

namespace testsupport {

/// The time the calling thread has spent on a processor, and runnable but
/// waiting for one (Linux's schedstat): the second is what a loaded machine,
/// not the code, costs it.
struct ThreadTimes {
  std::chrono::nanoseconds onProcessor;
  std::chrono::nanoseconds queued;
};
inline ThreadTimes CurrentThreadTimes() {
  std::ifstream in("/proc/thread-self/schedstat");
  std::uint64_t onCpu = 0, waiting = 0;
  in >> onCpu >> waiting;
  return {std::chrono::nanoseconds(onCpu), std::chrono::nanoseconds(waiting)};
}

class ServeTimes : public platform::WhileWaiting {
 public:
  using Clock = std::chrono::steady_clock;
  /// A moment, with the thread's times until then.
  struct Mark {
    Clock::time_point at;
    ThreadTimes thread;
  };
  static Mark Now() { return {Clock::now(), CurrentThreadTimes()}; }

  /// What a stretch counts: the clock less the thread's waits for a
  /// processor (a wait that sleeps counts), or only the thread's time on a
  /// processor (for work that never sleeps, where a loaded disk would
  /// otherwise count too).
  enum class Measure { kClockLessQueued, kOnProcessor };

  void Serve() override { marks.push_back(Now()); }

  /// The longest stretch from `from` to `to` without a call of Serve (between
  /// `from` and the first call, between two calls, from the last to `to`),
  /// as MEASURE counts it: the stretch the code itself let pass.
  std::chrono::milliseconds LongestGap(const Mark& from, const Mark& to,
                                       Measure measure = Measure::kClockLessQueued) const {
    Clock::duration longest{};
    Mark previous = from;
    auto stretch = [&](const Mark& next) {
      const Clock::duration length =
          measure == Measure::kOnProcessor
              ? Clock::duration(next.thread.onProcessor - previous.thread.onProcessor)
              : (next.at - previous.at) - (next.thread.queued - previous.thread.queued);
      longest = std::max(longest, length);
      previous = next;
    };
    for (const Mark& m : marks) stretch(m);
    stretch(to);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
  }

  /// What the test reports on failure.
  std::string Summary(const Mark& from, const Mark& to) const {
    return std::to_string(marks.size()) + " calls of Serve in " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(to.at - from.at).count()) +
           " ms, of which " +
           std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(to.thread.queued - from.thread.queued).count()) +
           " ms waiting for a processor and " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(to.thread.onProcessor -
                                                                                from.thread.onProcessor)
                              .count()) +
           " ms on one";
  }

  std::vector<Mark> marks;
};

}  // namespace testsupport
