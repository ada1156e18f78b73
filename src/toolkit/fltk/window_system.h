// What differs between window systems under FLTK: X11 here
// (window_system_x11.cc), Cocoa on macOS (window_system_cocoa.mm).
#pragma once

#include <string>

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

/// How many of the screen's pixels a window's point takes, across (2 on a
/// Retina screen, or on X11 with FLTK_SCALING_FACTOR=2; 1 on most screens).
float PixelsPerPoint(Fl_Window& window);

/// The application-modal message box: the text as its only text, one "OK"
/// button that Return presses, Escape dismisses it too, above the splash;
/// returns once it is dismissed. A quit request while it is up ends the
/// process. On X11 it is FLTK's own window with the caption as its title;
/// on macOS it is the system's alert, which shows no title.
void ShowMessageBox(const std::string& caption, const std::string& text);

/// While the program waits on the network: repaints what was uncovered and
/// lets a quit request end the process, and delivers no other event (on X11
/// only exposures are taken from the queue; on macOS the events that are
/// neither input nor the application's own are handled, and Cmd-Q).
void ServeWhileWaiting();

/// Returns once the window system has everything drawn so far.
void Sync();

}  // namespace toolkit::window_system
