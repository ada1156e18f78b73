// X11 specifics: the splash window's type and stacking, exact placement, the
// message box (FLTK's own window), the X server going away, and repainting
// while the program waits.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/platform.H>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>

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
  // The launcher takes no text: no X input method, whose opening reads the
  // locale's compose table, at the display's opening or at the pointer's
  // entering of a window (FLTK's X11 patch). Keys, Return and Escape in the
  // message box among them, are read with XLookupString.
  Fl::disable_im();
  // FLTK's own fl_open_display() writes "Can't open display" and exits with
  // status 1 when there is none; the display opened here first, FLTK takes
  // it instead of opening one.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  fl_x11_use_display(display);
  fl_open_display();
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

float PixelsPerPoint(Fl_Window& window) { return Fl::screen_scale(window.screen_num()); }

void PlaceExactly(Fl_Window& window, const Rect& b) {
  Window xid = fl_xid(&window);
  // FLTK's bounds are in points; the X server's in pixels, rounded as FLTK
  // rounds them.
  float scale = PixelsPerPoint(window);
  auto pixels = [scale](int points) { return static_cast<int>(std::lrint(points * scale)); };
  int left = pixels(b.left), top = pixels(b.top), width = pixels(b.width), height = pixels(b.height);
  // The window manager is told the position is the program's own choice,
  // and the size is fixed.
  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  XGetWMNormalHints(fl_display, xid, hints, &supplied);
  hints->flags |= USPosition | PPosition | USSize | PSize | PMinSize | PMaxSize;
  hints->x = left;
  hints->y = top;
  hints->width = hints->min_width = hints->max_width = width;
  hints->height = hints->min_height = hints->max_height = height;
  XSetWMNormalHints(fl_display, xid, hints);
  XFree(hints);
  XMoveResizeWindow(fl_display, xid, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // FLTK's own idea of the bounds, without it pushing anything around.
  window.resize(b.left, b.top, b.width, b.height);
}

namespace {

// A dialog above the splash, for a window just shown.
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

}  // namespace

void ShowMessageBox(const std::string& caption, const std::string& text) {
  constexpr int kMargin = 20, kButtonW = 90, kButtonH = 28, kMaxTextW = 520;
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  int textW = 0, textH = 0;  // a width of 0 measures the text unwrapped
  fl_measure(text.c_str(), textW, textH, 0);
  if (textW > kMaxTextW) {  // too long for one line: wrap it
    textW = kMaxTextW;
    textH = 0;
    fl_measure(text.c_str(), textW, textH, 0);
  }
  textW = std::max(textW, kButtonW);
  int w = textW + 2 * kMargin, h = textH + 3 * kMargin + kButtonH;
  int sx = 0, sy = 0, sw = 0, sh = 0;  // the first screen, as the splash is centred on
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  Fl_Double_Window box(sx + (sw - w) / 2, sy + (sh - h) / 2, w, h);
  Fl_Box message(kMargin, kMargin, textW, textH);
  message.copy_label(text.c_str());
  message.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_WRAP);
  Fl_Return_Button ok(w - kMargin - kButtonW, h - kMargin - kButtonH, kButtonW, kButtonH, "OK");
  ok.callback([](Fl_Widget* b, void*) { b->window()->hide(); });
  box.end();
  if (!caption.empty()) box.copy_label(caption.c_str());
  box.set_modal();
  // Return presses the default button; Escape closes the box through the
  // window's own callback, which hides it. Quit signals and the X server
  // going away end the process by themselves.
  box.show();
  MakeMessageBox(box);
  PlaceExactly(box, Rect{box.x(), box.y(), w, h});
  ok.take_focus();
  while (box.shown()) Fl::wait();
}

void Sync() { XSync(fl_display, False); }

}  // namespace toolkit::window_system
