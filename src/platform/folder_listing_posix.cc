/*
 * Holds one POSIX directory stream per object: Open maps "" to "." and returns errno on failure,
 * moves leave the source null so only one destructor closes the stream, and Names rewinds first so
 * every call lists the folder from its start.
 */
#include "platform/folder_listing.h"

#include <cerrno>
#include <string_view>
#include <utility>

namespace platform {

Result<FolderListing> FolderListing::Open(const std::string& path) {
  DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
  if (dir == nullptr) return FailWithErrno(errno);
  return FolderListing(dir);
}

FolderListing::~FolderListing() {
  if (dir_ != nullptr) ::closedir(dir_);
}

FolderListing::FolderListing(FolderListing&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
  // Without this guard a self-move would close the stream and then keep the closed pointer.
  if (this != &other) {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = std::exchange(other.dir_, nullptr);
  }
  return *this;
}

Result<std::vector<std::string>> FolderListing::Names() {
  ::rewinddir(dir_);
  std::vector<std::string> names;
  while (true) {
    // readdir tells the end from a failure only by errno.
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (entry == nullptr) {
      // A read error drops the names gathered so far.
      if (errno != 0) return FailWithErrno(errno);
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

int FolderListing::Descriptor() const { return ::dirfd(dir_); }

}  // namespace platform
