#include "platform/owned_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/file_descriptor.h"

namespace platform {

namespace {

struct CloseListing {
  void operator()(DIR* dir) const { (void)::closedir(dir); }
};
using Listing = std::unique_ptr<DIR, CloseListing>;

EntryOwner OwnerOf(const struct stat& info, bool link) {
  EntryOwner entry;
  entry.owner = static_cast<unsigned>(info.st_uid);
  entry.link = link;
  entry.othersMayWrite = !link && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return entry;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// One walk: the names from the holder down to the entry looked at (joined
// into a path only for a refusal), and the folders being walked, to tell a
// loop of links.
class Walk {
 public:
  Walk(std::string holder, const OwnerRule& rule) : holder_(std::move(holder)), rule_(rule) {}

  OwnedTreeWalk Run(const std::vector<std::string>& way) {
    FileDescriptor folder(::open(holder_.empty() ? "." : holder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return Refuse(std::string("cannot be opened: ") + std::strerror(errno));
    for (std::size_t i = 0; i < way.size(); ++i) {
      names_.push_back(way[i]);
      struct stat target {};
      bool missing = false;
      if (!LookAt(folder.get(), way[i].c_str(), target, &missing)) return result_;
      if (missing) {
        names_.pop_back();
        // Only who may change the folder that would hold it can make it
        // appear: the holder, for the first name; every later one's holder
        // has passed already.
        if (i == 0 && !JudgeOpenFolder(folder.get())) return result_;
        return Trusted();
      }
      if (!S_ISDIR(target.st_mode)) return Refuse("not a folder");
      FileDescriptor next = OpenFolder(folder.get(), way[i].c_str(), target);
      if (next.get() < 0) return result_;
      folder = std::move(next);
      walking_.push_back(target);
    }
    if (!WalkFolder(std::move(folder))) return result_;
    return Trusted();
  }

 private:
  OwnedTreeWalk Trusted() {
    result_ = OwnedTreeWalk{.trusted = true, .refused = "", .why = ""};
    return result_;
  }

  OwnedTreeWalk Refuse(const std::string& why) {
    result_.trusted = false;
    result_.refused = holder_.empty() ? "." : holder_;
    for (const std::string& name : names_) result_.refused += "/" + name;
    result_.why = why;
    return result_;
  }

  bool Judge(const EntryOwner& entry) {
    if (rule_(entry)) return true;
    Refuse(entry.link ? "a link another user made" : entry.othersMayWrite ? "others may write it" : "another user's");
    return false;
  }

  // The holder itself, by its descriptor.
  bool JudgeOpenFolder(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      Refuse(std::string("cannot be looked at: ") + std::strerror(errno));
      return false;
    }
    return Judge(OwnerOf(info, false));
  }

  // The entry `name` in `folder` by its own owner and mode, and for a link
  // what it leads to; `target` is what the name leads to. A name that is not
  // there sets *missing when the caller allows it, and is refused otherwise.
  bool LookAt(int folder, const char* name, struct stat& target, bool* missing) {
    struct stat own {};
    if (::fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
      if (missing && (errno == ENOENT || errno == ENOTDIR)) {
        *missing = true;
        return true;
      }
      Refuse(std::string("cannot be looked at: ") + std::strerror(errno));
      return false;
    }
    if (!S_ISLNK(own.st_mode)) {
      target = own;
      return Judge(OwnerOf(own, false));
    }
    if (!Judge(OwnerOf(own, true))) return false;
    if (::fstatat(folder, name, &target, 0) != 0) {
      Refuse(errno == ENOENT || errno == ENOTDIR ? "a link that leads nowhere"
                                                 : std::string("a link that cannot be followed: ") + std::strerror(errno));
      return false;
    }
    return Judge(OwnerOf(target, false));
  }

  // Opens the folder `name` that was looked at as `seen`; refused when it is
  // another by then, or already being walked (a loop of links).
  FileDescriptor OpenFolder(int folder, const char* name, const struct stat& seen) {
    FileDescriptor fd(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0) {
      Refuse(std::string("cannot be opened: ") + std::strerror(errno));
      return FileDescriptor(-1);
    }
    if (!SameFile(opened, seen)) {
      Refuse("changed while it was looked at");
      return FileDescriptor(-1);
    }
    for (const struct stat& walking : walking_) {
      if (SameFile(walking, opened)) {
        Refuse("a link back into a folder above it");
        return FileDescriptor(-1);
      }
    }
    return fd;
  }

  bool WalkFolder(FileDescriptor folder) {
    Listing listing(::fdopendir(folder.get()));
    if (!listing) {
      Refuse(std::string("cannot be listed: ") + std::strerror(errno));
      return false;
    }
    (void)folder.release();  // the listing owns it now
    const int fd = ::dirfd(listing.get());
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (!entry) break;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      names_.emplace_back(name);
      struct stat target {};
      if (!LookAt(fd, name, target, nullptr)) return false;
      if (S_ISDIR(target.st_mode)) {
        FileDescriptor sub = OpenFolder(fd, name, target);
        if (sub.get() < 0) return false;
        walking_.push_back(target);
        if (!WalkFolder(std::move(sub))) return false;
        walking_.pop_back();
      }
      names_.pop_back();
    }
    if (errno != 0) {
      Refuse(std::string("cannot be listed: ") + std::strerror(errno));
      return false;
    }
    return true;
  }

  std::string holder_;
  const OwnerRule& rule_;
  std::vector<std::string> names_;
  std::vector<struct stat> walking_;
  OwnedTreeWalk result_;
};

}  // namespace

OwnedTreeWalk WalkOwnedTree(const std::string& holder, const std::vector<std::string>& way, const OwnerRule& rule) {
  return Walk(holder, rule).Run(way);
}

}  // namespace platform
