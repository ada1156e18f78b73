// The POSIX facilities shared by Linux and macOS.
#include "platform/os.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace platform {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A variable set to the empty string yields an empty string, not nothing.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<void> SetCurrentDir(const std::string& path) {
  if (chdir(path.c_str()) != 0) return FailWithErrno(errno);
  return {};
}

namespace {

// What stat finds there, links followed: nothing there is no error.
Result<std::optional<struct stat>> StatIfThere(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return std::optional<struct stat>(info);
  // Errors IsAbsence accepts mean nothing is there: an empty optional, not a failure.
  if (IsAbsence(errno)) return std::optional<struct stat>();
  return FailWithErrno(errno);
}

}  // namespace

Result<bool> DirectoryExists(const std::string& path) {
  const Result<std::optional<struct stat>> found = StatIfThere(path);
  if (!found) return MakeUnexpected(found.error());
  // Nothing there gives false; a folder, or a link leading to one, gives true.
  return *found && S_ISDIR((*found)->st_mode);
}

Result<bool> FileExists(const std::string& path) {
  const Result<std::optional<struct stat>> found = StatIfThere(path);
  if (!found) return MakeUnexpected(found.error());
  // Any non-folder counts, so a device such as /dev/null gives true.
  return *found && !S_ISDIR((*found)->st_mode);
}

void ExitProcess(int status) {
  // Flushes every C output stream so nothing buffered is lost.
  std::fflush(nullptr);
  std::exit(status);
}

// Unlike exit, _exit runs no atexit handlers and flushes no stdio buffers.
void ExitAtOnceWithSuccess() { _exit(0); }

}  // namespace platform
