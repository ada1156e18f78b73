#include "launcher/install_layout.h"

#include <sys/stat.h>

#include <cerrno>

#include "launcher/program_body.h"
#include "platform/system.h"

namespace launcher {

namespace {

std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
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

std::string ReadVersion(const std::string& name) {
  return CurrentSystem().ReadVersionFile(UserAppFolder() + name + ".dat");
}

}  // namespace launcher
