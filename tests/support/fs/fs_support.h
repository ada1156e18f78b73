// Real files in a scoped temporary folder, and running a real program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testfs {

/// A fresh folder under /tmp, removed with everything in it on destruction.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  /// The folder, without a trailing "/".
  const std::string& Path() const { return path_; }
  /// path() + "/" + name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Writes the bytes as the whole file; throws std::runtime_error on failure.
void WriteFile(const std::string& path, const std::string& bytes);
/// The whole file; throws std::runtime_error on failure.
std::string ReadFile(const std::string& path);
/// Creates the folder and any missing parents; throws on failure.
void MakeDirs(const std::string& path);
/// Removes the path and everything below it; nothing when absent.
void RemoveAll(const std::string& path);
bool PathExists(const std::string& path);  ///< lstat: links not followed

/// Copies a file with its permission bits.
void CopyFile(const std::string& from, const std::string& to);

/// The directory in which the process runs, restored on destruction.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& path);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::string previous_;
};

struct RunOptions {
  /// argv[0] is the program's path; one without a "/" is looked up on PATH.
  std::vector<std::string> argv;
  /// "NAME=value" entries; nothing means the test's own environment.
  std::optional<std::vector<std::string>> env;
  std::string workingDir;  ///< empty: the test's own
  /// Prefix such as {"setpriv", "--reuid=65534", ...}; looked up on PATH.
  std::vector<std::string> wrapper;
};

struct RunResult {
  int exitStatus = -1;  ///< -1 when the program did not exit normally
  std::string out;      ///< its standard output
};

/// Runs the program to its end, capturing its standard output.
RunResult Run(const RunOptions& options);

/// The same, with the options as arguments.
RunResult Run(std::vector<std::string> argv, std::optional<std::vector<std::string>> env = std::nullopt,
              std::string workingDir = {}, std::vector<std::string> wrapper = {});

}  // namespace testfs
