#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include "platform/folder_listing.h"
#include "platform/served_call.h"

namespace platform {

namespace {

/// The target's name is cut to this length inside the temporary name, so
/// that the added pid, random part and suffix stay within a file name's 255
/// bytes.
constexpr std::size_t kTempBaseNameBytes = 200;
/// Attempts at a fresh random temporary name before giving up.
constexpr int kTempNameAttempts = 100;
constexpr std::size_t kTempRandomBytes = 6;
constexpr std::string_view kTempSuffix = ".part";
/// The least a small read's buffer grows by, when the file gives more than
/// it said it held.
constexpr std::size_t kSmallReadStep = 512;

/// The pid of a temporary name ".NAME.PID.RANDOM.part", or 0 when the name
/// is not one.
pid_t TempFileOwner(std::string_view name) {
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(kTempSuffix)) return 0;
  name.remove_suffix(kTempSuffix.size());
  if (name.size() < kTempRandomBytes + 1 || name[name.size() - kTempRandomBytes - 1] != '.') return 0;
  name.remove_suffix(kTempRandomBytes + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return 0;  // the leading dot and a name
  const std::string_view digits = name.substr(dot + 1);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  return static_cast<pid_t>(std::stol(std::string(digits)));
}

/// The errno of the call that just failed, as a failed Result.
Unexpected<Error> LastError() { return FailWithErrno(errno); }

}  // namespace

Result<std::size_t> ReadFully(int fd, char* into, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, into + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

Result<void> WriteFully(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

namespace {

// A regular file opened for reading, with the size it stated when opened and
// whether it is the user's alone.
struct OpenedRegularFile {
  FileDescriptor fd;
  std::uint64_t statedSize = 0;
  bool isPrivate = false;
};

bool OwnedAlone(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Result<OpenedRegularFile> OpenRegular(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
  // that may never come. It changes nothing for reads of a regular file.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    // Absence is kMissing; everything else, EEXIST included, is the open's
    // own failure.
    const int error = errno;
    return Fail(IsAbsence(error) ? Error::Kind::kMissing : Error::Kind::kOther, error);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Fail(Error::Kind::kOther, errno);
  if (!S_ISREG(info.st_mode)) return Fail(Error::Kind::kNotRegular);
  return OpenedRegularFile{std::move(fd), info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0,
                           OwnedAlone(info)};
}

}  // namespace

Result<FileDescriptor> OpenRegularFile(const std::string& path) {
  Result<OpenedRegularFile> file = OpenRegular(path);
  if (!file) return MakeUnexpected(file.error());
  return std::move(file->fd);
}

namespace {

Result<std::string> ReadSmall(const std::string& path, std::size_t maxBytes, bool mustBePrivate) {
  Result<OpenedRegularFile> file = OpenRegular(path);
  if (!file) return MakeUnexpected(file.error());
  if (mustBePrivate && !file->isPrivate) return Fail(Error::Kind::kNotPrivate);
  // The buffer starts at the size the file stated and grows while the file
  // gives more (it may have grown, and some report no size at all): the cap
  // bounds what is read, never what is allocated. Reading one byte beyond
  // the cap tells an over-long file from one exactly at it.
  std::string buffer;
  std::size_t filled = 0;
  std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(file->statedSize, maxBytes)) + 1;
  while (true) {
    buffer.resize(wanted);
    const Result<std::size_t> got = ReadFully(file->fd.get(), buffer.data() + filled, wanted - filled);
    if (!got) return MakeUnexpected(got.error());
    filled += *got;
    if (filled > maxBytes) return Fail(Error::Kind::kTooLarge);
    if (filled < wanted) break;  // the end of the file
    const std::size_t room = maxBytes - filled;
    wanted = filled + (room == 0 ? 1 : std::min(std::max(filled, kSmallReadStep), room));
  }
  buffer.resize(filled);
  return buffer;
}

}  // namespace

Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes) {
  return ReadSmall(path, maxBytes, /*mustBePrivate=*/false);
}

Result<std::string> ReadPrivateSmallFile(const std::string& path, std::size_t maxBytes) {
  return ReadSmall(path, maxBytes, /*mustBePrivate=*/true);
}

Result<void> ReadFileInBlocks(const std::string& path, std::size_t blockBytes,
                              const std::function<void(const char* data, std::size_t size)>& consume) {
  Result<FileDescriptor> fd = OpenRegularFile(path);
  if (!fd) return MakeUnexpected(fd.error());
#ifdef POSIX_FADV_SEQUENTIAL
  // Read once from start to end: let the system read ahead.
  (void)::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  const std::unique_ptr<char[]> block(new char[blockBytes]);
  while (true) {
    const Result<std::size_t> got = ReadFully(fd->get(), block.get(), blockBytes);
    if (!got) return MakeUnexpected(got.error());
    if (*got > 0) consume(block.get(), *got);
    if (*got < blockBytes) return {};
  }
}

Result<TemporaryFile> TemporaryFile::CreateBeside(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string prefix = folder + "." + target.substr(folder.size()).substr(0, kTempBaseNameBytes) + "." +
                             std::to_string(::getpid()) + ".";
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device entropy;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string random(kTempRandomBytes, ' ');
    for (char& c : random) c = kLetters[pick(entropy)];
    std::string path = prefix + random + std::string(kTempSuffix);
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() >= 0) {
      TemporaryFile temp(std::move(fd), std::move(path));
      // The umask takes bits away, and one that took the owner's would make
      // the file unreadable to the client: the mode is set, not left to it.
      if (::fchmod(temp.Descriptor(), 0600) != 0) return LastError();
      return temp;
    }
    if (errno != EEXIST) return LastError();
  }
  return Fail(Error::Kind::kExists, EEXIST);
}

