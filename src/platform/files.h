// File facilities for files the launcher keeps in the per-user folder and
// reads back: opened without ever blocking, removed without following links,
// small state replaced in one step.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_descriptor.h"
#include "platform/result.h"
#include "platform/while_waiting.h"

namespace platform {

/// Opens the file for reading when it is a regular file (links followed).
/// The open never waits: a FIFO whose writer never comes, or a device, is
/// refused at once (kNotRegular); nothing there is kMissing.
Result<FileDescriptor> OpenRegularFile(const std::string& path);

/// Reads a regular file whole when it holds at most maxBytes; a larger one is
/// refused (kTooLarge) after reading maxBytes + 1 bytes, whatever its size.
/// Refuses what OpenRegularFile refuses, with the same kind.
Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes);

/// ReadSmallFile for a file nobody else can have written: one that belongs
/// to the process's effective user and that neither its group nor others
/// may write, as the descriptor read shows it (kNotPrivate otherwise).
Result<std::string> ReadPrivateSmallFile(const std::string& path, std::size_t maxBytes);

/// Reads a regular file in blocks of at most blockBytes, handing each to
/// consume (an exception from it passes through). Opened as OpenRegularFile
/// opens, so what is not a regular file is refused at once; an interrupted
/// read is retried. kTooLarge never comes.
Result<void> ReadFileInBlocks(const std::string& path, std::size_t blockBytes,
                              const std::function<void(const char* data, std::size_t size)>& consume);

/// A temporary file beside a target, ".NAME.PID.RANDOM.part" in the target's
/// folder, created exclusively with mode 0600 whatever the umask, open for
/// writing: what it becomes is the owner's alone. It reaches a name of its own only by MoveTo, one rename;
/// otherwise the destructor removes it.
class TemporaryFile {
 public:
  static Result<TemporaryFile> CreateBeside(const std::string& target);
  ~TemporaryFile();
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  /// The file's path while this object owns it, empty after MoveTo.
  const std::string& Path() const { return path_; }
  /// The descriptor open for writing, -1 once closed.
  int Descriptor() const { return fd_.get(); }
  /// Closes the descriptor (a failing close reports a lost write); the file
  /// stays and is still removed by the destructor.
  Result<void> Close();
  /// Closes the descriptor when open and renames the file to target
  /// (replacing what is there); from then on the file is no longer this
  /// object's. On failure the file stays this object's, and target keeps
  /// what it held.
  Result<void> MoveTo(const std::string& target);

 private:
  TemporaryFile(FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  void Remove();

  FileDescriptor fd_;
  std::string path_;
};

/// A temporary file older than this whose process is gone is a leftover of a
/// killed run. A live download touches its file at least once per receive
/// time-out, so the age keeps a download on another machine sharing the
/// folder (where the process check says nothing) from losing its file.
inline constexpr long kStaleTempAgeSeconds = 15 * 60;

/// Removes every leftover temporary file (the names TemporaryFile makes, for
/// any target) in the folder ("" is the working directory) whose process is
/// gone and that has not been written for kStaleTempAgeSeconds. Best effort:
/// a folder that cannot be read is left alone, and creating a file in it
/// says what is wrong.
void RemoveStaleTempFiles(const std::string& folder);

/// The replacing writer: bytes go to a temporary file beside the target
/// (TemporaryFile) and reach the target's name only by Commit, one rename;
/// until then, and whenever Commit fails, the target keeps what it held, and
/// the destructor removes the temporary file.
class ReplacingFileWriter {
 public:
  explicit ReplacingFileWriter(std::string target) : target_(std::move(target)) {}
  ReplacingFileWriter(const ReplacingFileWriter&) = delete;
  ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

  Result<void> Create();
  bool IsOpen() const { return temp_.has_value() && temp_->Descriptor() >= 0; }
  /// The temporary file's path while it exists.
  const std::string& TempPath() const;
  /// Makes the file readable and writable by its owner alone.
  Result<void> RestrictToOwner();
  Result<void> Write(const char* data, std::size_t size);
  /// Flushes the file to the disk first when asked, then renames it over the
  /// target.
  Result<void> Commit(bool flushToDisk);

