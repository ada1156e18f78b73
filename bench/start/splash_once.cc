// The reference's first step: the least an FLTK program does to put the
// launcher's picture on the screen, centred and frameless, ending as soon as
// the X server has its first paint (so a script can go on to the next step).
//
//   bench_start_splash_once PICTURE.png
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

namespace {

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
  // Fl::wait() draws what is damaged before it blocks, so the draw that an
  // expose asks for happens in the flush after it, not in the next wait.
  while (!window.painted && Fl::first_window()) {
    Fl::wait();
    Fl::flush();
  }
  XSync(fl_display, False);  // the paint has reached the server
  return 0;
}