TemporaryFile::~TemporaryFile() { Remove(); }

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, std::string())) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    Remove();
    fd_ = std::move(other.fd_);
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

void TemporaryFile::Remove() {
  if (fd_.get() >= 0) ::close(fd_.release());
  if (!path_.empty()) (void)::unlink(path_.c_str());
  path_.clear();
}

Result<void> TemporaryFile::Close() {
  if (fd_.get() >= 0 && ::close(fd_.release()) != 0) return LastError();
  return {};
}

Result<void> TemporaryFile::MoveTo(const std::string& target) {
  if (Result<void> closed = Close(); !closed) return closed;
  if (::rename(path_.c_str(), target.c_str()) != 0) return LastError();
  path_.clear();
  return {};
}

void RemoveStaleTempFiles(const std::string& folder) {
  // A folder that cannot be listed is left alone: creating a file there
  // will say what is wrong.
  Result<FolderListing> listing = FolderListing::Open(folder);
  if (!listing) return;
  const Result<std::vector<std::string>> names = listing->Names();
  if (!names) return;
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : *names) {
    const pid_t pid = TempFileOwner(name);
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::fstatat(listing->Descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || now - info.st_mtime < kStaleTempAgeSeconds)
      continue;
    (void)::unlinkat(listing->Descriptor(), name.c_str(), 0);
  }
}

Result<void> ReplacingFileWriter::Create() {
  temp_.reset();
  Result<TemporaryFile> created = TemporaryFile::CreateBeside(target_);
  if (!created) return MakeUnexpected(created.error());
  temp_.emplace(std::move(*created));
  return {};
}

const std::string& ReplacingFileWriter::TempPath() const {
  static const std::string kNone;
  return temp_ ? temp_->Path() : kNone;
}

namespace {
/// The descriptor of an open writer, or -1 (each call on it then fails with
/// EBADF, as the descriptor's own calls did).
int DescriptorOf(const std::optional<TemporaryFile>& temp) { return temp ? temp->Descriptor() : -1; }
}  // namespace

Result<void> ReplacingFileWriter::RestrictToOwner() {
  if (::fchmod(DescriptorOf(temp_), 0600) != 0) return LastError();
  return {};
}

Result<void> ReplacingFileWriter::Write(const char* data, std::size_t size) {
  return WriteFully(DescriptorOf(temp_), data, size);
}

Result<void> ReplacingFileWriter::Commit(bool flushToDisk) {
  if (flushToDisk && ::fsync(DescriptorOf(temp_)) != 0) return LastError();
  if (!temp_) return Fail(Error::Kind::kOther, EBADF);
  return temp_->MoveTo(target_);
}

ScopedIgnoreFileSizeSignal::ScopedIgnoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  installed_ = ::sigaction(SIGXFSZ, &ignore, &previous_) == 0;
}

ScopedIgnoreFileSizeSignal::~ScopedIgnoreFileSizeSignal() {
  if (installed_) (void)::sigaction(SIGXFSZ, &previous_, nullptr);
}

Result<void> ReplaceFileContents(const std::string& path, std::string_view bytes) {
  // The flush matters here, unlike for downloads: this file is not fetched
  // again, so a power loss must not leave it empty.
  ReplacingFileWriter writer(path);
  if (Result<void> done = writer.Create(); !done) return done;
  if (Result<void> done = writer.RestrictToOwner(); !done) return done;
  if (Result<void> done = writer.Write(bytes.data(), bytes.size()); !done) return done;
  return writer.Commit(/*flushToDisk=*/true);
}

Result<void> RemoveFileOrLink(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (IsAbsence(errno)) return {};
    return LastError();
  }
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return Fail(Error::Kind::kNotRegular);
  if (::unlink(path.c_str()) != 0 && !IsAbsence(errno)) return LastError();
  return {};
}

