// Times a program from its start to the moment the X server first holds a
// given colour at a given root-window pixel: the first paint as any other
// client of the server would see it.
//
//   first_paint_probe [--block N] [--stamp] X Y RRGGBB TIMEOUT_MS PROGRAM [ARG...]
//
// It connects to $DISPLAY, waits until the pixel does not show the colour
// (a previous run's window is gone), takes the time, forks and execs
// PROGRAM (searched on PATH), and reads the pixel back with XGetImage as fast as the server
// answers. It prints the milliseconds from
// just before the fork to the first read that shows the colour, then ends the
// program with SIGTERM and waits for it. Exit status 0 on a measurement, 1 on
// a time-out or a failure (the reason goes to stderr).
//
// --block N: every pixel of the N x N square whose top left is X, Y must
// show the colour (a plain colour such as white also turns up in single
// pixels of the X server's patterned root window). --stamp: the figure is
// followed by the CLOCK_MONOTONIC nanoseconds of the fork, so that a
// program's own time stamps can be placed on the same line. PROGRAM's standard output
// goes to /dev/null, so the probe's own holds just the figure. The probe is
// a subreaper: what PROGRAM starts and leaves behind (a client the launcher
// spawned) becomes the probe's child and is ended with it, by its pid.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The program's window must be gone before the next run starts; a program
// that ignores SIGTERM this long is killed.
constexpr auto kStopTimeout = std::chrono::seconds(5);

// Whether every pixel of the size x size square at x, y is want.
bool ShowsColour(Display* display, Window root, int x, int y, int size, unsigned long want) {
  XImage* image = XGetImage(display, root, x, y, size, size, AllPlanes, ZPixmap);
  if (!image) return false;
  bool all = true;
  for (int row = 0; row < size && all; ++row) {
    for (int column = 0; column < size && all; ++column) all = XGetPixel(image, column, row) == want;
  }
  XDestroyImage(image);
  return all;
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

// The pids whose parent is this process: its own child and, as a subreaper,
// every orphan of the program's tree.
std::vector<pid_t> Children() {
  std::vector<pid_t> out;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // /proc/PID/stat: "PID (COMM) STATE PPID ..."; COMM may hold blanks and
    // parentheses, so the fields are read after its last ')'.
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
      out.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return out;
}


}  // namespace

int main(int argc, char** argv) {
  int block = 1;
  bool stamp = false;
  if (argc > 2 && std::strcmp(argv[1], "--block") == 0) {
    block = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc > 1 && std::strcmp(argv[1], "--stamp") == 0) {
    stamp = true;
    ++argv;
    --argc;
  }
  if (argc < 6 || block < 1) {
    std::fprintf(stderr, "usage: first_paint_probe [--block N] [--stamp] X Y RRGGBB TIMEOUT_MS PROGRAM [ARG...]\n");
    return 1;
  }
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  unsigned long rgb = std::strtoul(argv[3], nullptr, 16);
  auto timeout = std::chrono::milliseconds(std::atoi(argv[4]));
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("prctl(PR_SET_CHILD_SUBREAPER)");
    return 1;
  }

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
  while (ShowsColour(display, root, x, y, block, want)) {
    if (Clock::now() > settle) {
      std::fprintf(stderr, "the pixel shows the colour before the start\n");
      return 1;
    }
    usleep(1000);
  }

  timespec forkStamp{};
  clock_gettime(CLOCK_MONOTONIC, &forkStamp);
  auto start = Clock::now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  bool seen = false, exited = false;
  Clock::time_point end;
  while (Clock::now() - start < timeout) {
    if (ShowsColour(display, root, x, y, block, want)) {
      end = Clock::now();
      seen = true;
      break;
    }
    int status = 0;
    if (!exited && waitpid(child, &status, WNOHANG) == child) exited = true;
    if (exited) {
      // What the program started may still paint after the program ended
      // (a client outliving the launcher); only when none of it is left
      // is there nothing to wait for.
      while (waitpid(-1, &status, WNOHANG) > 0) {
      }
      if (Children().empty()) break;
    }
  }
  // The child's pid is only signalled while it is unreaped, so never reused.
  if (!exited) Stop(child);
  for (pid_t orphan : Children()) Stop(orphan);
  if (!seen && exited) {
    std::fprintf(stderr, "the program and all it started ended before it painted\n");
    return 1;
  }
  if (!seen) {
    std::fprintf(stderr, "no paint within %d ms\n", std::atoi(argv[4]));
    return 1;
  }
  std::printf("%.3f", std::chrono::duration<double, std::milli>(end - start).count());
  if (stamp) std::printf(" %lld", static_cast<long long>(forkStamp.tv_sec) * 1000000000 + forkStamp.tv_nsec);
  std::printf("\n");
  XCloseDisplay(display);
  return 0;
}
