#include "launcher/version_file.h"

#include <cerrno>
#include <cstring>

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

std::string VersionFileNameFor(std::string_view name) { return std::string(name) + ".dat"; }

std::string VersionFileFullName() { return VersionFileNameFor(kVersionFileName); }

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
  LastLineScanner scanner;
  const platform::ReadStatus read = platform::ReadFileInBlocks(
      path, kVersionReadBlockBytes,
      [&scanner](const char* data, std::size_t size) { scanner.Feed(std::string_view(data, size)); });
  switch (read) {
    case platform::ReadStatus::kRead: return scanner.LastLine();
    case platform::ReadStatus::kNotRegular: throw EInOutError("not a regular file \"" + path + "\"");
    case platform::ReadStatus::kMissing: throw EInOutError(IoFailure("cannot open", path, errno));
    case platform::ReadStatus::kTooLarge:
    case platform::ReadStatus::kError: break;
  }
  throw EInOutError(IoFailure("cannot read", path, errno));
}

bool IsValidPackageName(const std::string& name) {
  return name.size() <= NAME_MAX && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace launcher
