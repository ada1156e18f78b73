// Times a program from its start to the moment the X server first holds a
// given colour at a given root-window pixel: the first paint as any other
// client of the server would see it.
//
//   first_paint_probe X Y RRGGBB TIMEOUT_MS PROGRAM [ARG...]
//
// It connects to $DISPLAY, waits until the pixel does not show the colour
// (a previous run's window is gone), takes the time, forks and execs
// PROGRAM, and reads the pixel back with XGetImage as fast as the server
// answers. It prints the milliseconds from
// just before the fork to the first read that shows the colour, then ends the
// program with SIGTERM and waits for it. Exit status 0 on a measurement, 1 on
// a time-out or a failure (the reason goes to stderr).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// The program's window must be gone before the next run starts; a program
// that ignores SIGTERM this long is killed.
constexpr auto kStopTimeout = std::chrono::seconds(5);

unsigned long PixelAt(Display* display, Window root, int x, int y) {
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return ~0ul;
  unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return value;
}

unsigned long Shift(unsigned long channel, unsigned long mask) {
  // Places an 8-bit channel into a TrueColor mask (8 bits per channel here).
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return (channel & mask) << shift;
}

void Stop(pid_t child) {
  kill(child, SIGTERM);
  auto deadline = Clock::now() + kStopTimeout;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return;
    }
    usleep(1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s X Y RRGGBB TIMEOUT_MS PROGRAM [ARG...]\n", argv[0]);
    return 1;
  }
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  unsigned long rgb = std::strtoul(argv[3], nullptr, 16);
  auto timeout = std::chrono::milliseconds(std::atoi(argv[4]));

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  unsigned long want = Shift(rgb >> 16 & 0xFF, visual->red_mask) | Shift(rgb >> 8 & 0xFF, visual->green_mask) |
                       Shift(rgb & 0xFF, visual->blue_mask);
  // A previous run's window may still be going away.
  auto settle = Clock::now() + kStopTimeout;
  while (PixelAt(display, root, x, y) == want) {
    if (Clock::now() > settle) {
      std::fprintf(stderr, "the pixel shows the colour before the start\n");
      return 1;
    }
    usleep(1000);
  }

  auto start = Clock::now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    execv(argv[5], argv + 5);
    _exit(127);
  }
  bool seen = false, exited = false;
  Clock::time_point end;
  while (Clock::now() - start < timeout) {
    if (PixelAt(display, root, x, y) == want) {
      end = Clock::now();
      seen = true;
      break;
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
  }
  if (exited) {
    std::fprintf(stderr, "the program ended before it painted\n");
    return 1;
  }
  Stop(child);
  if (!seen) {
    std::fprintf(stderr, "no paint within %d ms\n", std::atoi(argv[4]));
    return 1;
  }
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(end - start).count());
  XCloseDisplay(display);
  return 0;
}
