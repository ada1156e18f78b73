/*
 * A toolkit backend that turns each window-system request into a log line, in call order, so that
 * tests can compare the sequence. Each RecordingWindow logs its form's creation, bounds, showing,
 * hiding and painting through the backend that made it. The backend's clock moves only in Pump.
 */
#include "support/recording_backend.h"

#include <unistd.h>

#include "toolkit/form.h"

namespace testsupport::recording {
namespace {

// Set by each RecordingBackend constructor and dereferenced by Current, so a backend must exist
// before Current is called.
RecordingBackend* current = nullptr;

class RecordingWindow : public NativeWindow {
 public:
  RecordingWindow(RecordingBackend& backend, TForm& form) : backend_(backend), name_(form.Name()) {
    backend_.Record("create " + name_);
  }
  void SetBounds(const Rect& b) override {
    bounds_ = b;
    backend_.Record("bounds " + name_ + " " + std::to_string(b.left) + " " + std::to_string(b.top) + " " +
                    std::to_string(b.width) + " " + std::to_string(b.height));
  }
  void Show() override {
    // A window shown before it has a positive size is logged as an error line rather than failing,
    // so the test sees where in the sequence it happened.
    if (bounds_.width <= 0 || bounds_.height <= 0) backend_.Record("ERROR mapped with zero size " + name_);
    // Only a change from hidden to shown is logged, so repeated Show calls add nothing; Hide works
    // the same way.
    if (!mapped_) backend_.Record("show " + name_);
    mapped_ = true;
  }
  void Hide() override {
    if (mapped_) backend_.Record("hide " + name_);
    mapped_ = false;
  }
  void PaintNow() override { backend_.Record("paint " + name_); }

 private:
  RecordingBackend& backend_;
  std::string name_;
  Rect bounds_;
  bool mapped_ = false;
};

}  // namespace

RecordingBackend::RecordingBackend() { current = this; }

RecordingBackend& RecordingBackend::Current() { return *current; }

void RecordingBackend::Initialize(const std::vector<PngData>&) { Record("initialize"); }

std::unique_ptr<NativeWindow> RecordingBackend::CreateWindow(TForm& form) {
  return std::make_unique<RecordingWindow>(*this, form);
}

void RecordingBackend::Pump(int timeoutMs) {
  if (onPump) onPump(timeoutMs);
  ++pumps;
  // Each pump moves the clock by pumpCostMs plus the wait, with a negative time-out counted as
  // zero; pumpCostMs 5 and timeoutMs 20 take nowMs_ from 1000 to 1025.
  nowMs_ += pumpCostMs + static_cast<std::uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
}

void RecordingBackend::ShowMessageBox(const std::string& caption, const std::string& text) {
  Record(caption.empty() ? "message " + text : "message [" + caption + "] " + text);
  if (onMessage) onMessage(text);
}

void RecordingBackend::Record(const std::string& line) {
  log_.push_back(line);
  // Writing the line at once keeps it even when the process ends without returning to the test.
  if (logFd >= 0) {
    std::string out = line + "\n";
    if (::write(logFd, out.data(), out.size()) < 0) {
      // The reading test reports the missing line.
    }
  }
}

}  // namespace testsupport::recording
