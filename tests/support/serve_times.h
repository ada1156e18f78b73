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

/// The time the calling thread has spent runnable but waiting for a processor
/// (Linux's schedstat): what a loaded machine, not the code, costs it.
inline std::chrono::nanoseconds RunQueueWait() {
  std::ifstream in("/proc/thread-self/schedstat");
  std::uint64_t onCpu = 0, waiting = 0;
  in >> onCpu >> waiting;
  return std::chrono::nanoseconds(waiting);
}

class ServeTimes : public platform::WhileWaiting {
 public:
  using Clock = std::chrono::steady_clock;
  /// A moment, with the thread's run-queue wait until then.
  struct Mark {
    Clock::time_point at;
    std::chrono::nanoseconds queued;
  };
  static Mark Now() { return {Clock::now(), RunQueueWait()}; }

  void Serve() override { marks.push_back(Now()); }

  /// The longest stretch from `from` to `to` without a call of Serve (between
  /// `from` and the first call, between two calls, from the last to `to`),
  /// less the time the thread waited for a processor in it: the stretch the
  /// code itself let pass.
  std::chrono::milliseconds LongestGap(const Mark& from, const Mark& to) const {
    Clock::duration longest{};
    Mark previous = from;
    auto stretch = [&](const Mark& next) {
      longest = std::max(longest, (next.at - previous.at) - (next.queued - previous.queued));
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
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(to.queued - from.queued).count()) +
           " ms waiting for a processor";
  }

  std::vector<Mark> marks;
};

}  // namespace testsupport
