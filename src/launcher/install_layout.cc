#include "launcher/install_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file_descriptor.h"
#include "launcher/program_body.h"
#include "platform/system.h"

namespace launcher {

namespace {

// A version file is read in pieces of this size, so its length never decides
// how much memory a read takes.
constexpr std::size_t kVersionReadBlockBytes = 64 * 1024;

std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

using platform::FileDescriptor;

std::string IoFailure(const char* what, const std::string& path, int error) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(error);
}

}  // namespace

std::string HomeFolderFrom(const EnvLookup& getEnv) {
  for (const char* name : {"HOME", "TEMP", "TMP", "TMPDIR"}) {
    const std::optional<std::string> value = getEnv(name);
    if (value && !value->empty()) return WithTrailingSlash(*value);
  }
  return "/tmp/";
}

std::string UserAppFolderIn(const std::string& homeFolder) {
  const std::string folder = homeFolder + std::string(kUserFolderName);
  const std::string result = folder + "/";
  if (platform::DirectoryExists(folder)) return result;
  if (mkdir(folder.c_str(), 0777) == 0) return result;
  // Another process may have created it between the test and mkdir.
  if (errno == EEXIST && platform::DirectoryExists(folder)) return result;
  return {};
}

std::string UserAppFolder() {
  // The home folder is the process's first look at the environment; later
  // changes of it are not seen.
  static const std::string homeFolder = HomeFolderFrom([](const std::string& name) { return CurrentSystem().GetEnv(name); });
  return UserAppFolderIn(homeFolder);
}

std::string GetBaseDirFrom(const std::string& executablePath) {
  const std::size_t lastSlash = executablePath.rfind('/');
  const std::string folder =
      lastSlash == std::string::npos ? std::string() : executablePath.substr(0, lastSlash + 1);
  const std::size_t bundleAt = folder.find(kBundleName);
  const std::string prefix = bundleAt == std::string::npos ? std::string() : folder.substr(0, bundleAt);
  return prefix + std::string(kBundleName) + "/Contents/";
}

std::string GetBaseDir() { return GetBaseDirFrom(CurrentSystem().ExecutablePath()); }

std::string JREFolder() { return GetBaseDir() + "jre/"; }

void LastLineScanner::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (afterCarriageReturn_) {
      afterCarriageReturn_ = false;
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        continue;
      }
    }
    // Any byte that remains begins a line, and that line is the last so far.
    if (!lineOpen_) {
      line_.clear();
      lineOpen_ = true;
    }
    const std::size_t end = bytes.find_first_of("\r\n");
    const std::string_view content = bytes.substr(0, end);
    if (line_.size() < kMaxKeptLineBytes)
      line_.append(content.substr(0, kMaxKeptLineBytes - line_.size()));
    if (end == std::string_view::npos) return;
    lineOpen_ = false;
    afterCarriageReturn_ = bytes[end] == '\r';
    bytes.remove_prefix(end + 1);
  }
}

std::string ReadVersion(const std::string& name) {
  return CurrentSystem().ReadVersionFile(UserAppFolder() + name + ".dat");
}

std::string ReadLastLineOfFile(const std::string& path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw EInOutError(IoFailure("cannot open", path, errno));

  LastLineScanner scanner;
  const std::unique_ptr<char[]> block(new char[kVersionReadBlockBytes]);
  while (true) {
    const ssize_t got = read(fd.get(), block.get(), kVersionReadBlockBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EInOutError(IoFailure("cannot read", path, errno));
    }
    if (got == 0) break;
    scanner.Feed(std::string_view(block.get(), static_cast<std::size_t>(got)));
  }
  return scanner.LastLine();
}

bool IsValidPackageName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace launcher
