#include "release_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "flat_folder.h"
#include "platform/file_descriptor.h"
#include "platform/files.h"
#include "platform/folder_listing.h"
#include "verify/package_signature.h"

namespace publish {

namespace {

using platform::FileDescriptor;

// Packages are copied and compared in blocks of this size.
constexpr std::size_t kCopyBlockBytes = 1024 * 1024;
// Published files are read by the web server's own user.
constexpr mode_t kPublishedMode = 0644;
constexpr const char kStagingPrefix[] = ".dezez-publish.";
// The link to the current pair's folder, the prefix of those folders, and
// the name a new link is made under before it is moved in.
constexpr const char kCurrentPair[] = ".dezez-release";
constexpr const char kPairPrefix[] = ".dezez-release.";
constexpr const char kNewLink[] = ".dezez-release-link.new";

std::string Failure(const char* what, const std::string& path, int error = errno) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

std::string Failure(const char* what, const std::string& path, const platform::Error& error) {
  return Failure(what, path, error.code);
}

// A regular file opened for reading; never waits on a FIFO or a device.
FileDescriptor OpenForReading(const std::string& path) {
  platform::Result<FileDescriptor> fd = platform::OpenRegularFile(path);
  if (!fd && fd.error().kind == platform::Error::Kind::kNotRegular) throw FileError("not a regular file: " + path);
  if (!fd) throw FileError(Failure("cannot open", path, fd.error()));
  return std::move(*fd);
}

// Reads up to size bytes, fewer only at the end of the file.
std::size_t ReadFully(int fd, char* into, std::size_t size, const std::string& path) {
  const platform::Result<std::size_t> filled = platform::ReadFully(fd, into, size);
  if (!filled) throw FileError(Failure("cannot read", path, filled.error()));
  return *filled;
}

void WriteFully(int fd, const char* bytes, std::size_t size, const std::string& path) {
  if (const platform::Result<void> written = platform::WriteFully(fd, bytes, size); !written)
    throw FileError(Failure("cannot write", path, written.error()));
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

ReleaseFolder::ReleaseFolder(std::string path, StepObserver beforeStep)
    : path_(std::move(path)), beforeStep_(std::move(beforeStep)) {
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  fd_ = FileDescriptor(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd_.get() < 0) throw FileError(Failure("cannot open the release folder", path_));
  if (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) throw FileError("another publish into " + path_ + " is running");
    throw FileError(Failure("cannot lock", path_, error));
  }
}

ReleaseFolder::~ReleaseFolder() { RemoveStaging(); }

void ReleaseFolder::Step(const std::string& what) const { beforeStep_(what); }

void ReleaseFolder::Flush() {
  Step("flush " + path_);
  if (fsync(fd_.get()) != 0) throw FileError(Failure("cannot flush", path_));
}

void ReleaseFolder::Rename(const std::string& from, const std::string& to) {
  Step("rename " + from + " " + to);
  if (rename(from.c_str(), to.c_str()) != 0) throw FileError(Failure("cannot move into place", to));
  // The rename reaches the disk before the next step, so that after a power
  // loss the folder holds a prefix of the steps, never a later one without
  // an earlier one.
  Flush();
}

void ReleaseFolder::Link(const std::string& target, const std::string& name) {
  const std::string fresh = *this / kNewLink;
  Step("remove " + fresh);
  if (unlink(fresh.c_str()) != 0 && errno != ENOENT) throw FileError(Failure("cannot remove", fresh));
  Step("link " + fresh + " " + target);
  if (symlink(target.c_str(), fresh.c_str()) != 0) throw FileError(Failure("cannot make the link", fresh));
  Rename(fresh, *this / name);
}

void ReleaseFolder::RemoveLeftovers() {
  platform::Result<platform::FolderListing> listing = platform::FolderListing::Open(path_);
  if (!listing) throw FileError(Failure("cannot list", path_, listing.error()));
  const platform::Result<std::vector<std::string>> names = listing->Names();
  if (!names) throw FileError(Failure("cannot list", path_, names.error()));
  // The pair the folder serves now is the one its link leads to.
  std::string current;
  std::vector<char> target(PATH_MAX + 1);
  const ssize_t length = readlink((*this / kCurrentPair).c_str(), target.data(), PATH_MAX);
  if (length > 0) current.assign(target.data(), static_cast<std::size_t>(length));
  struct stat info {};
  for (const std::string& name : *names) {
    const std::string path = *this / name;
    if (lstat(path.c_str(), &info) != 0) continue;
    if (name == kNewLink && S_ISLNK(info.st_mode)) {
      Step("remove " + path);
      (void)unlink(path.c_str());
    } else if (S_ISDIR(info.st_mode) &&
               (name.rfind(kStagingPrefix, 0) == 0 || (name.rfind(kPairPrefix, 0) == 0 && name != current))) {
      Step("remove " + path);
      toolfiles::RemoveFlatFolder(path);
    }
  }
}

void ReleaseFolder::BeginStaging() {
  std::string pattern = *this / (std::string(kStagingPrefix) + "XXXXXX");
  Step("make " + pattern);
  if (!mkdtemp(pattern.data())) throw FileError(Failure("cannot create a staging folder in", path_));
  staging_ = pattern;
}

void ReleaseFolder::Stage(const std::string& name, const std::string& bytes) {
  const std::string path = StagedPath(name);
  Step("create " + path);
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPublishedMode));
  if (fd.get() < 0) throw FileError(Failure("cannot create", path));
  if (fchmod(fd.get(), kPublishedMode) != 0) throw FileError(Failure("cannot set the mode of", path));
  Step("write " + path);
  WriteFully(fd.get(), bytes.data(), bytes.size(), path);
  Step("flush " + path);
  if (fsync(fd.get()) != 0) throw FileError(Failure("cannot flush", path));
}