 private:
  std::string target_;
  std::optional<TemporaryFile> temp_;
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
/// Any failure leaves path as it was.
Result<void> ReplaceFileContents(const std::string& path, std::string_view bytes);

/// Removes a regular file or a symbolic link (the link, never its target);
/// a folder or anything else stays (kNotRegular). Nothing there is success.
Result<void> RemoveFileOrLink(const std::string& path);

/// The size of the regular file there (links followed): kMissing when there
/// is nothing, kNotRegular for anything else.
Result<std::uint64_t> RegularFileSize(const std::string& path);

/// Whether a regular file is there (links followed; nothing there is
/// false), or why it could not be looked at.
Result<bool> IsRegularFile(const std::string& path);

/// Whether a regular file is there (links followed) that belongs to the
/// process's effective user and that neither its group nor others may
/// write: nobody else can have changed it, or can change it. Nothing there
/// is false; the error when it could not be looked at.
Result<bool> IsPrivateFile(const std::string& path);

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
/// OpenRegularFile follows them): kMissing, kNotRegular, or kOther when it
/// cannot be looked at.
Result<FileIdentity> IdentifyRegularFile(const std::string& path);

/// A regular file of the process's effective user, as ReadOwnFileHead finds
/// it: its identity and its first bytes.
struct OwnFileHead {
  FileIdentity identity;
  std::string head;
};

/// Opens the file at path without following a symbolic link there and
/// without waiting, and reads up to headBytes from its start. kMissing when
/// nothing is there; kNotRegular for a link, a folder or anything else that
/// is no regular file; kOther for a file of another user. A file of the user
/// that others may read or write is made 0600 first.
Result<OwnFileHead> ReadOwnFileHead(const std::string& path, std::size_t headBytes);

/// Whether a folder is there (a link to one counts, by its target) that
/// belongs to the process's effective user and that neither its group nor
/// others may write: nobody else can put, swap or remove files in it.
/// Nothing there is false; the error when it could not be looked at.
Result<bool> IsPrivateFolder(const std::string& path);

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

/// How a lock is waited for while another process holds it.
struct LockWait {
  /// Served by the clock while it waits (null: nothing is).
  WhileWaiting* waiting = nullptr;
  /// The longest wait; without one, as long as the holder keeps it.
  std::optional<std::chrono::milliseconds> patience = std::nullopt;
};

/// An exclusive lock on a file (mode 0600 when created, never through a
/// symbolic link), held while this object lives and released by Release,
/// the destructor or the process's end. Advisory: it orders the processes
/// that take it, and keeps nobody else out. The descriptor is not inherited
/// by children.
class ExclusiveFileLock {
 public:
  /// Whether a missing lock file is made: a start makes it, and makes it
  /// again in place of whatever lies under its name and is not a plain file
  /// of this user's that the user may read (a FIFO, a socket, a link whether
  /// it leads anywhere or not, an empty folder, another user's file, one
  /// without its owner's read bit). A look that must change nothing takes
  /// only a plain lock file that is there: kMissing when there is none, and
  /// kNotRegular for anything else, with ENOTEMPTY for a folder that holds
  /// something (which a start cannot replace either) and EINVAL otherwise.
  enum class Making { kCreate, kExistingOnly };
  /// Takes the lock on path, waiting as WAIT says while another holds it;
  /// the error when the file could not be opened, made or locked (kNotRegular
  /// when what lies there cannot be replaced; ETIMEDOUT when the patience ran
  /// out).
  static Result<ExclusiveFileLock> Acquire(const std::string& path, Making making, const LockWait& wait = {});
  ExclusiveFileLock(ExclusiveFileLock&&) noexcept = default;
  ExclusiveFileLock& operator=(ExclusiveFileLock&&) noexcept = default;
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  /// Gives the lock up now; the next holder need not wait for the destructor.
  void Release();

 private:
  explicit ExclusiveFileLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

/// Whether this process may make a new entry in the folder (its rights and
/// the mount's, as the system judges them for the real user), without
/// making one: kMissing when there is no such folder.
Result<void> MayCreateIn(const std::string& folder);

/// Creates exactly this folder, no parent, with mode 0700 whatever the umask;
/// kExists when something is already there under that name.
Result<void> CreatePrivateFolder(const std::string& path);

/// Takes the read and search bits of group and others off the folder there
/// (a link to one counts, by its target) when it belongs to the process's
/// effective user: what is in it is then the user's to read alone. Nothing
/// else is changed.
Result<void> CloseFolderToOthers(const std::string& path);

}  // namespace platform
