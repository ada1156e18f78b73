// Waits for another thread while the caller is served by the clock: for a
// condition another thread makes true (a hash that catches up), and for a
// blocking call made on a thread of its own, a call that has no time-out of
// its own to slice (a name lookup, the wait for a file lock).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/while_waiting.h"

namespace platform {

/// Waits on changed, with lock held, until ready() (called with lock held),
/// ticking serve between the waits; ready is tested after every wake-up, so
/// a spurious one costs nothing. With a deadline, returns false when it
/// passes first. Without a WhileWaiting and a deadline it simply waits. An
/// exception from serve passes through, with lock held again.
template <typename Ready>
bool WaitServed(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, ServeByTime& serve, Ready ready,
                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  using Clock = std::chrono::steady_clock;
  while (!ready()) {
    std::optional<std::chrono::milliseconds> slice;
    if (serve.Serves()) slice = std::chrono::milliseconds(std::max(1, serve.MsUntilDue()));
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      slice = slice ? std::min(*slice, left) : left;
    }
    if (!slice) {
      changed.wait(lock);
      continue;
    }
    changed.wait_for(lock, *slice);
    if (ready()) break;
    lock.unlock();
    struct Relock {
      std::unique_lock<std::mutex>& lock;
      ~Relock() { lock.lock(); }
    } relock{lock};
    serve.Tick();
  }
  return true;
}

/// Runs work() on a thread of its own and waits for its result, ticking
/// serve meanwhile. With a patience, gives up after that long and returns
/// nothing; the call then goes on on its thread, and its result is destroyed
/// there when it comes (a result that owns what it got, a descriptor or a
/// list, gives it back so). A call that never returns keeps only its thread,
/// which ends with the process. work must touch nothing but what it captured
/// by value. An exception from serve passes through, the call left running
/// as for a patience run out. Throws std::system_error when no thread can be
/// started.
template <typename Work>
auto CallBeside(Work work, ServeByTime& serve, std::optional<std::chrono::milliseconds> patience = std::nullopt)
    -> std::optional<decltype(work())> {
  using Result = decltype(work());
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
  };
  const auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)]() mutable {
    Result result = work();
    const std::lock_guard<std::mutex> hold(shared->mutex);
    shared->result.emplace(std::move(result));
    shared->done.notify_one();
  }).detach();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (patience) deadline = std::chrono::steady_clock::now() + *patience;
  std::unique_lock<std::mutex> hold(shared->mutex);
  if (!WaitServed(hold, shared->done, serve, [&] { return shared->result.has_value(); }, deadline)) return std::nullopt;
  std::optional<Result> result = std::move(shared->result);
  shared->result.reset();
  return result;
}

}  // namespace platform