namespace {
/// What stat says of a regular file there (links followed).
Result<struct stat> StatRegularFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return LastError();
  if (!S_ISREG(info.st_mode)) return Fail(Error::Kind::kNotRegular);
  return info;
}
}  // namespace

Result<std::uint64_t> RegularFileSize(const std::string& path) {
  const Result<struct stat> info = StatRegularFile(path);
  if (!info) return MakeUnexpected(info.error());
  return static_cast<std::uint64_t>(info->st_size);
}

Result<bool> IsRegularFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISREG(info.st_mode);
  if (IsAbsence(errno)) return false;
  return LastError();
}

Result<bool> IsPrivateFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (IsAbsence(errno)) return false;
    return LastError();
  }
  return S_ISREG(info.st_mode) && OwnedAlone(info);
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds &&
         changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
}

namespace {

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<unsigned long long>(info.st_dev);
  identity.inode = static_cast<unsigned long long>(info.st_ino);
  identity.size = static_cast<long long>(info.st_size);
#ifdef __APPLE__
  const struct timespec& modified = info.st_mtimespec;
  const struct timespec& changed = info.st_ctimespec;
#else
  const struct timespec& modified = info.st_mtim;
  const struct timespec& changed = info.st_ctim;
#endif
  identity.modifiedSeconds = static_cast<long long>(modified.tv_sec);
  identity.modifiedNanoseconds = modified.tv_nsec;
  identity.changedSeconds = static_cast<long long>(changed.tv_sec);
  identity.changedNanoseconds = changed.tv_nsec;
  return identity;
}

}  // namespace

Result<FileIdentity> IdentifyRegularFile(const std::string& path) {
  const Result<struct stat> found = StatRegularFile(path);
  if (!found) return MakeUnexpected(found.error());
  return IdentityOf(*found);
}

Result<OwnFileHead> ReadOwnFileHead(const std::string& path, std::size_t headBytes) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    // A symbolic link at the name fails O_NOFOLLOW with ELOOP (EMLINK on
    // some BSDs).
    const int error = errno;
    return Fail(error == ELOOP || error == EMLINK ? Error::Kind::kNotRegular : Error::FromErrno(error).kind, error);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return FailWithErrno(errno);
  if (!S_ISREG(info.st_mode)) return Fail(Error::Kind::kNotRegular);
  if (info.st_uid != ::geteuid()) return Fail(Error::Kind::kOther, EPERM);
  if ((info.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) return FailWithErrno(errno);
  OwnFileHead found;
  found.identity = IdentityOf(info);
  found.head.resize(headBytes);
  const Result<std::size_t> read = ReadFully(file.get(), found.head.data(), headBytes);
  if (!read) return MakeUnexpected(read.error());
  found.head.resize(*read);
  return found;
}

Result<bool> IsPrivateFolder(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (IsAbsence(errno)) return false;
    return LastError();
  }
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

PathOwnership OwnershipOf(const std::string& path) {
  PathOwnership result;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (!IsAbsence(errno)) result.kind = PathOwnership::Kind::kError;
    else if (::lstat(path.c_str(), &info) == 0) result.kind = PathOwnership::Kind::kBrokenLink;
    return result;
  }
  result.kind = S_ISDIR(info.st_mode)   ? PathOwnership::Kind::kFolder
                : S_ISREG(info.st_mode) ? PathOwnership::Kind::kRegular
                                        : PathOwnership::Kind::kOther;
  result.owner = static_cast<unsigned>(info.st_uid);
  result.othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return result;
}

namespace {

/// Attempts at opening, and at locking, the lock file before giving up: each
/// repeats only when another process changed what lies under its name.
constexpr int kLockAttempts = 5;

/// What a lock file must be: a regular file of this user that the user may
/// read.
bool IsOwnPlainFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & S_IRUSR) != 0;
}

/// The errors of an open that met something other than a plain file under
/// the lock's name: a link (ELOOP), a folder (EISDIR), a file the user may
/// not read (EACCES), a socket (ENXIO).
bool MetSomethingElse(int error) { return error == ELOOP || error == EISDIR || error == EACCES || error == ENXIO; }

/// Removes what lies at path when it is not a plain file of the user's (a
/// FIFO, a socket, a link whether it leads anywhere or not, an empty folder,
/// a file of another user or one without its owner's read bit), so that a
/// lock file can be made there. Only the thing looked at is removed: when the
/// name has meanwhile come to hold another (a lock file another start made),
/// it stays. False, with errno set, when nothing could be removed.
bool ClearForLockFile(const std::string& path) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) return IsAbsence(errno);
  if (IsOwnPlainFile(seen)) return true;
  struct stat again {};
  if (::lstat(path.c_str(), &again) != 0) return IsAbsence(errno);
  if (again.st_dev != seen.st_dev || again.st_ino != seen.st_ino) return true;
  const int removed = S_ISDIR(again.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  return removed == 0 || IsAbsence(errno);
}

