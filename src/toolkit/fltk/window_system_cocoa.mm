// macOS specifics (compiled only on Apple): the splash on the floating window
// level and out of the window cycle, the message box above it whether the
// application is active or not, and a quit request from the Dock or the menu
// ending the process at once.
#import <Cocoa/Cocoa.h>
#include <objc/runtime.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include "toolkit/fltk/window_system.h"

namespace {

// Set once by Initialize, before the first event is handled.
toolkit::EndProcess quitEndProcess = nullptr;

// Above the splash (NSFloatingWindowLevel), below the menu bar.
constexpr NSInteger kMessageBoxLevel = NSModalPanelWindowLevel;

// Puts every shown modal FLTK window, that is the message box, at least on
// kMessageBoxLevel. FLTK keeps modal windows on a level of its own while the
// application is active, but drops them to the normal level when it resigns
// being active, which is under the splash.
void KeepMessageBoxesAboveSplash() {
  for (Fl_Window* window = Fl::first_window(); window != nullptr; window = Fl::next_window(window)) {
    if (!window->modal() || !window->shown()) continue;
    NSWindow* ns = (NSWindow*)fl_xid(window);
    if ([ns level] < kMessageBoxLevel) [ns setLevel:kMessageBoxLevel];
  }
}

// Takes the place of FLTK's answer to a quit request (the Dock's Quit, Cmd-Q,
// a log-out). FLTK 1.3 closes every window and then lets the application
// terminate; FLTK 1.4 closes every window, cancels the request and only sets
// Fl::program_should_quit(1), which nothing here reads. Either way the
// launcher would lose its splash and, under 1.4, never end.
NSApplicationTerminateReply TerminateAtOnce(id, SEL, NSApplication*) {
  quitEndProcess();
  return NSTerminateNow;
}

}  // namespace

// Receives the application's notifications the launcher answers itself.
@interface DezezApplicationObserver : NSObject
- (void)applicationDidResignActive:(NSNotification*)notification;
- (void)applicationWillTerminate:(NSNotification*)notification;
@end

@implementation DezezApplicationObserver
- (void)applicationDidResignActive:(NSNotification*)notification {
  // FLTK's own handler of the same change ran before this one (it listens to
  // the notification that comes first, WillResignActive).
  KeepMessageBoxesAboveSplash();
}
- (void)applicationWillTerminate:(NSNotification*)notification {
  // Should the application terminate by a way that bypasses its delegate.
  quitEndProcess();
}
@end

namespace toolkit::window_system {

bool OpenDisplay() {
  // A Mac session always has its window server.
  fl_open_display();
  return true;
}

void Initialize(EndProcess endProcess) {
  quitEndProcess = endProcess;
  // FLTK's application delegate exists once the display is open. Its class is
  // FLTK's own and has this one instance, so replacing the method changes
  // nothing else.
  id delegate = [NSApp delegate];
  SEL shouldTerminate = @selector(applicationShouldTerminate:);
  if (delegate != nil && [delegate respondsToSelector:shouldTerminate]) {
    Class delegateClass = object_getClass(delegate);
    Method fltkAnswer = class_getInstanceMethod(delegateClass, shouldTerminate);
    if (fltkAnswer != nullptr)
      class_replaceMethod(delegateClass, shouldTerminate, (IMP)TerminateAtOnce, method_getTypeEncoding(fltkAnswer));
  }
  // Lives as long as the process: the notification centre does not keep it.
  static DezezApplicationObserver* observer = [[DezezApplicationObserver alloc] init];
  NSNotificationCenter* centre = [NSNotificationCenter defaultCenter];
  [centre addObserver:observer
             selector:@selector(applicationDidResignActive:)
                 name:NSApplicationDidResignActiveNotification
               object:nil];
  [centre addObserver:observer
             selector:@selector(applicationWillTerminate:)
                 name:NSApplicationWillTerminateNotification
               object:nil];
}

void MakeSplash(Fl_Window& window) {
  NSWindow* ns = (NSWindow*)fl_xid(&window);
  [ns setLevel:NSFloatingWindowLevel];
  [ns setHidesOnDeactivate:NO];
  // Not in Cmd-` and the Window menu's cycle, and not one of the windows that
  // Mission Control spreads out. The application's own Dock entry stays: it
  // is what the Dock's Quit needs.
  NSWindowCollectionBehavior behaviour = NSWindowCollectionBehaviorIgnoresCycle;
  behaviour |= NSWindowCollectionBehaviorTransient;
  [ns setCollectionBehavior:behaviour];
}

void PlaceExactly(Fl_Window& window, const Rect& b) { window.resize(b.left, b.top, b.width, b.height); }

void MakeMessageBox(Fl_Window&) { KeepMessageBoxesAboveSplash(); }

void Sync() { Fl::flush(); }

}  // namespace toolkit::window_system
