#include "launcher/version_file.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "verify/package_signature.h"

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

std::string VersionSignatureFileName() { return VersionFileFullName() + verify::kSignatureSuffix; }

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
  const platform::Result<void> read = platform::ReadFileInBlocks(
      path, kVersionReadBlockBytes,
      [&scanner](const char* data, std::size_t size) { scanner.Feed(std::string_view(data, size)); });
  if (read) return scanner.LastLine();
  switch (read.error().kind) {
    case platform::Error::Kind::kNotRegular: throw EInOutError("not a regular file \"" + path + "\"");
    case platform::Error::Kind::kMissing: throw EInOutError(IoFailure("cannot open", path, read.error().code));
    case platform::Error::Kind::kTooLarge:
    case platform::Error::Kind::kExists:
    case platform::Error::Kind::kNotPrivate:
    case platform::Error::Kind::kOther: break;
  }
  throw EInOutError(IoFailure("cannot read", path, read.error().code));
}

std::optional<std::string> PackageNameRefusal(std::string_view name) {
  if (name.empty()) return "an empty name names no file";
  // A last line cut at kMaxKeptLineBytes is longer than this: it names no
  // file, so nothing is asked for under it.
  if (name.size() > NAME_MAX) return "longer than a file name may be (" + std::to_string(NAME_MAX) + " bytes)";
  // A blank ends the request line, "%" is decoded by the server, "?" and "#"
  // cut the path, and servers and file systems differ over bytes beyond
  // ASCII: only these mean the same everywhere.
  for (const char c : name) {
    const bool safe =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-' || c == '+';
    if (!safe)
      return "only letters, digits and \"._-+\" reach every server unchanged, found byte " +
             std::to_string(static_cast<unsigned char>(c));
  }
  // Hidden names are the launcher's private downloads, swept as leftovers.
  if (name.front() == '.') return "a name starting with \".\" is taken for a leftover download and deleted";
  if (name.ends_with(verify::kSignatureSuffix)) return "a name ending with \".minisig\" is another file's signature";
  if (name.ends_with(kClassArchiveSuffix))
    return "a name ending with \".jsa\" is the class archive the launcher keeps of a package";
  if (name == kVersionFilePublishedName) return "that is the version file's name";
  for (const std::string& own : {VersionFileFullName(), VersionSignatureFileName(),
                                 std::string(kAcceptedTimestampFileName), std::string(kStartLockFileName),
                                 std::string(kVerifiedRecordFileName), std::string(kClientLogFileName),
                                 std::string(kPreviousClientLogFileName), std::string(kClientFailureFileName)})
    if (name == own) return "the launcher keeps a file of its own under that name";
  return std::nullopt;
}

bool IsValidPackageName(const std::string& name) { return !PackageNameRefusal(name); }

}  // namespace launcher
