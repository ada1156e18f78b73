// macOS specifics (compiled only on Apple): the splash on the floating window
// level and out of the window cycle, the message box as the system's own
// alert above it, asking for the user's attention when the alert comes up
// behind another application, and a quit request from the Dock or the menu
// (Cmd-Q, with the alert up too) ending the process at once.
#import <Cocoa/Cocoa.h>
#include <objc/runtime.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/platform.H>

#include "toolkit/fltk/window_system.h"

namespace {

// Set once by Initialize, before the first event is handled.
toolkit::EndProcess quitEndProcess = nullptr;

// Above the splash (NSFloatingWindowLevel), below the menu bar.
constexpr NSInteger kMessageBoxLevel = NSModalPanelWindowLevel;

// Takes the place of FLTK's answer to a quit request (the Dock's Quit, Cmd-Q,
// a log-out): FLTK 1.4 closes every window, cancels the request and only
// sets Fl::program_should_quit(1), which nothing here reads, so the launcher
// would lose its splash and never end.
NSApplicationTerminateReply TerminateAtOnce(id, SEL, NSApplication*) {
  quitEndProcess();
  return NSTerminateNow;
}

// The Escape key in an alert: NSAlert gives it only to a button named
// "Cancel", and the launcher's alerts have one button, "OK".
constexpr unichar kEscape = 0x1b;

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

// Is the Quit item's target and the Dock's quit request's handler.
@interface DezezApplicationObserver : NSObject
- (void)applicationWillTerminate:(NSNotification*)notification;
- (void)quitAtOnce:(id)sender;
- (void)quitEvent:(NSAppleEventDescriptor*)event withReplyEvent:(NSAppleEventDescriptor*)reply;
- (BOOL)validateMenuItem:(NSMenuItem*)item;
- (BOOL)worksWhenModal;
@end

@implementation DezezApplicationObserver
- (void)quitAtOnce:(id)sender {
  quitEndProcess();
}
- (void)quitEvent:(NSAppleEventDescriptor*)event withReplyEvent:(NSAppleEventDescriptor*)reply {
  // The Dock's Quit (and a log-out) as an Apple event, answered here before
  // the application's own handler asks whether it may terminate, which it
  // does not while the alert runs modal.
  quitEndProcess();
}
- (BOOL)validateMenuItem:(NSMenuItem*)item {
  // FLTK's own target of the Quit item disables it while a modal window is
  // shown; this one never does.
  return [item action] == @selector(quitAtOnce:);
}
- (BOOL)worksWhenModal {
  // The Quit item stays enabled while the alert runs modal.
  return YES;
}
- (void)applicationWillTerminate:(NSNotification*)notification {
  // Should the application terminate by a way that bypasses its delegate.
  quitEndProcess();
}
@end

// Sits, unseen, in the alert's window, which offers it every key the
// alert's buttons do not take: Escape dismisses the alert as its "OK" does,
// and Cmd-Q ends the process (the menu's Quit may not be reached while the
// alert runs modal).
@interface DezezAlertKeys : NSView
@end

@implementation DezezAlertKeys
- (BOOL)performKeyEquivalent:(NSEvent*)event {
  if ([event type] != NSEventTypeKeyDown) return NO;
  NSString* keys = [event charactersIgnoringModifiers];
  if (([event modifierFlags] & NSEventModifierFlagCommand) != 0 && [keys isEqualToString:@"q"]) {
    quitEndProcess();
    return YES;
  }
  if ([keys length] == 1 && [keys characterAtIndex:0] == kEscape) {
    [NSApp stopModalWithCode:NSAlertFirstButtonReturn];
    return YES;
  }
  return NO;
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
  // Lives as long as the process: neither the notification centre nor the
  // Apple event manager keeps it.
  static DezezApplicationObserver* observer = [[DezezApplicationObserver alloc] init];
  [[NSNotificationCenter defaultCenter] addObserver:observer
                                           selector:@selector(applicationWillTerminate:)
                                               name:NSApplicationWillTerminateNotification
                                             object:nil];
  [[NSAppleEventManager sharedAppleEventManager] setEventHandler:observer
                                                     andSelector:@selector(quitEvent:withReplyEvent:)
                                                   forEventClass:kCoreEventClass
                                                      andEventID:kAEQuitApplication];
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

float PixelsPerPoint(Fl_Window& window) {
  NSWindow* ns = (NSWindow*)fl_xid(&window);
  return ns != nil ? static_cast<float>([ns backingScaleFactor]) : 1.0f;
}

void ShowMessageBox(const std::string&, const std::string& text) {
  // The system's own alert: the message as its text (an alert shows no
  // title, so the caption has no place), one "OK" button that Return
  // presses, read out by VoiceOver, in the system's appearance.
  @autoreleasepool {
    NSAlert* alert = [[NSAlert alloc] init];
    NSString* message = [NSString stringWithUTF8String:text.c_str()];
    [alert setMessageText:message != nil ? message : @""];
    [alert setInformativeText:@""];
    [alert addButtonWithTitle:@"OK"];
    [alert layout];
    NSWindow* window = [alert window];
    // Above the splash, and on screen like it while another application is
    // active.
    [window setLevel:kMessageBoxLevel];
    [window setHidesOnDeactivate:NO];
    DezezAlertKeys* keys = [[DezezAlertKeys alloc] initWithFrame:NSZeroRect];
    [[window contentView] addSubview:keys];
    // Shown behind another application: the Dock's icon bounces until the
    // user comes to it; the alert is then the key window, so Return and
    // Escape reach it without a click.
    if (![NSApp isActive]) [NSApp requestUserAttention:NSCriticalRequest];
    [alert runModal];
    [keys removeFromSuperview];
    [keys release];
    [alert release];
  }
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
