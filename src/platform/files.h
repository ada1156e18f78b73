// File facilities for files the launcher keeps in the per-user folder and
// reads back: opened without ever blocking, removed without following links,
// small state replaced in one step.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"

namespace platform {

enum class OpenStatus {
  kOpened,
  kMissing,     ///< nothing there (or a path component is not a folder)
  kNotRegular,  ///< a folder, FIFO, socket or device: never read
  kError,       ///< anything else; errno says what
};

/// Opens the file for reading when it is a regular file (links followed).
/// The open never waits: a FIFO whose writer never comes, or a device, is
/// refused at once. The descriptor is -1 unless the status is kOpened.
FileDescriptor OpenRegularFile(const std::string& path, OpenStatus& status);

enum class ReadStatus { kRead, kMissing, kNotRegular, kTooLarge, kError };

/// Reads a regular file whole when it holds at most maxBytes; a larger one is
/// refused after reading maxBytes + 1 bytes, whatever its size.
ReadStatus ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& out);

/// Reads a regular file in blocks of at most blockBytes, handing each to
/// consume (an exception from it passes through). Opened as OpenRegularFile
/// opens, so what is not a regular file is refused at once; an interrupted
/// read is retried. On kError errno says what failed; kTooLarge never comes.
ReadStatus ReadFileInBlocks(const std::string& path, std::size_t blockBytes,
                            const std::function<void(const char* data, std::size_t size)>& consume);

/// A temporary file beside a target, ".NAME.PID.RANDOM.part" in the
/// target's folder, created exclusively with mode 0666 less the umask. The
/// descriptor is -1 (errno set) when none could be made.
struct TempFile {
  FileDescriptor fd{-1};
  std::string path;
};
TempFile CreateTempFileBeside(const std::string& target);

/// A temporary file older than this whose process is gone is a leftover of a
/// killed run. A live download touches its file at least once per receive
/// time-out, so the age keeps a download on another machine sharing the
/// folder (where the process check says nothing) from losing its file.
inline constexpr long kStaleTempAgeSeconds = 15 * 60;

/// Removes every leftover temporary file (the names CreateTempFileBeside
/// makes, for any target) in the folder ("" is the working directory) whose
/// process is gone and that has not been written for kStaleTempAgeSeconds.
void RemoveStaleTempFiles(const std::string& folder);

/// The replacing writer: bytes go to a temporary file beside the target
/// (CreateTempFileBeside) and reach the target's name only by Commit, one
/// rename; until then, and whenever Commit fails, the target keeps what it
/// held, and the destructor removes the temporary file. Each call that fails
/// returns false with errno set.
class ReplacingFileWriter {
 public:
  explicit ReplacingFileWriter(std::string target) : target_(std::move(target)) {}
  ~ReplacingFileWriter();
  ReplacingFileWriter(const ReplacingFileWriter&) = delete;
  ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

  bool Create();
  bool IsOpen() const { return temp_.fd.get() >= 0; }
  /// The temporary file's path while it exists.
  const std::string& TempPath() const { return temp_.path; }
  /// Makes the file readable and writable by its owner alone.
  bool RestrictToOwner();
  bool Write(const char* data, std::size_t size);
  /// Flushes the file to the disk first when asked, then renames it over the
  /// target.
  bool Commit(bool flushToDisk);

 private:
  std::string target_;
  TempFile temp_;
};

/// While it lives, a write beyond the process's file-size limit fails with
/// EFBIG instead of killing the process.
class ScopedIgnoreFileSizeSignal {
 public:
  ScopedIgnoreFileSizeSignal();
  ~ScopedIgnoreFileSizeSignal();
  ScopedIgnoreFileSizeSignal(const ScopedIgnoreFileSizeSignal&) = delete;
  ScopedIgnoreFileSizeSignal& operator=(const ScopedIgnoreFileSizeSignal&) = delete;

 private:
  bool installed_ = false;
  struct sigaction previous_ {};
};

/// Puts bytes under path in one step: a temporary file beside it, written and
/// flushed to the disk, then renamed over path, so that a reader or a power
/// loss finds the old content or the new one whole, never a part. Mode 0600.
/// False on any failure, which leaves path as it was.
bool ReplaceFileContents(const std::string& path, std::string_view bytes);

/// Removes a regular file or a symbolic link (the link, never its target);
/// a folder or anything else stays. Nothing when there is nothing.
void RemoveFileOrLink(const std::string& path);

/// The size of the regular file there (links followed); nothing for anything
/// else.
std::optional<std::uint64_t> RegularFileSize(const std::string& path);

/// True when a regular file is there (links followed).
bool IsRegularFile(const std::string& path);

/// What tells one state of a file from any other without reading it: which
/// file it is (device, inode), its size, and when its content and its inode
/// last changed (modification and change times, to the nanosecond where the
/// file system keeps them). Any write, truncation, replacement by rename or
/// setting of the times back changes at least one of them: the change time
/// is the kernel's own, which no call can set.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
  long long changedSeconds = 0;
  long changedNanoseconds = 0;

  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

/// The identity of the regular file at path (links followed, as
/// OpenRegularFile follows them); false when there is none or it cannot be
/// looked at.
bool IdentifyRegularFile(const std::string& path, FileIdentity& identity);

/// True when a folder is there (a link to one counts, by its target) that
/// belongs to the process's effective user and that neither its group nor
/// others may write: nobody else can put, swap or remove files in it.
bool IsPrivateFolder(const std::string& path);

/// What a path is, links followed, and who may change it.
struct PathOwnership {
  enum class Kind {
    kMissing,     ///< nothing under that name
    kBrokenLink,  ///< a symbolic link whose target is not there
    kFolder,
    kRegular,
    kOther,       ///< a FIFO, socket or device
    kError,       ///< it could not be looked at
  };
  Kind kind = Kind::kMissing;
  unsigned owner = 0;           ///< the owner's user id, for a folder or file
  bool othersMayWrite = false;  ///< its group or others may write it
};
PathOwnership OwnershipOf(const std::string& path);

/// Renames from to to (replacing what is there, a link itself, never its
/// target). False with errno set on failure, which leaves both as they were.
bool MoveFile(const std::string& from, const std::string& to);

/// An exclusive lock on a file (created when missing, mode 0600, never
/// through a symbolic link), held while this object lives and released by
/// Release or the process's end. Advisory: it orders the processes that take
/// it, and keeps nobody else out. The descriptor is not inherited by
/// children.
class ExclusiveFileLock {
 public:
  /// Waits for the lock on path as long as another holder keeps it.
  explicit ExclusiveFileLock(const std::string& path);
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  /// False when the file could not be opened or locked (errno says why).
  bool IsHeld() const { return fd_.get() >= 0; }
  void Release();

 private:
  FileDescriptor fd_;
};

enum class CreateFolderStatus { kCreated, kExists, kFailed };

/// Creates exactly this folder, no parent, with mode 0700 (less the umask).
CreateFolderStatus CreatePrivateFolder(const std::string& path);

}  // namespace platform
