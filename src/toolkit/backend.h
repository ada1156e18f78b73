// What the toolkit core needs from a window system. The program hands the
// application the FLTK backend (fltk/fltk_backend.h); tests hand it a
// recording one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace toolkit {

class TForm;

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};

/// A PNG held by the program, e.g. one image of the application icon.
struct PngData {
  const unsigned char* data;
  std::size_t size;
};

/// The native side of one form. The core calls it only for forms it has
/// decided to show; it never maps a window of zero width or height.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  /// Places the window exactly: no pushing back onto the screen.
  virtual void SetBounds(const Rect& bounds) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  /// Paints the window now and returns once the window system has it.
  virtual void PaintNow() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  /// Connects to the window system and sets the application's icon.
  virtual void Initialize(const std::vector<PngData>& iconImages) = 0;
  /// The whole main screen (not its work area).
  virtual Rect MainScreen() = 0;
  /// The screen's resolution as forms are designed for it (96 on macOS,
  /// whose points make every screen look alike to a program).
  virtual int ScreenPixelsPerInch() = 0;
  /// Creates the native window for a form that is about to be shown for the
  /// first time; the form's settings and images are final by then.
  virtual std::unique_ptr<NativeWindow> CreateWindow(TForm& form) = 0;
  /// Handles every pending event; when none is pending, waits up to
  /// timeoutMs for one (0: do not wait, negative: no limit) and handles it.
  virtual void Pump(int timeoutMs) = 0;
  /// Serves the window system for a moment while the program waits on
  /// something else (the network) instead of pumping: windows that were
  /// uncovered are repainted and a quit request ends the process; nothing
  /// else happens (no event reaches a form, no timer runs, no handler is
  /// called). Returns at once.
  virtual void ServeWindowSystem() = 0;
  /// A monotonic clock in milliseconds: the program's one clock, which its
  /// timers, its waits and the launcher's tick counter all read.
  virtual std::uint64_t NowMs() = 0;
  /// The modal message box: the text and one "OK" button, titled caption
  /// (the program's own boxes have none); returns when the user has dismissed
  /// it.
  virtual void ShowMessageBox(const std::string& caption, const std::string& text) = 0;
};

}  // namespace toolkit
