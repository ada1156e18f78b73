// The one owner of an open folder listing: closed by the destructor, on every
// path.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

class FolderListing {
 public:
  /// Opens the folder ("" is the working directory) for listing.
  static Result<FolderListing> Open(const std::string& path);
  ~FolderListing();
  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&& other) noexcept;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  /// Every name in the folder but "." and "..", in the system's order, read
  /// from the start.
  Result<std::vector<std::string>> Names();
  /// The folder's descriptor, for calls relative to it; valid while this
  /// object lives.
  int Descriptor() const;

 private:
  explicit FolderListing(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

}  // namespace platform
