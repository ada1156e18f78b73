#include "platform/output_keeper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#include "platform/folder_listing.h"

namespace platform {

namespace {

// Where the system lists this process's open descriptors (on Linux a link to
// /proc/self/fd; on macOS a file system of its own).
constexpr const char* kOpenDescriptorsFolder = "/dev/fd";
// Without that list, every descriptor up to this one is closed.
constexpr long kMaxDescriptorWithoutList = 65536;
constexpr std::size_t kCopyBlockBytes = 64 * 1024;

// This process's open descriptors, listed before a fork so that the child
// need not list them: after a fork only calls that are safe in a signal
// handler may be made.
std::vector<int> OpenDescriptors() {
  std::vector<int> open;
  if (Result<FolderListing> listing = FolderListing::Open(kOpenDescriptorsFolder)) {
    if (const Result<std::vector<std::string>> names = listing->Names()) {
      for (const std::string& name : *names) {
        int fd = -1;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (error == std::errc() && end == name.data() + name.size() && fd >= 0) open.push_back(fd);
      }
      return open;
    }
  }
  const long limit = std::min(sysconf(_SC_OPEN_MAX) > 0 ? sysconf(_SC_OPEN_MAX) : 1024L, kMaxDescriptorWithoutList);
  for (long fd = 0; fd < limit; ++fd) open.push_back(static_cast<int>(fd));
  return open;
}

// A pipe whose ends are closed on exec; false with errno set.
bool ClosedOnExecPipe(FileDescriptor& readEnd, FileDescriptor& writeEnd) {
  int ends[2] = {-1, -1};
  if (pipe(ends) != 0) return false;
  readEnd = FileDescriptor(ends[0]);
  writeEnd = FileDescriptor(ends[1]);
  for (const int fd : ends)
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
  return true;
}

// The keeper's whole life, in the forked child: copy, cap, drain, end.
[[noreturn]] void KeepOutput(int from, int to, std::uint64_t maxBytes, const char* note, std::size_t noteBytes) {
  char block[kCopyBlockBytes];
  std::uint64_t kept = 0;
  bool noted = false;
  for (;;) {
    const ssize_t got = read(from, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(got), maxBytes - kept));
    if (take > 0) {
      (void)WriteFully(to, block, take);
      kept += take;
    }
    if (take < static_cast<std::size_t>(got) && !noted) {
      (void)WriteFully(to, note, noteBytes);
      noted = true;
    }
  }
  _exit(0);
}

}  // namespace

Result<FileDescriptor> StartOutputKeeper(const std::string& path, const std::string& previousPath,
                                         std::uint64_t maxBytes) {
  // The last run's file becomes the one before; a link is removed itself,
  // never followed; anything else there is left alone and refused.
  struct stat there {};
  if (lstat(path.c_str(), &there) == 0) {
    if (S_ISREG(there.st_mode)) {
      if (rename(path.c_str(), previousPath.c_str()) != 0) return FailWithErrno(errno);
    } else if (S_ISLNK(there.st_mode)) {
      if (unlink(path.c_str()) != 0) return FailWithErrno(errno);
    } else {
      return Fail(Error::Kind::kNotRegular);
    }
  }
  FileDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return FailWithErrno(errno);
  if (fchmod(file.get(), 0600) != 0) return FailWithErrno(errno);

  FileDescriptor readEnd(-1), writeEnd(-1);
  if (!ClosedOnExecPipe(readEnd, writeEnd)) return FailWithErrno(errno);
  // The keeper closes its end of this once it holds nothing else of ours.
  FileDescriptor closedRead(-1), closedWrite(-1);
  if (!ClosedOnExecPipe(closedRead, closedWrite)) return FailWithErrno(errno);

  char note[96];
  const int noteBytes = std::snprintf(note, sizeof note, "\n[output beyond the first %llu bytes left out]\n",
                                      static_cast<unsigned long long>(maxBytes));
  const std::vector<int> open = OpenDescriptors();
  const pid_t keeper = fork();
  if (keeper < 0) return FailWithErrno(errno);
  if (keeper == 0) {
    // Nothing of this process stays open in the keeper: not the start lock
    // (held as long as any copy of it is open), not the display, not the
    // pipe's write end (whose last copy closing ends the keeper).
    for (const int fd : open)
      if (fd != readEnd.get() && fd != file.get() && fd != closedWrite.get()) close(fd);
    close(closedWrite.get());
    KeepOutput(readEnd.get(), file.get(), maxBytes, note, noteBytes > 0 ? static_cast<std::size_t>(noteBytes) : 0);
  }
  // Back only once the keeper has closed every copy it had: a lock given up
  // after this call is free at once, not when the keeper is next scheduled.
  closedWrite = FileDescriptor(-1);
  char none = 0;
  ssize_t got;
  do {
    got = read(closedRead.get(), &none, 1);
  } while (got < 0 && errno == EINTR);
  return writeEnd;
}

}  // namespace platform
