// The POSIX facilities shared by Linux and macOS.
#include "platform/os.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<void> SetCurrentDir(const std::string& path) {
  if (chdir(path.c_str()) != 0) return FailWithErrno(errno);
  return {};
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

void ExitProcess(int status) {
  std::fflush(nullptr);
  std::exit(status);
}

void ExitAtOnceWithSuccess() { _exit(0); }

}  // namespace platform
