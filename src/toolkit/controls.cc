/*
 * Implements the button's click, the timer's due tick kept against the application's clock, and
 * reading a PNG's header so that an image can take its natural size and check a 2x variant. The
 * timer registers with the application so that the application's event processing can fire it.
 */
#include "toolkit/controls.h"

#include <cstring>
#include <stdexcept>

#include "toolkit/application.h"

namespace toolkit {

void TButton::Click() {
  if (OnClick) OnClick(this);
}

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  // The first due tick is one interval after construction, with the default interval of 1000 ms
  // unless it is changed later.
  Rearm();
  Application.RegisterTimer(this);
}

TTimer::~TTimer() { Application.UnregisterTimer(this); }

void TTimer::SetInterval(std::uint32_t ms) {
  intervalMs_ = ms;
  Rearm();
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (enabled_) Rearm();
}

void TTimer::Rearm() { dueAtMs_ = Application.NowMs() + intervalMs_; }

void TTimer::Fire(std::uint64_t nowMs) {
  // The next due tick counts from the firing time passed in, not from the old due tick: due at
  // 1000 with a 500 ms interval and fired at 1300, it is next due at 1800.
  dueAtMs_ = nowMs + intervalMs_;
  if (OnTimer) OnTimer(this);
}

void TImage::SetPicture(const unsigned char* png, std::size_t size) {
  int w = 0, h = 0;
  if (!PngSize(png, size, &w, &h)) throw std::runtime_error("picture of " + Name() + " is not a PNG image");
  PictureData = png;
  PictureSize = size;
  if (AutoSize) {
    Width = w;
    Height = h;
  }
}

void TImage::SetPicture2x(const unsigned char* png, std::size_t size) {
  int w = 0, h = 0, w2 = 0, h2 = 0;
  // The current picture is checked first, so this throws when SetPicture has not run yet. A 100x40
  // picture needs a 200x80 2x picture.
  if (!PngSize(PictureData, PictureSize, &w, &h) || !PngSize(png, size, &w2, &h2) || w2 != 2 * w || h2 != 2 * h)
    throw std::runtime_error("2x picture of " + Name() + " is not a PNG image of twice the picture's size");
  Picture2xData = png;
  Picture2xSize = size;
}

bool PngSize(const unsigned char* data, std::size_t size, int* width, int* height) {
  // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4).
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // At least 24 bytes are needed, because width and height are the big-endian words at offsets 16
  // and 20, right after the IHDR tag.
  if (size < 24 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
           (std::uint32_t{data[at + 2]} << 8) | std::uint32_t{data[at + 3]};
  };
  // Bytes 00 00 01 E0 at offset 16 give a width of 480.
  std::uint32_t w = be32(16), h = be32(20);
  if (w == 0 || h == 0 || w > 0x7fff || h > 0x7fff) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace toolkit
