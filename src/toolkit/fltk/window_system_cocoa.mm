// macOS specifics (compiled only on Apple): the splash on the floating window
// level and out of the window cycle, the message box above it whether the
// application is active or not, asking for the user's attention when it comes
// up behind another application and taking the keyboard when the user comes
// back, and a quit request from the Dock or the menu (Cmd-Q, with the box up
// too) ending the process at once.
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

// Makes the shown message box the key window, so that Return and Escape
// reach it without a click.
void FocusMessageBox() {
  for (Fl_Window* window = Fl::first_window(); window != nullptr; window = Fl::next_window(window)) {
    if (!window->modal() || !window->shown()) continue;
    [(NSWindow*)fl_xid(window) makeKeyAndOrderFront:nil];
    return;
  }
}

// The Quit item of the application menu (FLTK makes it, with Cmd-Q).
NSMenuItem* QuitItem(NSMenu* menu) {
  for (NSMenuItem* item in [menu itemArray]) {
    if ([item action] == @selector(terminate:)) return item;
    NSMenuItem* inner = [item hasSubmenu] ? QuitItem([item submenu]) : nil;
    if (inner != nil) return inner;
  }
  return nil;
}

}  // namespace

// Receives the application's notifications the launcher answers itself, and
// is the Quit item's target.
@interface DezezApplicationObserver : NSObject
- (void)applicationDidResignActive:(NSNotification*)notification;
- (void)applicationDidBecomeActive:(NSNotification*)notification;
- (void)applicationWillTerminate:(NSNotification*)notification;
- (void)quitAtOnce:(id)sender;
- (BOOL)validateMenuItem:(NSMenuItem*)item;
@end

@implementation DezezApplicationObserver
- (void)applicationDidResignActive:(NSNotification*)notification {
  // FLTK's own handler of the same change ran before this one (it listens to
  // the notification that comes first, WillResignActive).
  KeepMessageBoxesAboveSplash();
}
- (void)applicationDidBecomeActive:(NSNotification*)notification {
  // The user came back (by the Dock's bouncing icon, a click, Cmd-Tab): the
  // box is where the keyboard goes. The system stops the bouncing itself.
  FocusMessageBox();
}
- (void)quitAtOnce:(id)sender {
  quitEndProcess();
}
- (BOOL)validateMenuItem:(NSMenuItem*)item {
  // FLTK's own target of the Quit item disables it while a modal window, the
  // message box, is shown; this one never does.
  return [item action] == @selector(quitAtOnce:);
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
             selector:@selector(applicationDidBecomeActive:)
                 name:NSApplicationDidBecomeActiveNotification
               object:nil];
  [centre addObserver:observer
             selector:@selector(applicationWillTerminate:)
                 name:NSApplicationWillTerminateNotification
               object:nil];
  // The menu's Quit (and its Cmd-Q) comes to the observer, enabled whether a
  // modal window is up or not.
  NSMenuItem* quit = QuitItem([NSApp mainMenu]);
  [quit setTarget:observer];
  [quit setAction:@selector(quitAtOnce:)];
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

void MakeMessageBox(Fl_Window&) {
  KeepMessageBoxesAboveSplash();
  // Shown behind another application: the Dock's icon bounces until the user
  // comes to it (then applicationDidBecomeActive gives the box the keyboard).
  if (![NSApp isActive]) [NSApp requestUserAttention:NSCriticalRequest];
  else FocusMessageBox();
}

void ServeWhileWaiting() {
  // Keeps the application answering the system (no spinning cursor, no "not
  // responding") while it waits: the events of no window (activation, the
  // Dock's requests, Apple events such as its Quit) are handled as usual;
  // input to a window is dropped, but for Cmd-Q. A window uncovered needs no
  // repaint: the window server keeps its picture.
  @autoreleasepool {
    for (;;) {
      NSEvent* event = [NSApp nextEventMatchingMask:NSEventMaskAny
                                          untilDate:[NSDate distantPast]
                                             inMode:NSDefaultRunLoopMode
                                            dequeue:YES];
      if (event == nil) return;
      if ([event window] == nil) {
        [NSApp sendEvent:event];
      } else if ([event type] == NSEventTypeKeyDown && ([event modifierFlags] & NSEventModifierFlagCommand) != 0 &&
                 [[event charactersIgnoringModifiers] isEqualToString:@"q"]) {
        quitEndProcess();
      }
    }
  }
}

void Sync() { Fl::flush(); }

}  // namespace toolkit::window_system
