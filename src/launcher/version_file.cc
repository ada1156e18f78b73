#include "launcher/version_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file_descriptor.h"
#include "platform/files.h"

namespace launcher {

namespace {

// A version file is read in pieces of this size, so its length never decides
// how much memory a read takes.
constexpr std::size_t kVersionReadBlockBytes = 64 * 1024;

std::string IoFailure(const char* what, const std::string& path, int error) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(error);
}

}  // namespace

void LastLineScanner::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (afterCarriageReturn_) {
      afterCarriageReturn_ = false;
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        continue;
      }
    }
    // Any byte that remains begins a line, and that line is the last so far.
    if (!lineOpen_) {
      line_.clear();
      lineOpen_ = true;
    }
    const std::size_t end = bytes.find_first_of("\r\n");
    const std::string_view content = bytes.substr(0, end);
    if (line_.size() < kMaxKeptLineBytes)
      line_.append(content.substr(0, kMaxKeptLineBytes - line_.size()));
    if (end == std::string_view::npos) return;
    lineOpen_ = false;
    afterCarriageReturn_ = bytes[end] == '\r';
    bytes.remove_prefix(end + 1);
  }
}

std::string ReadLastLineOfFile(const std::string& path) {
  // Opened without blocking: a FIFO there is refused, never waited on.
  platform::OpenStatus opened{};
  const platform::FileDescriptor fd = platform::OpenRegularFile(path, opened);
  if (opened == platform::OpenStatus::kNotRegular) throw EInOutError("not a regular file \"" + path + "\"");
  if (fd.get() < 0) throw EInOutError(IoFailure("cannot open", path, errno));

  LastLineScanner scanner;
  const std::unique_ptr<char[]> block(new char[kVersionReadBlockBytes]);
  while (true) {
    const ssize_t got = read(fd.get(), block.get(), kVersionReadBlockBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EInOutError(IoFailure("cannot read", path, errno));
    }
    if (got == 0) break;
    scanner.Feed(std::string_view(block.get(), static_cast<std::size_t>(got)));
  }
  return scanner.LastLine();
}

bool IsValidPackageName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace launcher
