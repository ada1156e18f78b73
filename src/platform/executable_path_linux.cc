// The running executable's path on Linux: the kernel's link to it, with the
// first element of the command line as the fallback.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/file_descriptor.h"
#include "platform/os.h"

namespace platform {

namespace {

// A path longer than this is not a path the kernel can hand to exec
// (PATH_MAX is 4096); the limit bounds both reads below.
constexpr std::size_t kMaxExecutablePathBytes = 4096;

std::string ReadExeLink() {
  std::string buffer(kMaxExecutablePathBytes + 1, '\0');
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) > kMaxExecutablePathBytes) return {};
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

std::string ReadFirstArgument() {
  const FileDescriptor fd(open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  std::string buffer(kMaxExecutablePathBytes + 1, '\0');
  buffer.resize(ReadFully(fd.get(), buffer.data(), buffer.size()).value_or(0U));
  const std::size_t end = buffer.find('\0');
  if (end == std::string::npos) return {};  // no complete first argument
  buffer.resize(end);
  return buffer;
}

}  // namespace

Result<std::string> ExecutablePath() {
  std::string path = ReadExeLink();
  if (path.empty()) path = ReadFirstArgument();
  if (path.empty()) return Fail(Error::Kind::kMissing);
  return path;
}

}  // namespace platform
