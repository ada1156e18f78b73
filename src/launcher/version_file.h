// The version file: its name, its line rules, and reading its last line (the
// name of the client package). ReadVersion (install_layout.h) reads it from
// the per-user folder afresh for every use.
#pragma once

#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace launcher {

/// The version file's name without its extension: what ReadVersion is
/// handed.
inline constexpr std::string_view kVersionFileName = "forms";

/// The file a version file name stands for: the name and ".dat" (the one
/// place that spells the extension).
std::string VersionFileNameFor(std::string_view name);

/// The version file's own file name: VersionFileNameFor(kVersionFileName).
std::string VersionFileFullName();

/// An input/output failure: a file that cannot be opened or read.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A name fit to be a file name in the per-user folder and the last segment
/// of a download URL: no "/", no NUL byte (which would cut the name short
/// where the system sees it), and no more bytes than a file name may have
/// (a last line longer than that was cut short when read, and names no file).
bool IsValidPackageName(const std::string& name);

/// The last line of the file at path, read afresh in blocks. Throws
/// EInOutError when the file cannot be opened or read, and when it is not a
/// regular file (which is never opened in a way that could block).
std::string ReadLastLineOfFile(const std::string& path);

/// No line can matter beyond the longest file name the system allows: a
/// longer package name fails as a file name anyway. Keeping one byte more
/// than that keeps an over-long name over-long, so it still fails, while a
/// version file of any size costs no more memory than this.
inline constexpr std::size_t kMaxKeptLineBytes = NAME_MAX + 1;

/// The version file's line rules on bytes fed in pieces of any size: a line
/// ends at "\n", "\r\n" or "\r"; a terminator at the very end starts no
/// further line; nothing is decoded or trimmed. Keeps at most
/// kMaxKeptLineBytes of the current line.
class LastLineScanner {
 public:
  void Feed(std::string_view bytes);
  /// The last line so far (the empty string before any byte).
  const std::string& LastLine() const { return line_; }

 private:
  std::string line_;
  bool lineOpen_ = false;       // bytes of the current line were seen
  bool afterCarriageReturn_ = false;  // a "\n" next belongs to that "\r"
};

}  // namespace launcher
