// The folder a release goes into (the web server's /public/), and the files
// written there: each one staged whole in a private folder inside it, made
// durable, then moved into place by one rename, so that a reader at any
// moment finds the old file or the new one, never a part.
//
// The version file and its signature must change together, and two renames
// cannot do that: a publish stopped between them (killed, or a power cut)
// would leave a pair that no launcher accepts. So both names are links into
// ".dezez-release", itself a link to the folder of the current pair
// (".dezez-release.SECONDS"); one rename of that link switches the pair.
// Every step is made durable before the next, so the folder is at all times
// the old release or the new one, and what a stopped publish left behind is
// removed by the next.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/file_descriptor.h"
#include "signing.h"

namespace publish {

/// A file operation that failed; the text names the file and the cause.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// True when the two regular files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b);

/// Called before each change to the release folder's contents (a folder or
/// file made, a block written, a flush, a rename, a link, a removal), with
/// what is about to happen: where a test stops a publish, step by step.
using StepObserver = std::function<void(const std::string& step)>;

/// The release folder, held exclusively while this object lives, so two
/// publishes into one folder cannot interleave. Throws FileError when the
/// folder cannot be opened or another publish holds it.
class ReleaseFolder {
 public:
  ReleaseFolder(std::string path, StepObserver beforeStep);
  ~ReleaseFolder();
  ReleaseFolder(const ReleaseFolder&) = delete;
  ReleaseFolder& operator=(const ReleaseFolder&) = delete;

  /// path + "/" + name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  /// Removes what a stopped publish left behind: staging folders, a link
  /// not yet moved in, pair folders no link leads to.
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
  /// Makes the staged version file and signature (versionFile and
  /// versionFile + ".minisig") the current pair in one step (see above),
  /// the pair's folder named for the timestamp. The staging folder becomes
  /// that pair's folder; nothing else may be staged after it.
  void CommitVersionPair(const std::string& versionFile, std::uint64_t timestamp);

 private:
  void Step(const std::string& what) const;
  void Flush();
  void Rename(const std::string& from, const std::string& to);
  void Link(const std::string& target, const std::string& name);
  void LinkPairNames(const std::string& versionFile);
  void RemoveStaging() noexcept;
  std::string path_;
  StepObserver beforeStep_;
  platform::FileDescriptor fd_{-1};
  std::string staging_;  // empty while nothing is staged
};

}  // namespace publish
