// A blocking call made on a thread of its own while the caller is served by
// the clock: for the calls that have no time-out of their own to slice (a
// name lookup, the wait for a file lock).
#pragma once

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
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::unique_lock<std::mutex> hold(shared->mutex);
  while (!shared->result) {
    auto slice = std::chrono::milliseconds(serve.Serves() ? serve.MsUntilDue() : 1000);
    if (patience) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(start + *patience - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      slice = std::min(slice, left);
    }
    shared->done.wait_for(hold, slice);
    if (shared->result) break;
    hold.unlock();
    serve.Tick();
    hold.lock();
  }
  std::optional<Result> result = std::move(shared->result);
  shared->result.reset();
  return result;
}

}  // namespace platform
