// What differs between window systems under FLTK: X11 here
// (window_system_x11.cc), Cocoa on macOS (window_system_cocoa.mm).
#pragma once

#include "toolkit/backend.h"
#include "toolkit/fltk/quit_signals.h"

class Fl_Window;

namespace toolkit::window_system {

/// Connects FLTK to the window system. False when there is none to connect
/// to (on X11: no display, or one that does not answer), without a word on
/// standard error.
bool OpenDisplay();

/// Called once the display is open: this window system's quit requests (the
/// Dock's or the menu's Quit on macOS, the X server going away on X11) call
/// endProcess.
void Initialize(EndProcess endProcess);

/// For a splash-style form, right after the window was first shown: no frame,
/// above ordinary windows, no task bar entry.
void MakeSplash(Fl_Window& window);

/// Puts a shown window exactly at bounds, undoing FLTK's habit of pushing
/// windows back onto the screen (and of shrinking those wider than it).
void PlaceExactly(Fl_Window& window, const Rect& bounds);

/// For the message box, right after it was shown: above the splash.
void MakeMessageBox(Fl_Window& window);

/// While the program waits on the network: repaints what was uncovered and
/// lets a quit request end the process, and delivers no other event (on X11
/// only exposures are taken from the queue; on macOS the events that are
/// neither input nor the application's own are handled, and Cmd-Q).
void ServeWhileWaiting();

/// Returns once the window system has everything drawn so far.
void Sync();

}  // namespace toolkit::window_system
