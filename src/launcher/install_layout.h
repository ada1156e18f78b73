// Where the launcher keeps and finds its files, and what the version file
// holds. Folder values end with "/"; the empty string stands for the current
// directory, so paths are a folder value followed directly by a file name.
#pragma once

#include <climits>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace launcher {

/// The per-user folder's name inside the home folder.
inline constexpr std::string_view kUserFolderName = "Dezez";
/// The application bundle's folder name.
inline constexpr std::string_view kBundleName = "Duvudader.app";
/// The version file's name without its ".dat".
inline constexpr std::string_view kVersionFileName = "forms";

/// An input/output failure: a file that cannot be opened or read.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The per-user folder (home folder + "Dezez/"), created when missing (that
/// one folder only, mode 0700 less the umask). Empty when it neither exists
/// nor can be created, and when the folder there (a link to one counts, by
/// its target) belongs to another user or its group or others may write it.
/// The home folder is taken once per process.
std::string UserAppFolder();

/// The bundle base folder: the "Duvudader.app/Contents/" that holds the
/// running executable, or that relative path when the executable is not in
/// such a bundle.
std::string GetBaseDir();

/// The runtime folder: GetBaseDir() + "jre/".
std::string JREFolder();

/// The last line of UserAppFolder() + name + ".dat", read afresh. Throws
/// EInOutError when the file cannot be opened or read, and when it is not a
/// regular file (which is never opened in a way that could block).
std::string ReadVersion(const std::string& name);

/// A name fit to be a file name in the per-user folder and the last segment
/// of a download URL: no "/", and no NUL byte (which would cut the name short
/// where the system sees it).
bool IsValidPackageName(const std::string& name);

// ---- Seams: the same rules on values handed in, for tests.

/// Looks up an environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

/// The home folder from these variables: "HOME", else the first non-empty of
/// "TEMP", "TMP", "TMPDIR", else "/tmp/"; always ending with "/".
std::string HomeFolderFrom(const EnvLookup& getEnv);

/// UserAppFolder() for a given home folder.
std::string UserAppFolderIn(const std::string& homeFolder);

/// GetBaseDir() for a given executable path.
std::string GetBaseDirFrom(const std::string& executablePath);

/// ReadVersion() for a given file path.
std::string ReadLastLineOfFile(const std::string& path);

/// No line can matter beyond the longest file name the system allows: a
/// longer package name fails as a file name anyway. Keeping one byte more
/// than that keeps an over-long name over-long, so it still fails, while a
/// version file of any size costs no more memory than this.
inline constexpr std::size_t kMaxKeptLineBytes = NAME_MAX + 1;

/// The version file's line rules on bytes fed in pieces of any size: a line
/// ends at "\n", "\r\n" or "\r"; a terminator at the very end starts no
/// further line; nothing is decoded or trimmed. Keeps at most
/// kMaxKeptLineBytes of the current line.
class LastLineScanner {
 public:
  void Feed(std::string_view bytes);
  /// The last line so far (the empty string before any byte).
  const std::string& LastLine() const { return line_; }

 private:
  std::string line_;
  bool lineOpen_ = false;       // bytes of the current line were seen
  bool afterCarriageReturn_ = false;  // a "\n" next belongs to that "\r"
};

}  // namespace launcher
