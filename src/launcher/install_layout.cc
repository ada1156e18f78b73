#include "launcher/install_layout.h"

#include "launcher/start_context.h"
#include "platform/files.h"
#include "platform/os.h"

namespace launcher {

UserFolderState InspectUserAppFolder(const std::string& homeFolder) {
  const std::string folder = homeFolder + std::string(kUserFolderName);
  // Only a folder nobody else may write is ours to use: another user who
  // made it first (in a shared temporary folder, say), or who may write into
  // it, could swap a package between its check and its start.
  if (platform::DirectoryExists(folder))
    return platform::IsPrivateFolder(folder) ? UserFolderState::kPrivate : UserFolderState::kNotPrivate;
  return platform::FileExists(folder) ? UserFolderState::kNotFolder : UserFolderState::kMissing;
}

std::string UserAppFolderIn(const std::string& homeFolder) {
  const std::string folder = homeFolder + std::string(kUserFolderName);
  UserFolderState state = InspectUserAppFolder(homeFolder);
  if (state == UserFolderState::kMissing) {
    // One made by another start in the meantime is looked at as well.
    const platform::Result<void> created = platform::CreatePrivateFolder(folder);
    if (created || created.error().kind == platform::Error::Kind::kExists) state = InspectUserAppFolder(homeFolder);
  }
  return state == UserFolderState::kPrivate ? folder + "/" : std::string();
}

std::string UserAppFolder() { return UserAppFolderIn(CurrentStart().homeFolder()); }

std::string GetBaseDirFrom(const std::string& executablePath) {
  const std::size_t lastSlash = executablePath.rfind('/');
  const std::string folder =
      lastSlash == std::string::npos ? std::string() : executablePath.substr(0, lastSlash + 1);
  const std::size_t bundleAt = folder.find(kBundleName);
  const std::string prefix = bundleAt == std::string::npos ? std::string() : folder.substr(0, bundleAt);
  return prefix + std::string(kBundleName) + "/Contents/";
}

std::string GetBaseDir() { return GetBaseDirFrom(CurrentStart().system().ExecutablePath()); }

std::string JREFolder() { return GetBaseDir() + "jre/"; }

std::string RuntimeProgram() { return JREFolder() + "bin/java"; }

std::string BundleIconFile() { return GetBaseDir() + "Resources/Duvudader.icns"; }

std::string ReadVersion(const std::string& name) {
  return CurrentStart().system().ReadVersionFile(UserAppFolder() + VersionFileNameFor(name));
}

}  // namespace launcher
