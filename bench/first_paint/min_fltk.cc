// The reference for the launcher's first paint: the least an FLTK program
// does to show the same picture at the same place, a frameless window
// centred on the first screen.
//
//   first_paint_min_fltk PICTURE.png
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  Fl_PNG_Image picture(argv[1]);
  if (picture.w() <= 0) return 1;
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  Fl_Window window(sx + sw / 2 - picture.w() / 2, sy + sh / 2 - picture.h() / 2, picture.w(), picture.h());
  window.border(0);
  Fl_Box box(0, 0, picture.w(), picture.h());
  box.image(picture);
  window.end();
  window.show();
  return Fl::run();
}
