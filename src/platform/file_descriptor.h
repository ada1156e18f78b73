// The one owner of a file descriptor: closed by the destructor, on every path.
#pragma once

#include <unistd.h>

#include <cstddef>

#include "platform/result.h"

namespace platform {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  /// Hands the descriptor over; this object then owns nothing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

/// Reads until size bytes are in or the file ends, retrying interrupted
/// reads: the count, less than size only at the end of the file.
Result<std::size_t> ReadFully(int fd, char* into, std::size_t size);

/// Writes every byte, retrying interrupted and partial writes.
Result<void> WriteFully(int fd, const char* bytes, std::size_t size);

}  // namespace platform
