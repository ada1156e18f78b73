// Times a program from its start to the moment the X server first shows a
// given picture, or a given colour, at a given place of the root window: the
// first paint as any other client of the server would see it.
//
//   first_paint_probe [--patience MS] --picture PNG [--stamp] X Y TIMEOUT_MS PROGRAM [ARG...]
//   first_paint_probe [--patience MS] [--block N] [--stamp] X Y RRGGBB TIMEOUT_MS PROGRAM [ARG...]
//
// It connects to $DISPLAY, waits until the place does not show what it looks
// for (a previous run's window is gone), asks the X server to report every
// change of the screen's contents (a DAMAGE object on the root window, whose
// contents hold every window's), takes the time, forks and execs PROGRAM
// (searched on PATH), and then sleeps in the server's events: the place is
// read back with XGetImage only after a drawing touched it, once for each
// batch of reports. So the probe costs the program's own round trips
// nothing while the program opens its display and sets up its windows (a
// probe that reads the screen back in a loop keeps the server busy
// answering it). It prints the milliseconds from just before the fork to the
// read that first shows it, then ends the program with SIGTERM and waits for
// it. Exit status 0 on a measurement, 1 on a time-out or a failure (the
// reason goes to stderr).
//
// --picture PNG: every pixel of the picture (8-bit, opaque) must be on the
// screen with its top left at X, Y. Without it: the pixel at X, Y shows the
// colour; with --block N every pixel of the N x N square whose top left is
// X, Y does (a plain colour such as white also turns up in single pixels of
// the X server's patterned root window). --stamp: the figure is followed by
// the CLOCK_MONOTONIC nanoseconds of the fork, so that a program's own time
// stamps can be placed on the same line; and then by the number of reads
// back the measurement made. PROGRAM's standard output goes to /dev/null,
// so the probe's own holds just the figures. The probe is a subreaper: what
// PROGRAM starts and leaves behind (a client the launcher spawned) becomes
// the probe's child and is ended with it, by its pid. --patience MS: how long
// each of them may take to end after SIGTERM before it is killed (5 s
// without it); a client that writes something as it ends (its class
// archive) needs that long to finish it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The program's window must be gone before the next run starts; a program
// that ignores SIGTERM this long is killed (unless --patience says otherwise).
constexpr auto kStopTimeout = std::chrono::seconds(5);

// What the probe looks for: a width x height rectangle of the root window at
// x, y holding these pixel values (in the screen's format), row by row.
struct Target {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<unsigned long> pixels;
};

