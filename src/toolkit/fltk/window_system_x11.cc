// X11 specifics: the splash window's type and stacking, exact placement, the
// X server going away, and repainting while the program waits.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "toolkit/fltk/window_system.h"

namespace toolkit::window_system {
namespace {

EndProcess connectionLostEndProcess = nullptr;

// The X server went away (the session ended): a quit request like any other.
// Xlib ends the process itself should this return.
int ConnectionLost(Display*) {
  connectionLostEndProcess();
  return 0;
}

Atom Intern(const char* name) { return XInternAtom(fl_display, name, False); }

// Asks the window manager, if one runs, to add states to a mapped window.
void RequestStates(Window xid, Atom first, Atom second) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xid;
  e.xclient.message_type = Intern("_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
  e.xclient.data.l[1] = static_cast<long>(first);
  e.xclient.data.l[2] = static_cast<long>(second);
  e.xclient.data.l[3] = 1;  // from a normal application
  XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

Bool IsExposure(Display*, XEvent* event, XPointer) {
  return event->type == Expose || event->type == GraphicsExpose ? True : False;
}

}  // namespace

void ServeWhileWaiting() {
  if (fl_display == nullptr) return;
  // Only exposures are taken out of the queue (every other event stays in it,
  // in its order, for the next pump); FLTK turns each into damage of its
  // window, and the flush redraws what is damaged, calling no handler.
  // Quit signals end the process by themselves.
  XEvent event;
  bool exposed = false;
  while (XCheckIfEvent(fl_display, &event, IsExposure, nullptr)) {
    fl_handle(event);
    exposed = true;
  }
  if (exposed) Fl::flush();
}

bool OpenDisplay() {
  if (fl_display != nullptr) return true;
  // FLTK's own fl_open_display() writes "Can't open display" and exits with
  // status 1; opening it here first leaves what happens then to the caller.
  // It also switches the process's LC_CTYPE to the user's locale, so that
  // the X input method loads that locale's compose table; nothing here takes
  // typed text, and the launcher's texts are drawn as UTF-8 whatever the
  // locale, so the process keeps the "C" locale it starts in.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  fl_open_display(display);
  return true;
}

void Initialize(EndProcess endProcess) {
  connectionLostEndProcess = endProcess;
  XSetIOErrorHandler(ConnectionLost);
}

void MakeSplash(Fl_Window& window) {
  // FLTK has mapped the window in show() but nothing has been flushed to the
  // server yet, so a window manager reading these at the map request sees
  // them; the state request below covers one that has managed it already.
  Window xid = fl_xid(&window);
  Atom type = Intern("_NET_WM_WINDOW_TYPE_SPLASH");
  XChangeProperty(fl_display, xid, Intern("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  Atom states[] = {Intern("_NET_WM_STATE_ABOVE"), Intern("_NET_WM_STATE_SKIP_TASKBAR"),
                   Intern("_NET_WM_STATE_SKIP_PAGER")};
  XChangeProperty(fl_display, xid, Intern("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(states), 3);
  RequestStates(xid, states[0], states[1]);
  RequestStates(xid, states[2], 0);
}

void PlaceExactly(Fl_Window& window, const Rect& b) {
  Window xid = fl_xid(&window);
  // The window manager is told the position is the program's own choice,
  // and the size is fixed.
  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  XGetWMNormalHints(fl_display, xid, hints, &supplied);
  hints->flags |= USPosition | PPosition | USSize | PSize | PMinSize | PMaxSize;
  hints->x = b.left;
  hints->y = b.top;
  hints->width = hints->min_width = hints->max_width = b.width;
  hints->height = hints->min_height = hints->max_height = b.height;
  XSetWMNormalHints(fl_display, xid, hints);
  XFree(hints);
  XMoveResizeWindow(fl_display, xid, b.left, b.top, static_cast<unsigned>(b.width), static_cast<unsigned>(b.height));
  // FLTK's own idea of the bounds, without it pushing anything around.
  window.resize(b.left, b.top, b.width, b.height);
}

void MakeMessageBox(Fl_Window& window) {
  Window xid = fl_xid(&window);
  Atom type = Intern("_NET_WM_WINDOW_TYPE_DIALOG");
  XChangeProperty(fl_display, xid, Intern("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  Atom above = Intern("_NET_WM_STATE_ABOVE");
  XChangeProperty(fl_display, xid, Intern("_NET_WM_STATE"), XA_ATOM, 32, PropModeAppend,
                  reinterpret_cast<unsigned char*>(&above), 1);
  RequestStates(xid, above, 0);
  XRaiseWindow(fl_display, xid);
}

void Sync() { XSync(fl_display, False); }

}  // namespace toolkit::window_system
