#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <random>

namespace platform {

namespace {

bool IsAbsence(int error) { return error == ENOENT || error == ENOTDIR; }

/// The target's name is cut to this length inside the temporary name, so
/// that the added pid, random part and suffix stay within a file name's 255
/// bytes.
constexpr std::size_t kTempBaseNameBytes = 200;
/// Attempts at a fresh random temporary name before giving up.
constexpr int kTempNameAttempts = 100;
constexpr std::size_t kTempRandomBytes = 6;
constexpr std::string_view kTempSuffix = ".part";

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

/// What a read reports when the open did not succeed.
ReadStatus ReadFailure(OpenStatus opened) {
  switch (opened) {
    case OpenStatus::kMissing: return ReadStatus::kMissing;
    case OpenStatus::kNotRegular: return ReadStatus::kNotRegular;
    case OpenStatus::kOpened:
    case OpenStatus::kError: break;
  }
  return ReadStatus::kError;
}

}  // namespace

std::optional<std::size_t> ReadFully(int fd, char* into, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, into + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

bool WriteFully(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

FileDescriptor OpenRegularFile(const std::string& path, OpenStatus& status) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
  // that may never come. It changes nothing for reads of a regular file.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    status = IsAbsence(errno) ? OpenStatus::kMissing : OpenStatus::kError;
    return fd;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    status = OpenStatus::kError;
    return FileDescriptor(-1);
  }
  if (!S_ISREG(info.st_mode)) {
    status = OpenStatus::kNotRegular;
    return FileDescriptor(-1);
  }
  status = OpenStatus::kOpened;
  return fd;
}

ReadStatus ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& out) {
  OpenStatus opened{};
  const FileDescriptor fd = OpenRegularFile(path, opened);
  if (opened != OpenStatus::kOpened) return ReadFailure(opened);
  // One byte beyond the cap tells an over-long file from one exactly at it.
  std::string buffer(maxBytes + 1, '\0');
  const std::optional<std::size_t> filled = ReadFully(fd.get(), buffer.data(), buffer.size());
  if (!filled) return ReadStatus::kError;
  if (*filled > maxBytes) return ReadStatus::kTooLarge;
  buffer.resize(*filled);
  out = std::move(buffer);
  return ReadStatus::kRead;
}

ReadStatus ReadFileInBlocks(const std::string& path, std::size_t blockBytes,
                            const std::function<void(const char* data, std::size_t size)>& consume) {
  OpenStatus opened{};
  const FileDescriptor fd = OpenRegularFile(path, opened);
  if (opened != OpenStatus::kOpened) return ReadFailure(opened);
#ifdef POSIX_FADV_SEQUENTIAL
  // Read once from start to end: let the system read ahead.
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  const std::unique_ptr<char[]> block(new char[blockBytes]);
  while (true) {
    const std::optional<std::size_t> got = ReadFully(fd.get(), block.get(), blockBytes);
    if (!got) return ReadStatus::kError;
    if (*got > 0) consume(block.get(), *got);
    if (*got < blockBytes) return ReadStatus::kRead;
  }
}

TempFile CreateTempFileBeside(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string prefix = folder + "." + target.substr(folder.size()).substr(0, kTempBaseNameBytes) + "." +
                             std::to_string(::getpid()) + ".";
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device entropy;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
  TempFile temp;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string random(kTempRandomBytes, ' ');
    for (char& c : random) c = kLetters[pick(entropy)];
    temp.path = prefix + random + std::string(kTempSuffix);
    temp.fd = FileDescriptor(::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (temp.fd.get() >= 0 || errno != EEXIST) return temp;
  }
  errno = EEXIST;
  return temp;
}

void RemoveStaleTempFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;  // creating a file there will say what is wrong
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t pid = TempFileOwner(entry->d_name);
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        now - info.st_mtime < kStaleTempAgeSeconds)
      continue;
    (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

ReplacingFileWriter::~ReplacingFileWriter() {
  if (temp_.fd.get() >= 0) ::close(temp_.fd.release());
  if (!temp_.path.empty()) (void)::unlink(temp_.path.c_str());
}

bool ReplacingFileWriter::Create() {
  temp_ = CreateTempFileBeside(target_);
  if (temp_.fd.get() >= 0) return true;
  temp_.path.clear();
  return false;
}

bool ReplacingFileWriter::RestrictToOwner() { return ::fchmod(temp_.fd.get(), 0600) == 0; }

bool ReplacingFileWriter::Write(const char* data, std::size_t size) {
  return WriteFully(temp_.fd.get(), data, size);
}

bool ReplacingFileWriter::Commit(bool flushToDisk) {
  if (flushToDisk && ::fsync(temp_.fd.get()) != 0) return false;
  if (::close(temp_.fd.release()) != 0) return false;
  if (::rename(temp_.path.c_str(), target_.c_str()) != 0) return false;
  temp_.path.clear();
  return true;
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

bool ReplaceFileContents(const std::string& path, std::string_view bytes) {
  // The flush matters here, unlike for downloads: this file is not fetched
  // again, so a power loss must not leave it empty.
  ReplacingFileWriter writer(path);
  return writer.Create() && writer.RestrictToOwner() && writer.Write(bytes.data(), bytes.size()) &&
         writer.Commit(/*flushToDisk=*/true);
}

void RemoveFileOrLink(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) (void)::unlink(path.c_str());
}

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds &&
         changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
}

bool IdentifyRegularFile(const std::string& path, FileIdentity& identity) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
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
  return true;
}

bool IsPrivateFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

PathOwnership OwnershipOf(const std::string& path) {
  PathOwnership result;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) result.kind = PathOwnership::Kind::kError;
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

bool MoveFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

ExclusiveFileLock::ExclusiveFileLock(const std::string& path)
    // Read-only is enough to lock, and an existing lock file opens so in a
    // folder mounted read-only too.
    : fd_(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)) {
  if (fd_.get() < 0) return;
  struct stat info {};
  // Only a regular file is locked: a FIFO or device there is not ours.
  if (::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_.release());
    errno = EINVAL;
    return;
  }
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd_.release());
    errno = error;
    return;
  }
}

void ExclusiveFileLock::Release() {
  if (fd_.get() >= 0) ::close(fd_.release());
}

CreateFolderStatus CreatePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return CreateFolderStatus::kCreated;
  return errno == EEXIST ? CreateFolderStatus::kExists : CreateFolderStatus::kFailed;
}

}  // namespace platform
