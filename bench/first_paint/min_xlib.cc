// The floor for the launcher's first paint: plain Xlib shows the same
// picture at the same place, decoded with libpng and put with XPutImage once
// the window is exposed.
//
//   first_paint_min_xlib PICTURE.png
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, argv[1])) return 1;
  // 32-bit BGRA in memory is what a 24-bit TrueColor ZPixmap holds on a
  // little-endian machine.
  png.format = PNG_FORMAT_BGRA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) return 1;
  int w = static_cast<int>(png.width), h = static_cast<int>(png.height);

  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  int screen = DefaultScreen(display);
  int x = DisplayWidth(display, screen) / 2 - w / 2, y = DisplayHeight(display, screen) / 2 - h / 2;
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(w),
                                      static_cast<unsigned>(h), 0, 0, 0);
  XSelectInput(display, window, ExposureMask);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 32, 0);
  if (!image) return 1;
  XMapWindow(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == Expose && event.xexpose.count == 0) {
      XPutImage(display, window, DefaultGC(display, screen), image, 0, 0, 0, 0, static_cast<unsigned>(w),
                static_cast<unsigned>(h));
      XFlush(display);
    }
  }
}
