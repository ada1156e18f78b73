// macOS specifics (compiled only on Apple): the splash on the floating window
// level, the message box above it, and a quit request from the Dock ending
// the process at once with status 0.
#import <Cocoa/Cocoa.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <unistd.h>

#include "toolkit/fltk/window_system.h"

namespace toolkit::window_system {

void Initialize() {
  [[NSNotificationCenter defaultCenter] addObserverForName:NSApplicationWillTerminateNotification
                                                    object:nil
                                                     queue:nil
                                                usingBlock:^(NSNotification*) { _exit(0); }];
  // The application has no main form for the toolkit to close: answer the
  // Dock's quit at once.
  Fl::add_handler([](int event) -> int {
    if (event == FL_CLOSE && !Fl::first_window()) _exit(0);
    return 0;
  });
}

Rect MainScreen() {
  NSRect frame = [[NSScreen mainScreen] frame];
  return Rect{0, 0, static_cast<int>(frame.size.width), static_cast<int>(frame.size.height)};
}

void MakeSplash(Fl_Window& window) {
  NSWindow* ns = (NSWindow*)fl_xid(&window);
  [ns setLevel:NSFloatingWindowLevel];
  [ns setHidesOnDeactivate:NO];
}

void PlaceExactly(Fl_Window& window, const Rect& b) { window.resize(b.left, b.top, b.width, b.height); }

void MakeMessageBox(Fl_Window& window) {
  NSWindow* ns = (NSWindow*)fl_xid(&window);
  [ns setLevel:NSFloatingWindowLevel + 1];
}

void Sync() { Fl::flush(); }

}  // namespace toolkit::window_system
