// The reference for the launcher's first paint: the least an FLTK program
// does to show the same picture at the same place, a frameless window
// centred on the first screen.
//
//   first_paint_min_fltk PICTURE.png          runs until it is stopped
//   first_paint_min_fltk --once PICTURE.png   ends once the X server has its
//                                             first paint, so that a script
//                                             can go on to its next step
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <cstring>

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
  const bool once = argc == 3 && std::strcmp(argv[1], "--once") == 0;
  if (argc != 2 && !once) return 1;
  Fl_PNG_Image picture(argv[argc - 1]);
  if (picture.w() <= 0) return 1;
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  Splash window(sx + sw / 2 - picture.w() / 2, sy + sh / 2 - picture.h() / 2, picture.w(), picture.h());
  window.border(0);
  Fl_Box box(0, 0, picture.w(), picture.h());
  box.image(picture);
  window.end();
  window.show();
  if (!once) return Fl::run();
  // Fl::wait() draws what is damaged before it blocks, so the draw that an
  // expose asks for happens in the flush after it, not in the next wait.
  while (!window.painted && Fl::first_window()) {
    Fl::wait();
    Fl::flush();
  }
  XSync(fl_display, False);  // the paint has reached the server
  return 0;
}
