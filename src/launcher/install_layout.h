// Where the launcher keeps and finds its files. Folder values end with "/";
// the empty string stands for the current directory, so paths are a folder
// value followed directly by a file name.
#pragma once

#include <string>
#include <string_view>

#include "launcher/system.h"
#include "launcher/version_file.h"

namespace launcher {

/// The per-user folder's name inside the home folder.
inline constexpr std::string_view kUserFolderName = "Dezez";
/// The application bundle's folder name.
inline constexpr std::string_view kBundleName = "Duvudader.app";

/// The per-user folder of this home folder (home + "Dezez/"), created when
/// missing (that one folder only, mode 0700 whatever the umask): the path of
/// FindUserAppFolder when it is used, else empty (it neither exists nor can
/// be made, or the folder there, a link to one counting by its target,
/// belongs to another user or its group or others may write it). One that
/// group or others may only read or search is closed to them (0700) and used.
std::string UserAppFolder(const std::string& homeFolder);

/// The bundle base folder of the executable at executablePath: the
/// "Duvudader.app/Contents/" at the first bundle name in its folder part, or
/// that relative path when the executable is not in such a bundle.
std::string GetBaseDir(const std::string& executablePath);

/// GetBaseDir of the running executable as the system gives its path;
/// without one, the relative "Duvudader.app/Contents/", as for an executable
/// outside a bundle.
std::string GetBaseDir(System& system);

/// The runtime folder of a bundle base folder: baseDir + "jre/".
std::string JREFolder(const std::string& baseDir);

/// The runtime's program the client is started with: JREFolder + "bin/java".
std::string RuntimeProgram(const std::string& baseDir);

/// The bundle's icon (the plist's CFBundleIconFile) for a bundle base
/// folder: baseDir + "Resources/Duvudader.icns".
std::string BundleIconFile(const std::string& baseDir);

/// The last line of userFolder + VersionFileNameFor(name), read afresh
/// through the system (System::ReadVersionFile). Throws EInOutError when
/// the file cannot be opened or read, and when it is not a regular file
/// (which is never opened in a way that could block).
std::string ReadVersion(System& system, const std::string& userFolder, const std::string& name);

/// What a start finds in the home folder under the per-user folder's name.
enum class UserFolderState {
  kPrivate,       ///< there, and only this user may write it: used
  kMissing,       ///< not there, and this user may make it in the home folder
  kCannotCreate,  ///< not there, and the home folder is missing or this user may not write it
  kNotPrivate,    ///< there but another user's, or others may write it: not used
  kNotFolder,     ///< something else has its name: not used
};

/// Whether looking for the per-user folder may make it: a start makes a
/// missing one; a dry run only looks, and a missing one it could make counts
/// as there.
enum class FolderMaking { kCreate, kLookOnly };

/// The per-user folder as a start finds it: the one rule of which folder is
/// used. A missing one is made (that one folder only, mode 0700 whatever the
/// umask) unless making is kLookOnly, and a folder another start made
/// meanwhile is looked at as well; a used one that group or others may read
/// is closed to them (0700) unless making is kLookOnly.
struct UserFolder {
  UserFolderState state = UserFolderState::kCannotCreate;
  std::string path;   ///< home + "Dezez/", used or not
  bool used = false;  ///< the start keeps its files there
};
UserFolder FindUserAppFolder(const std::string& homeFolder, FolderMaking making);

}  // namespace launcher
