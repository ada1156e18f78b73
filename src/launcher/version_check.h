// The signed version file: the publisher signs it like a package, and the
// per-user folder keeps the newest signing time accepted, so that nobody on
// the network can hand out an older version file (rollback, replay) or a
// forged one. The version file decides which package runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "verify/minisign_format.h"
#include "verify/package_signature.h"

namespace launcher {

/// The name the publisher signs the version file under ("file:" field).
inline constexpr std::string_view kVersionFilePublishedName = "verzija1.txt";
/// Its signature beside the version file in the per-user folder: the
/// version file's name and ".minisig".
std::string VersionSignatureFileName();
/// The state file in the per-user folder: the newest version-file timestamp
/// accepted so far, as decimal seconds and a line feed.
inline constexpr std::string_view kAcceptedTimestampFileName = "forms.timestamp";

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
  kStateNotRecorded,   ///< newer, but the state file could not be written
};

/// A short English name of the verdict, for tests and tools.
const char* VersionVerdictName(VersionVerdict verdict);

struct VersionCheck {
  VersionVerdict verdict = VersionVerdict::kSignatureRefused;
  verify::VerifyResult signature = verify::VerifyResult::kSignatureMissing;
  std::uint64_t timestamp = 0;                 ///< the version file's, once its signature held
  std::optional<std::uint64_t> newestAccepted;  ///< the state file's before the check
};

/// Whether the state file is brought up to date by an accepted check. A dry
/// run leaves it.
enum class StateUpdate { kRecord, kLeave };

/// Checks userFolder + VersionFileFullName() against userFolder + VersionSignatureFileName()
/// and the base64 line of the publisher's minisign public key: a valid
/// signature whose trusted comment names kVersionFilePublishedName and has a
/// timestamp not older than the state file's (an equal one is the same file
/// fetched again). On acceptance a newer timestamp is recorded. Deletes
/// nothing. userFolder must not be empty.
VersionCheck CheckVersionFile(const std::string& userFolder, const std::string& publicKey,
                              StateUpdate update = StateUpdate::kRecord);

/// The same check on a version file and its signature fetched into
/// versionFolder, against the state file in stateFolder (the per-user
/// folder). An empty stateFolder has no state: any timestamp is accepted and
/// nothing is recorded. This is how a dry run checks what it fetched into a
/// scratch folder without writing into the user's.
VersionCheck CheckVersionFileAt(const std::string& versionFolder, const std::string& stateFolder,
                                const std::string& publicKey, StateUpdate update);

/// The state file's timestamp; nothing when there is no state file. A file
/// that cannot be read or holds anything but the format counts as none: it
/// is never written that way, and whoever could damage it could as well
/// have removed it.
std::optional<std::uint64_t> ReadAcceptedTimestamp(const std::string& userFolder);

/// Replaces the state file (temporary file, flush, rename). False on failure.
bool RecordAcceptedTimestamp(const std::string& userFolder, std::uint64_t timestamp);

/// The state file's bytes for a timestamp, and back.
std::string FormatAcceptedTimestamp(std::uint64_t timestamp);
std::optional<std::uint64_t> ParseAcceptedTimestamp(std::string_view bytes);

}  // namespace launcher
