// The version file: its name, its line rules, and reading its last line (the
// name of the client package). ReadVersion (install_layout.h) reads it from
// the per-user folder afresh for every use.
#pragma once

#include <chrono>
#include <climits>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "launcher/in_out_error.h"

namespace launcher {

/// The version file's name without its extension: what ReadVersion is
/// handed.
inline constexpr std::string_view kVersionFileName = "forms";

/// The file a version file name stands for: the name and ".dat" (the one
/// place that spells the extension).
std::string VersionFileNameFor(std::string_view name);

/// The version file's own file name: VersionFileNameFor(kVersionFileName).
std::string VersionFileFullName();

/// The name the publisher signs the version file under ("file:" field).
inline constexpr std::string_view kVersionFilePublishedName = "verzija1.txt";

/// The launcher's own files in the per-user folder, beside the packages.
/// The version file's signature: its name and ".minisig".
std::string VersionSignatureFileName();
/// The state file: the newest version-file timestamp accepted so far, as
/// decimal seconds and a line feed.
inline constexpr std::string_view kAcceptedTimestampFileName = "forms.timestamp";
/// Held locked by a start from before the version file is fetched until the
/// client has been started, so that starts take their turns.
inline constexpr std::string_view kStartLockFileName = "forms.lock";
/// How long a start waits for the lock while another start holds it. The
/// holder may be stuck (a server that trickles, a box nobody dismisses in an
/// older launcher) or merely slow (a large package on a slow line): the
/// waiting start cannot tell, and after this long it gives up with the
/// network message, as when the publisher cannot be reached. Measured by the
/// waiter, from when it began to wait.
inline constexpr std::chrono::milliseconds kStartLockPatience{30000};
/// The record of the package verified last (VerifyPackage), so that later
/// starts need not hash it again.
inline constexpr std::string_view kVerifiedRecordFileName = "forms.verified";
/// A package's class archive, which the runtime writes when the client ends
/// (client_archive.h), is named after it and ends with this.
inline constexpr std::string_view kClassArchiveSuffix = ".jsa";
/// The client's standard output and error, capped, when the launcher's own
/// standard error reaches nobody (ClientOutputGoesToLog); the one of the
/// start before beside it.
inline constexpr std::string_view kClientLogFileName = "forms.log";
inline constexpr std::string_view kPreviousClientLogFileName = "forms.log.1";
/// How the client ended when it ended badly during the wait (ClientFailure).
inline constexpr std::string_view kClientFailureFileName = "forms.failure";


/// Why a name cannot be a package's, or nothing when it can. The one rule
/// for package names: the launcher uses a name only when it passes, and the
/// publishing tool publishes only such names. A package name is a file name
/// in the per-user folder, the version file's last line and the last
/// segment of a request line sent unencoded, so it is held to bytes that
/// mean the same in all three places, and it is never one of the launcher's
/// own files there, a signature, or a hidden (temporary) name.
std::optional<std::string> PackageNameRefusal(std::string_view name);

/// PackageNameRefusal finds nothing.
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
