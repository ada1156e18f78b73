// A fresh folder under the build folder, removed with everything in it by
// the destructor.
#pragma once

#include <string>

#include "fs/fs_support.h"

namespace testnet {

class TempDir {
 public:
  /// Creates "<build>/test-tmp/LABEL.XXXXXX". Throws on failure.
  explicit TempDir(const std::string& label = "tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The folder's path, without a trailing "/".
  const std::string& Path() const { return path_; }
  /// path() + "/" + NAME.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// The root below which every TempDir is made.
std::string TestTempRoot();

// Whole files, read and written as the file-system helpers do.
using testfs::ReadFile;
using testfs::WriteFile;

/// The names in FOLDER, "." and ".." left out, sorted.
std::string ListFolder(const std::string& folder);

}  // namespace testnet