// Whether the screen shows the target now.
bool Shows(Display* display, Window root, const Target& target) {
  XImage* image = XGetImage(display, root, target.x, target.y, static_cast<unsigned>(target.width),
                            static_cast<unsigned>(target.height), AllPlanes, ZPixmap);
  if (!image) return false;
  bool all = true;
  const unsigned long* want = target.pixels.data();
  for (int row = 0; row < target.height && all; ++row) {
    for (int column = 0; column < target.width && all; ++column) all = XGetPixel(image, column, row) == *want++;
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

void Stop(pid_t child, Clock::duration patience) {
  kill(child, SIGTERM);
  auto deadline = Clock::now() + patience;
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
// every orphan of the program's tree; the youngest first.
std::vector<pid_t> Children() {
  std::vector<std::pair<unsigned long long, pid_t>> found;  // start time, pid
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return {};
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
    // Field 22, the start time, is the 20th after COMM.
    char state = 0;
    long parent = 0;
    unsigned long long started = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                    &state, &parent, &started) == 3 &&
        parent == self) {
      found.emplace_back(started, static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<pid_t> out;
  for (const auto& [started, pid] : found) out.push_back(pid);
  return out;
}


// The pixel value of an 8-bit RGB colour on the visual.
unsigned long PixelValue(Visual* visual, unsigned long r, unsigned long g, unsigned long b) {
  return Shift(r, visual->red_mask) | Shift(g, visual->green_mask) | Shift(b, visual->blue_mask);
}

// Reads an opaque PNG into the target's pixels; false (with the reason on
// stderr) when it cannot be read.
bool ReadPicture(const char* path, Visual* visual, Target& target) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path)) {
    std::fprintf(stderr, "%s: %s\n", path, png.message);
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", path, png.message);
    return false;
  }
  target.width = static_cast<int>(png.width);
  target.height = static_cast<int>(png.height);
  target.pixels.clear();
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    target.pixels.push_back(PixelValue(visual, rgb[i], rgb[i + 1], rgb[i + 2]));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int block = 1;
  const char* picture = nullptr;
  bool stamp = false;
  Clock::duration patience = kStopTimeout;
  if (argc > 2 && std::strcmp(argv[1], "--patience") == 0) {
    patience = std::chrono::milliseconds(std::atoi(argv[2]));
    argv += 2;
    argc -= 2;
  }
  if (argc > 2 && std::strcmp(argv[1], "--picture") == 0) {
    picture = argv[2];
    argv += 2;
    argc -= 2;
  } else if (argc > 2 && std::strcmp(argv[1], "--block") == 0) {
    block = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc > 1 && std::strcmp(argv[1], "--stamp") == 0) {
    stamp = true;
    ++argv;
    --argc;
  }
  // With a picture there is no colour among the arguments.
  const int positional = picture ? 5 : 6;
  if (argc < positional || block < 1) {
    std::fprintf(stderr,
                 "usage: first_paint_probe [--patience MS] --picture PNG [--stamp] X Y TIMEOUT_MS PROGRAM [ARG...]\n"
                 "       first_paint_probe [--patience MS] [--block N] [--stamp] X Y RRGGBB TIMEOUT_MS PROGRAM"
                 " [ARG...]\n");
    return 1;
  }
  Target target;
  target.x = std::atoi(argv[1]);
  target.y = std::atoi(argv[2]);
  const char* timeoutArg = argv[positional - 2];
  char** program = argv + positional - 1;
  auto timeout = std::chrono::milliseconds(std::atoi(timeoutArg));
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
  if (picture) {
    if (!ReadPicture(picture, visual, target)) return 1;
  } else {
    unsigned long rgb = std::strtoul(argv[3], nullptr, 16);
    target.width = target.height = block;
    target.pixels.assign(static_cast<std::size_t>(block) * static_cast<std::size_t>(block),
                         PixelValue(visual, rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF));
  }
  // A previous run's window may still be going away.
  auto settle = Clock::now() + kStopTimeout;
  while (Shows(display, root, target)) {
    if (Clock::now() > settle) {
      std::fprintf(stderr, "the place shows what is looked for before the start\n");
      return 1;
    }
    usleep(1000);
  }

  int damageEvent = 0, damageError = 0;
  if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
    std::fprintf(stderr, "the X server has no DAMAGE extension\n");
    return 1;
  }
  // Every drawing on the screen is reported as a rectangle of the root
  // window; XSync makes sure the server has the object before the program
  // starts.
  const Damage damage = XDamageCreate(display, root, XDamageReportRawRectangles);
  XSync(display, False);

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
    execvp(program[0], program);
    _exit(127);
  }
  bool seen = false, exited = false;
  int reads = 0;
  Clock::time_point end;
  while (!seen && Clock::now() - start < timeout) {
    // Whether a drawing touched the place since the last look. The server's
    // reports are taken as they come; the process's end is looked at every
    // 100 ms without a word to the server.
    bool touched = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != damageEvent + XDamageNotify) continue;
      const XRectangle& a = reinterpret_cast<XDamageNotifyEvent&>(event).area;
      touched = touched || (a.x < target.x + target.width && target.x < a.x + a.width &&
                            a.y < target.y + target.height && target.y < a.y + a.height);
    }
    if (touched) {
      ++reads;
      if (Shows(display, root, target)) {
        end = Clock::now();
        seen = true;
        break;
      }
      continue;  // more may have come while the place was read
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
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    (void)poll(&connection, 1, 100);
  }
  XDamageDestroy(display, damage);
  // The child's pid is only signalled while it is unreaped, so never reused.
  if (!exited) Stop(child, patience);
  // What the program left is ended youngest first, as a user ends what
  // they see (the client) and what served it then ends by itself: a
  // launcher's output keeper, which reads the client's output until the
  // client and whatever it starts as it ends (a Java 25 runtime's cache
  // writer) have closed it. Ended before them, it leaves them writing into
  // a pipe nobody reads, and the cache writer dies of SIGPIPE as it prints
  // its first line. Listed anew after each: an orphan's own children come
  // to this process when it ends.
  for (std::vector<pid_t> left = Children(); !left.empty(); left = Children()) Stop(left.front(), patience);
  if (!seen && exited) {
    std::fprintf(stderr, "the program and all it started ended before it painted\n");
    return 1;
  }
  if (!seen) {
    std::fprintf(stderr, "no paint within %d ms\n", std::atoi(timeoutArg));
    return 1;
  }
  std::printf("%.3f", std::chrono::duration<double, std::milli>(end - start).count());
  if (stamp) {
    std::printf(" %lld %d", static_cast<long long>(forkStamp.tv_sec) * 1000000000 + forkStamp.tv_nsec, reads);
  }
  std::printf("\n");
  XCloseDisplay(display);
  return 0;
}
