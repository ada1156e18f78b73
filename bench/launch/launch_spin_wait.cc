// The reference for the launcher's 6 s wait: a splash window kept up by a
// loop that handles pending events and polls the clock without ever sleeping.
//
//   launch_spin_wait PICTURE.png
//
// Prints "spinning" once the loop begins (the bench starts its CPU count
// there) and exits with status 0 after 6 s by CLOCK_MONOTONIC.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>

#include <cstdio>
#include <ctime>

namespace {

constexpr long long kWaitNs = 6'000'000'000LL;

long long NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  Fl_PNG_Image picture(argv[1]);
  if (picture.w() <= 0) return 1;
  Fl_Window window(picture.w(), picture.h());
  window.border(0);
  Fl_Box box(0, 0, picture.w(), picture.h());
  box.image(picture);
  window.end();
  window.show();
  Fl::check();
  std::puts("spinning");
  std::fflush(stdout);
  const long long start = NowNs();
  while (NowNs() - start < kWaitNs) Fl::check();
  return 0;
}
