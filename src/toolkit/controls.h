// The components a stored layout can hold: button, timer and image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/component.h"

namespace toolkit {

using TNotifyEvent = std::function<void(TObject* sender)>;

class TButton : public TComponent {
 public:
  using TComponent::TComponent;
  const char* ClassName() const override { return "TButton"; }

  std::string Caption;
  TNotifyEvent OnClick;

  /// Runs the click handler at once with this button as the sender, and
  /// returns when it returns.
  void Click();
};

/// A timer fires only while events are processed (ProcessMessages, the event
/// loop, a wait for events), never on its own: the toolkit is single-threaded.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  const char* ClassName() const override { return "TTimer"; }

  std::uint32_t Interval() const { return intervalMs_; }
  void SetInterval(std::uint32_t ms);
  bool Enabled() const { return enabled_; }
  /// Switching a timer on (again) starts its interval from now.
  void SetEnabled(bool enabled);

  TNotifyEvent OnTimer;

  /// For the application's event processing: the tick the timer is due at.
  std::uint64_t DueAt() const { return dueAtMs_; }
  void Fire(std::uint64_t nowMs);

 private:
  void Rearm();
  std::uint32_t intervalMs_ = 1000;
  bool enabled_ = true;
  std::uint64_t dueAtMs_ = 0;
};

/// A picture control; the picture is the PNG file's bytes as stored.
class TImage : public TComponent {
 public:
  using TComponent::TComponent;
  const char* ClassName() const override { return "TImage"; }

  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool AutoSize = false;
  const unsigned char* PictureData = nullptr;
  std::size_t PictureSize = 0;
  /// The same picture at twice the resolution, for screens that show two
  /// pixels a point (on macOS a Retina screen); null when there is none.
  const unsigned char* Picture2xData = nullptr;
  std::size_t Picture2xSize = 0;

  /// Takes the PNG's bytes (which must outlive the image) and, with AutoSize,
  /// its natural size. Throws std::runtime_error when they are not a PNG.
  void SetPicture(const unsigned char* png, std::size_t size);
  /// Takes the 2x picture's bytes (which must outlive the image). Throws
  /// std::runtime_error when they are not a PNG of exactly twice the
  /// picture's width and height (so it needs the picture first).
  void SetPicture2x(const unsigned char* png, std::size_t size);
};

/// The width and height of a PNG from its header; false when it is not one.
bool PngSize(const unsigned char* data, std::size_t size, int* width, int* height);

}  // namespace toolkit
