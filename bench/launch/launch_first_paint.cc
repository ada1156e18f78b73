// The first step of the reference launch: a splash window shown and painted,
// the paint flushed to the X server, and then the program ends.
//
//   launch_first_paint PICTURE.png
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

namespace {

// Bounds the wait for the server's first expose event.
constexpr double kPaintTimeoutS = 10.0;

class Splash : public Fl_Window {
 public:
  using Fl_Window::Fl_Window;
  bool painted = false;

 protected:
  void draw() override {
    Fl_Window::draw();
    painted = true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  Fl_PNG_Image picture(argv[1]);
  if (picture.w() <= 0) return 1;
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  Splash window(sx + sw / 2 - picture.w() / 2, sy + sh / 2 - picture.h() / 2, picture.w(), picture.h());
  window.border(0);
  Fl_Box box(0, 0, picture.w(), picture.h());
  box.image(picture);
  window.end();
  window.show();
  // Fl::wait paints only before it waits, so a paint that an event asked
  // for is done here at once instead of at the next event.
  while (!window.painted) {
    if (Fl::wait(kPaintTimeoutS) < 0) return 1;
    Fl::flush();
  }
  XSync(fl_display, False);
  return 0;
}
