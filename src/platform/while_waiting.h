// What a long stretch of work (a download, a package check, a wait for the
// start lock) does with its time: it hands it, in short turns, to whoever
// runs it, so that a window system keeps its windows painted and answers a
// quit request meanwhile.
#pragma once

#include <chrono>

namespace platform {

/// Handed to a long stretch of work by whoever runs it (the launcher: the
/// window system's upkeep). Serve must return promptly; an exception it
/// throws ends the work (each user says how).
class WhileWaiting {
 public:
  virtual ~WhileWaiting() = default;
  virtual void Serve() = 0;
};

/// The longest a served stretch goes without a call of Serve, by the clock,
/// whether it is waiting or busy.
inline constexpr int kServeIntervalMs = 50;

/// Calls Serve by the clock: Tick serves when a turn is due. The first tick
/// serves (a stretch does not know how long ago the one before it served);
/// after that a turn falls due well inside kServeIntervalMs after the last
/// one, so that the work done between two ticks (a receive and a write, a
/// block hashed) still fits. Without a WhileWaiting nothing is ever due.
class ServeByTime {
 public:
  /// A turn falls due this long after the last one.
  static constexpr std::chrono::milliseconds kTurn{kServeIntervalMs / 2};

  explicit ServeByTime(WhileWaiting* waiting) : waiting_(waiting) {}

  bool Serves() const { return waiting_ != nullptr; }
  /// Serves when a turn is due.
  void Tick() {
    if (waiting_ != nullptr && (!served_ || Clock::now() - last_ >= kTurn)) ServeNow();
  }
  /// Serves at once.
  void ServeNow() {
    if (waiting_ == nullptr) return;
    waiting_->Serve();
    served_ = true;
    last_ = Clock::now();
  }
  /// How long a wait may last before the next turn is due, in whole
  /// milliseconds (0 when it is due now); -1 (no limit) without a WhileWaiting.
  int MsUntilDue() const {
    if (waiting_ == nullptr) return -1;
    if (!served_) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(last_ + kTurn - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  }

 private:
  using Clock = std::chrono::steady_clock;
  WhileWaiting* waiting_;
  bool served_ = false;
  Clock::time_point last_{};
};

}  // namespace platform
