// A backend for tests: records what the toolkit asks of the window system,
// with a settable screen, a clock that moves only when events are pumped,
// and message boxes dismissed by the test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/backend.h"

namespace testsupport::recording {

using toolkit::NativeWindow;
using toolkit::PngData;
using toolkit::Rect;
using toolkit::TForm;

class RecordingBackend : public toolkit::Backend {
 public:
  RecordingBackend();
  /// The backend made last (the one the test handed the application).
  static RecordingBackend& Current();

  // Settings a test makes before Application.Initialize.
  static inline Rect screen{0, 0, 1440, 900};
  /// Milliseconds that pass in each pump, on top of any wait.
  static inline std::uint64_t pumpCostMs = 0;
  /// The resolution the screen reports.
  static inline int pixelsPerInch = 96;
  /// Called with the text of each message box; the box is dismissed when it
  /// returns.
  static inline std::function<void(const std::string&)> onMessage;
  /// Called at the start of each pump with its time-out, before any event
  /// is handled: a look at the program between its steps.
  static inline std::function<void(int)> onPump;
  /// When not negative, every event line is also written to this descriptor
  /// at once (for scenarios run in a child process that ends itself).
  static inline int logFd = -1;

  void Initialize(const std::vector<PngData>& iconImages) override;
  Rect MainScreen() override { return screen; }
  int ScreenPixelsPerInch() override { return pixelsPerInch; }
  std::unique_ptr<NativeWindow> CreateWindow(TForm& form) override;
  void Pump(int timeoutMs) override;
  void ServeWindowSystem() override { ++serves; }
  std::uint64_t NowMs() override { return nowMs_; }
  /// Records "message TEXT" for a box without a title, "message [TITLE]
  /// TEXT" for one with a title.
  void ShowMessageBox(const std::string& caption, const std::string& text) override;

  void Record(const std::string& line);
  const std::vector<std::string>& Log() const { return log_; }
  int pumps = 0;
  /// Calls of ServeWindowSystem (they are not events: nothing is recorded).
  int serves = 0;

 private:
  std::vector<std::string> log_;
  std::uint64_t nowMs_ = 1000;
};

/// A line of the test's own in the current backend's record, among the
/// toolkit's, so that its order against them is seen.
inline void Record(const std::string& line) { RecordingBackend::Current().Record(line); }

}  // namespace testsupport::recording