FileHash ReleaseFolder::StageCopy(const std::string& source, const std::string& name, std::uint64_t& bytesCopied) {
  const std::string path = StagedPath(name);
  const FileDescriptor from = OpenForReading(source);
  Step("create " + path);
  FileDescriptor to(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPublishedMode));
  if (to.get() < 0) throw FileError(Failure("cannot create", path));
  if (fchmod(to.get(), kPublishedMode) != 0) throw FileError(Failure("cannot set the mode of", path));
  FileHasher hasher;
  bytesCopied = 0;
  const std::unique_ptr<char[]> block(new char[kCopyBlockBytes]);
  while (true) {
    const std::size_t got = ReadFully(from.get(), block.get(), kCopyBlockBytes, source);
    hasher.Update(block.get(), got);
    Step("write " + path);
    WriteFully(to.get(), block.get(), got, path);
    bytesCopied += got;
    if (got < kCopyBlockBytes) break;
  }
  Step("flush " + path);
  if (fsync(to.get()) != 0) throw FileError(Failure("cannot flush", path));
  return hasher.Final();
}

void ReleaseFolder::Commit(const std::string& name) { Rename(StagedPath(name), *this / name); }

void ReleaseFolder::LinkPairNames(const std::string& versionFile) {
  // The signature's link first: until the version file's link is there,
  // launchers find no version file, as before the first release.
  for (const std::string& name : {versionFile + verify::kSignatureSuffix, versionFile}) {
    const std::string target = std::string(kCurrentPair) + "/" + name;
    std::vector<char> found(PATH_MAX + 1);
    const ssize_t length = readlink((*this / name).c_str(), found.data(), PATH_MAX);
    if (length < 0 || std::string(found.data(), static_cast<std::size_t>(length)) != target) Link(target, name);
  }
}

void ReleaseFolder::CommitVersionPair(const std::string& versionFile, std::uint64_t timestamp) {
  const std::string signature = versionFile + verify::kSignatureSuffix;
  struct stat info {};
  bool linked = lstat((*this / kCurrentPair).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  if (!linked && lstat((*this / versionFile).c_str(), &info) == 0) {
    // A folder whose pair are plain files (published before the pair was
    // linked): that pair becomes the current pair's folder first, by hard
    // links to the same bytes, and the names become links to it one by one;
    // each step leaves the same pair in place.
    const std::string earlier = *this / (std::string(kPairPrefix) + "earlier");
    Step("make " + earlier);
    if (mkdir(earlier.c_str(), 0755) != 0 && errno != EEXIST) throw FileError(Failure("cannot create", earlier));
    if (chmod(earlier.c_str(), 0755) != 0) throw FileError(Failure("cannot set the mode of", earlier));
    for (const std::string& name : {versionFile, signature}) {
      if (lstat((*this / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      const std::string copy = earlier + "/" + name;
      Step("link " + copy + " " + *this / name);
      if (link((*this / name).c_str(), copy.c_str()) != 0 && errno != EEXIST)
        throw FileError(Failure("cannot link", copy));
    }
    Flush();
    Link(std::string(kPairPrefix) + "earlier", kCurrentPair);
    linked = true;
  }
  // Names not yet links (a publish stopped while it made them) first lead
  // to the pair in place, so the switch below changes both at once.
  if (linked) LinkPairNames(versionFile);
  // The staging folder now holds the pair alone; it becomes the pair's
  // folder, and one rename of the link makes it current.
  const std::string pairFolder = std::string(kPairPrefix) + std::to_string(timestamp);
  Step("mode " + staging_);
  if (chmod(staging_.c_str(), 0755) != 0) throw FileError(Failure("cannot set the mode of", staging_));
  Rename(staging_, *this / pairFolder);
  staging_.clear();
  Link(pairFolder, kCurrentPair);
  LinkPairNames(versionFile);
  RemoveLeftovers();
}

void ReleaseFolder::RemoveStaging() noexcept {
  if (staging_.empty()) return;
  toolfiles::RemoveFlatFolder(staging_);
  staging_.clear();
}

}  // namespace publish
