// Where the launcher keeps and finds its files. Folder values end with "/";
// the empty string stands for the current directory, so paths are a folder
// value followed directly by a file name.
#pragma once

#include <string>
#include <string_view>

#include "launcher/version_file.h"

namespace launcher {

/// The per-user folder's name inside the home folder.
inline constexpr std::string_view kUserFolderName = "Dezez";
/// The application bundle's folder name.
inline constexpr std::string_view kBundleName = "Duvudader.app";

/// The per-user folder (home folder + "Dezez/"), created when missing (that
/// one folder only, mode 0700 less the umask). Empty when it neither exists
/// nor can be created, and when the folder there (a link to one counts, by
/// its target) belongs to another user or its group or others may write it.
/// The home folder is the running start's (StartContext), taken once.
std::string UserAppFolder();

/// The bundle base folder: the "Duvudader.app/Contents/" that holds the
/// running executable, or that relative path when the executable is not in
/// such a bundle.
std::string GetBaseDir();

/// The runtime folder: GetBaseDir() + "jre/".
std::string JREFolder();

/// The runtime's program the client is started with: JREFolder() + "bin/java".
std::string RuntimeProgram();

/// The bundle's icon (the plist's CFBundleIconFile): GetBaseDir() +
/// "Resources/Duvudader.icns".
std::string BundleIconFile();

/// The last line of UserAppFolder() + VersionFileNameFor(name), read afresh. Throws
/// EInOutError when the file cannot be opened or read, and when it is not a
/// regular file (which is never opened in a way that could block).
std::string ReadVersion(const std::string& name);

// ---- Seams: the same rules on values handed in, for tests.

/// UserAppFolder() for a given home folder.
std::string UserAppFolderIn(const std::string& homeFolder);

/// What UserAppFolderIn would find in a home folder, looked at without
/// creating or changing anything (for a dry run of the start).
enum class UserFolderState {
  kPrivate,     ///< there, and only this user may write it: used
  kMissing,     ///< not there: created when the home folder exists
  kNotPrivate,  ///< there but another user's, or others may write it: not used
  kNotFolder,   ///< something else has its name: not used
};
UserFolderState InspectUserAppFolder(const std::string& homeFolder);

/// GetBaseDir() for a given executable path.
std::string GetBaseDirFrom(const std::string& executablePath);

}  // namespace launcher
