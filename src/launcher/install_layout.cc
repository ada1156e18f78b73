#include "launcher/install_layout.h"

#include "platform/files.h"
#include "platform/os.h"

namespace launcher {

namespace {

UserFolderState LookAtUserAppFolder(const std::string& homeFolder, const std::string& folder) {
  // Only a folder nobody else may write is ours to use: another user who
  // made it first (in a shared temporary folder, say), or who may write into
  // it, could swap a package between its check and its start.
  // What cannot be looked at (in a home folder this user may not search) is
  // neither used nor made.
  const platform::Result<bool> isFolder = platform::DirectoryExists(folder);
  if (!isFolder) return UserFolderState::kCannotCreate;
  if (*isFolder)
    return platform::IsPrivateFolder(folder).value_or(false) ? UserFolderState::kPrivate : UserFolderState::kNotPrivate;
  if (platform::FileExists(folder).value_or(true)) return UserFolderState::kNotFolder;
  return platform::DirectoryExists(homeFolder).value_or(false) && platform::MayCreateIn(homeFolder)
             ? UserFolderState::kMissing
             : UserFolderState::kCannotCreate;
}

}  // namespace

UserFolder FindUserAppFolder(const std::string& homeFolder, FolderMaking making) {
  const std::string folder = homeFolder + std::string(kUserFolderName);
  UserFolderState state = LookAtUserAppFolder(homeFolder, folder);
  if (state == UserFolderState::kMissing && making == FolderMaking::kCreate) {
    // One made by another start in the meantime is looked at as well.
    const platform::Result<void> created = platform::CreatePrivateFolder(folder);
    state = created || created.error().kind == platform::Error::Kind::kExists ? LookAtUserAppFolder(homeFolder, folder)
                                                                               : UserFolderState::kCannotCreate;
  }
  if (state == UserFolderState::kPrivate && making == FolderMaking::kCreate) {
    // Nobody else may write it, so nothing in it is anyone else's; that others
    // may also read it is closed here (best effort: its files are the user's
    // alone anyway).
    (void)platform::CloseFolderToOthers(folder);
  }
  const bool used = state == UserFolderState::kPrivate ||
                    (state == UserFolderState::kMissing && making == FolderMaking::kLookOnly);
  return {state, folder + "/", used};
}

std::string UserAppFolder(const std::string& homeFolder) {
  const UserFolder found = FindUserAppFolder(homeFolder, FolderMaking::kCreate);
  return found.used ? found.path : std::string();
}

std::string GetBaseDir(const std::string& executablePath) {
  const std::size_t lastSlash = executablePath.rfind('/');
  const std::string folder =
      lastSlash == std::string::npos ? std::string() : executablePath.substr(0, lastSlash + 1);
  const std::size_t bundleAt = folder.find(kBundleName);
  const std::string prefix = bundleAt == std::string::npos ? std::string() : folder.substr(0, bundleAt);
  return prefix + std::string(kBundleName) + "/Contents/";
}

std::string GetBaseDir(System& system) { return GetBaseDir(system.ExecutablePath().value_or(std::string())); }

std::string JREFolder(const std::string& baseDir) { return baseDir + "jre/"; }

std::string RuntimeProgram(const std::string& baseDir) { return JREFolder(baseDir) + "bin/java"; }

std::string BundleIconFile(const std::string& baseDir) { return baseDir + "Resources/Duvudader.icns"; }

std::string ReadVersion(System& system, const std::string& userFolder, const std::string& name) {
  return system.ReadVersionFile(userFolder + VersionFileNameFor(name));
}

}  // namespace launcher
