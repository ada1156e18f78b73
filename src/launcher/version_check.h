// The signed version file: the publisher signs it like a package, and the
// per-user folder keeps the newest signing time accepted, so that nobody on
// the network can hand out an older version file (rollback, replay) or a
// forged one. The version file decides which package runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/version_file.h"
#include "verify/minisign_format.h"
#include "verify/package_signature.h"

namespace launcher {

/// A version file is a few lines per release, even with a long history kept
/// in it; a body beyond this is refused like any other bad response.
inline constexpr std::uint64_t kMaxVersionFileBytes = 16 * 1024 * 1024;
/// A signature download is refused beyond what the signature format allows.
inline constexpr std::uint64_t kMaxSignatureDownloadBytes = verify::kMaxSignatureFileBytes;

enum class VersionVerdict {
  kAccepted,
  kSignatureRefused,   ///< see `signature` for why
  kTimestampMissing,   ///< the trusted comment has no "timestamp:" field
  kOlderThanAccepted,  ///< signed before the newest version file accepted here
  kOlderThanFloor,     ///< signed before the release current when this bundle was built
  kStateNotRecorded,   ///< newer, but the state file could not be written
  kStateUnknown,       ///< the state file cannot be read, and no accepted version file stands in for it
};

/// A short English name of the verdict, for tests and tools.
const char* VersionVerdictName(VersionVerdict verdict);

struct VersionCheck {
  VersionVerdict verdict = VersionVerdict::kSignatureRefused;
  verify::VerifyResult signature = verify::VerifyResult::kSignatureMissing;
  std::uint64_t timestamp = 0;                 ///< the version file's, once its signature held
  std::optional<std::uint64_t> newestAccepted;  ///< the state file's before the check (see stateUnreadable)
  /// The state file is there but cannot be read as a timestamp (or is not
  /// the user's alone); newestAccepted is then the timestamp of the version
  /// file accepted last, kept beside it, when that one still holds.
  bool stateUnreadable = false;
  /// The signed size of the package the version file names ("package-size:"
  /// in its trusted comment), once its signature held; nothing without one.
  std::optional<std::uint64_t> packageSize;
};

/// Whether the state file is brought up to date by an accepted check. A dry
/// run leaves it.
enum class StateUpdate { kRecord, kLeave };

/// Checks the version file at versionPath against its signature at
/// signaturePath (private download names, say) and the base64 line of the
/// publisher's minisign public key: a valid signature whose trusted comment
/// names kVersionFilePublishedName and has a timestamp not older than the
/// state file's in stateFolder (an equal one is the same file fetched
/// again), and not below floorTimestamp whatever the state file holds (a
/// fresh machine has none). On acceptance a newer timestamp is recorded
/// unless update is kLeave; an empty stateFolder has no state, and nothing
/// is recorded. Deletes nothing.
///
/// A state file that is there but cannot be read as a timestamp is not taken
/// for none (that would accept any older release above the floor): the
/// version file accepted last, still beside it in stateFolder under its
/// names and still holding against its signature, says how new the newest
/// accepted one was at least, and an accepted check writes the state anew.
/// With neither, nothing is accepted (kStateUnknown) until the state file is
/// removed (support's reset).
VersionCheck CheckVersionFiles(const std::string& versionPath, const std::string& signaturePath,
                               const std::string& stateFolder, const std::string& publicKey,
                               std::uint64_t floorTimestamp, StateUpdate update);

/// What the state file holds: nothing there at all, a timestamp, or a file
/// that cannot be read as one (empty, damaged, too long, not a regular file,
/// or not the user's alone).
struct AcceptedState {
  bool present = false;
  std::optional<std::uint64_t> timestamp;
  bool Unreadable() const { return present && !timestamp; }
};
AcceptedState ReadAcceptedState(const std::string& userFolder);

/// Replaces the state file whole: a temporary file, written and flushed to
/// the disk, renamed over it. False on failure, which leaves it as it was.
bool RecordAcceptedTimestamp(const std::string& userFolder, std::uint64_t timestamp);

/// The state file's bytes for a timestamp, and back.
std::string FormatAcceptedTimestamp(std::uint64_t timestamp);
std::optional<std::uint64_t> ParseAcceptedTimestamp(std::string_view bytes);

}  // namespace launcher
