// Real files in a scoped temporary folder, for tests that exercise the
// operating system's own behaviour.
#pragma once

#include <string>

namespace testsupport {

/// A fresh folder "<build>/test-tmp/LABEL.XXXXXX", removed with everything
/// in it by the destructor (read-only folders a test left behind included).
class TempDir {
 public:
  explicit TempDir(const std::string& label = "tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The folder, without a trailing "/".
  const std::string& Path() const { return path_; }
  /// Path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return File(name); }

 private:
  std::string path_;
};

/// The root below which every TempDir is made.
std::string TestTempRoot();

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
/// The names in FOLDER, "." and ".." left out, sorted, joined by one blank.
std::string ListFolder(const std::string& folder);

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

}  // namespace testsupport