/// True when the folder at path holds at least one entry.
bool FolderHoldsSomething(const std::string& path) {
  Result<FolderListing> listing = FolderListing::Open(path);
  if (!listing) return true;
  const Result<std::vector<std::string>> names = listing->Names();
  return !names || !names->empty();
}

/// The lock file opened for locking. Read-only is enough to lock, and an
/// existing lock file opens so in a folder mounted read-only too; O_NONBLOCK:
/// a FIFO there opens at once. With kCreate it is made when missing (mode
/// 0600, never through a link), and whatever else lies under its name is
/// removed first; with kExistingOnly nothing is made or removed.
Result<FileDescriptor> OpenLockFile(const std::string& path, ExclusiveFileLock::Making making) {
  const bool create = making == ExclusiveFileLock::Making::kCreate;
  int openError = 0;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                             0600));
    if (fd.get() >= 0) {
      struct stat info {};
      if (::fstat(fd.get(), &info) != 0) return LastError();
      if (IsOwnPlainFile(info)) return fd;
    } else if (!MetSomethingElse(errno)) {
      return LastError();
    } else {
      openError = errno;
    }
    if (!create) {
      struct stat seen {};
      if (::lstat(path.c_str(), &seen) != 0) return LastError();
      const bool full = S_ISDIR(seen.st_mode) && FolderHoldsSomething(path);
      return Fail(Error::Kind::kNotRegular, full ? ENOTEMPTY : EINVAL);
    }
    if (!ClearForLockFile(path)) return Fail(Error::Kind::kNotRegular, errno);
  }
  // Still nothing to lock: an open refused with nothing there to remove (a
  // folder the user may not write), or a name others keep changing.
  return openError != 0 ? FailWithErrno(openError) : Fail(Error::Kind::kNotRegular, EINVAL);
}

/// True when path still names the file open on fd: a lock on a file that
/// another start removed from under its name orders nobody.
bool StillNamed(const std::string& path, int fd) {
  struct stat named {}, open {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

/// Waits for the lock on fd: blocking without a WhileWaiting or patience,
/// else on a thread of its own (a waiter the system lists as waiting for
/// the lock) while the caller is served. 0, or the errno that ended it
/// (ETIMEDOUT when the patience ran out).
int WaitForLock(int fd, const LockWait& wait) {
  if (wait.waiting == nullptr && !wait.patience) {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }
  // The thread locks through a descriptor of its own on the same open file,
  // so that a lock it gets after the caller gave up goes with that
  // descriptor when the result is dropped.
  FileDescriptor own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (own.get() < 0) return errno;
  struct Locked {
    FileDescriptor fd;
    int error = 0;
  };
  ServeByTime serve(wait.waiting);
  std::optional<Locked> locked;
  try {
    locked = CallBeside(
        [own = std::move(own)]() mutable {
          Locked result{std::move(own)};
          while (::flock(result.fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
              result.error = errno;
              break;
            }
          }
          return result;
        },
        serve, wait.patience);
  } catch (const std::system_error& error) {
    return error.code().value() != 0 ? error.code().value() : EAGAIN;
  }
  return locked ? locked->error : ETIMEDOUT;
}

}  // namespace

Result<ExclusiveFileLock> ExclusiveFileLock::Acquire(const std::string& path, Making making, const LockWait& wait) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    Result<FileDescriptor> opened = OpenLockFile(path, making);
    if (!opened) return MakeUnexpected(opened.error());
    FileDescriptor fd = std::move(*opened);
    int error = 0;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      error = errno == EWOULDBLOCK || errno == EINTR ? WaitForLock(fd.get(), wait) : errno;
    if (error != 0) return FailWithErrno(error);
    if (StillNamed(path, fd.get())) return ExclusiveFileLock(std::move(fd));
  }
  return Fail(Error::Kind::kOther, EAGAIN);
}

void ExclusiveFileLock::Release() {
  if (fd_.get() >= 0) ::close(fd_.release());
}

Result<void> MayCreateIn(const std::string& folder) {
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return LastError();
  return {};
}

Result<void> CreatePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return LastError();
  // Exactly 0700, whatever the umask took away: the folder just made is ours.
  if (::chmod(path.c_str(), 0700) != 0) return LastError();
  return {};
}

Result<void> CloseFolderToOthers(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return LastError();
  if (!S_ISDIR(info.st_mode)) return Fail(Error::Kind::kNotRegular);
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) == 0) return {};
  if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return LastError();
  return {};
}

}  // namespace platform
