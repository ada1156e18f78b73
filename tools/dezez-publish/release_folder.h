// The folder a release goes into (the web server's /public/), and the files
// written there: each one staged whole in a private folder inside it, made
// durable, then moved into place by one rename, so that a reader at any
// moment finds the old file or the new one, never a part.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "signing.h"

namespace publish {

/// A file operation that failed; the text names the file and the cause.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// True when the two regular files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b);

/// The release folder, held exclusively while this object lives, so two
/// publishes into one folder cannot interleave. Throws FileError when the
/// folder cannot be opened or another publish holds it.
class ReleaseFolder {
 public:
  explicit ReleaseFolder(std::string path);
  ~ReleaseFolder();
  ReleaseFolder(const ReleaseFolder&) = delete;
  ReleaseFolder& operator=(const ReleaseFolder&) = delete;

  /// path + "/" + name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  /// Removes staging folders that a killed publish left behind.
  void RemoveLeftovers();

  /// Creates the private staging folder inside the release folder.
  void BeginStaging();
  /// Where a staged file lies before it is moved into place.
  std::string StagedPath(const std::string& name) const { return staging_ + "/" + name; }
  /// Stages the bytes as the file `name`, readable by the web server.
  void Stage(const std::string& name, const std::string& bytes);
  /// Stages a copy of the file at `source` under `name`; returns the hash of
  /// the bytes copied.
  FileHash StageCopy(const std::string& source, const std::string& name, std::uint64_t& bytesCopied);
  /// Moves the staged file into the release folder, replacing what stood
  /// there under that name, and makes the move durable.
  void Commit(const std::string& name);

 private:
  void RemoveStaging() noexcept;
  std::string path_;
  int fd_ = -1;
  std::string staging_;  // empty while nothing is staged
};

}  // namespace publish
