#include "release_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "flat_folder.h"
#include "platform/file_descriptor.h"
#include "platform/files.h"

namespace publish {

namespace {

using platform::FileDescriptor;

// Packages are copied and compared in blocks of this size.
constexpr std::size_t kCopyBlockBytes = 1024 * 1024;
// Published files are read by the web server's own user.
constexpr mode_t kPublishedMode = 0644;
constexpr const char kStagingPrefix[] = ".dezez-publish.";

std::string Failure(const char* what, const std::string& path, int error = errno) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// A regular file opened for reading; never waits on a FIFO or a device.
FileDescriptor OpenForReading(const std::string& path) {
  platform::OpenStatus status{};
  FileDescriptor fd = platform::OpenRegularFile(path, status);
  if (status == platform::OpenStatus::kNotRegular) throw FileError("not a regular file: " + path);
  if (status != platform::OpenStatus::kOpened) throw FileError(Failure("cannot open", path));
  return fd;
}

// Reads up to size bytes, fewer only at the end of the file.
std::size_t ReadFully(int fd, char* into, std::size_t size, const std::string& path) {
  const std::optional<std::size_t> filled = platform::ReadFully(fd, into, size);
  if (!filled) throw FileError(Failure("cannot read", path));
  return *filled;
}

void WriteFully(int fd, const char* bytes, std::size_t size, const std::string& path) {
  if (!platform::WriteFully(fd, bytes, size)) throw FileError(Failure("cannot write", path));
}

}  // namespace

bool SameBytes(const std::string& a, const std::string& b) {
  const FileDescriptor fileA = OpenForReading(a);
  const FileDescriptor fileB = OpenForReading(b);
  const std::unique_ptr<char[]> blockA(new char[kCopyBlockBytes]);
  const std::unique_ptr<char[]> blockB(new char[kCopyBlockBytes]);
  while (true) {
    const std::size_t gotA = ReadFully(fileA.get(), blockA.get(), kCopyBlockBytes, a);
    const std::size_t gotB = ReadFully(fileB.get(), blockB.get(), kCopyBlockBytes, b);
    if (gotA != gotB || std::memcmp(blockA.get(), blockB.get(), gotA) != 0) return false;
    if (gotA < kCopyBlockBytes) return true;
  }
}

ReleaseFolder::ReleaseFolder(std::string path) : path_(std::move(path)) {
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw FileError(Failure("cannot open the release folder", path_));
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd_);
    if (error == EWOULDBLOCK) throw FileError("another publish into " + path_ + " is running");
    throw FileError(Failure("cannot lock", path_, error));
  }
}

ReleaseFolder::~ReleaseFolder() {
  RemoveStaging();
  close(fd_);
}

void ReleaseFolder::RemoveLeftovers() {
  DIR* listing = opendir(path_.c_str());
  if (!listing) throw FileError(Failure("cannot list", path_));
  std::vector<std::string> leftovers;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.rfind(kStagingPrefix, 0) == 0) leftovers.push_back(*this / name);
  }
  closedir(listing);
  struct stat info {};
  for (const std::string& folder : leftovers)
    if (lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) toolfiles::RemoveFlatFolder(folder);
}

void ReleaseFolder::BeginStaging() {
  std::string pattern = *this / (std::string(kStagingPrefix) + "XXXXXX");
  if (!mkdtemp(pattern.data())) throw FileError(Failure("cannot create a staging folder in", path_));
  staging_ = pattern;
}

void ReleaseFolder::Stage(const std::string& name, const std::string& bytes) {
  const std::string path = StagedPath(name);
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPublishedMode));
  if (fd.get() < 0) throw FileError(Failure("cannot create", path));
  if (fchmod(fd.get(), kPublishedMode) != 0) throw FileError(Failure("cannot set the mode of", path));
  WriteFully(fd.get(), bytes.data(), bytes.size(), path);
  if (fsync(fd.get()) != 0) throw FileError(Failure("cannot flush", path));
}

FileHash ReleaseFolder::StageCopy(const std::string& source, const std::string& name, std::uint64_t& bytesCopied) {
  const std::string path = StagedPath(name);
  const FileDescriptor from = OpenForReading(source);
  FileDescriptor to(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPublishedMode));
  if (to.get() < 0) throw FileError(Failure("cannot create", path));
  if (fchmod(to.get(), kPublishedMode) != 0) throw FileError(Failure("cannot set the mode of", path));
  FileHasher hasher;
  bytesCopied = 0;
  const std::unique_ptr<char[]> block(new char[kCopyBlockBytes]);
  while (true) {
    const std::size_t got = ReadFully(from.get(), block.get(), kCopyBlockBytes, source);
    hasher.Update(block.get(), got);
    WriteFully(to.get(), block.get(), got, path);
    bytesCopied += got;
    if (got < kCopyBlockBytes) break;
  }
  if (fsync(to.get()) != 0) throw FileError(Failure("cannot flush", path));
  return hasher.Final();
}

void ReleaseFolder::Commit(const std::string& name) {
  if (rename(StagedPath(name).c_str(), (*this / name).c_str()) != 0)
    throw FileError(Failure("cannot move into place", *this / name));
  // The rename reaches the disk before the next file is moved, so that after
  // a power loss the folder holds a prefix of the order, never a later file
  // without an earlier one.
  if (fsync(fd_) != 0) throw FileError(Failure("cannot flush", path_));
}

void ReleaseFolder::RemoveStaging() noexcept {
  if (staging_.empty()) return;
  toolfiles::RemoveFlatFolder(staging_);
  staging_.clear();
}

}  // namespace publish
