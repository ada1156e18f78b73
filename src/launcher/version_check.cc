/*
 * Decides whether a downloaded version file and its signature are accepted, checking in a fixed
 * order: the signature, a timestamp in it, the build floor, the state file's newest accepted
 * timestamp, and last the recording of the new one. Each refusal returns at once with its verdict
 * and whatever fields were filled by then. When the state file is there but unreadable, the kept
 * version file, verified again, stands in for it.
 */
#include "launcher/version_check.h"

#include "launcher/version_file.h"
#include "platform/files.h"
#include "verify/trusted_comment.h"

namespace launcher {

namespace {

// 20 digits and a line feed; a little room, and still nothing to hold.
constexpr std::size_t kMaxStateFileBytes = 64;

}  // namespace

// There is a case for each enumerator; the final return is reached only by a value cast from
// outside the enumeration.
const char* VersionVerdictName(VersionVerdict verdict) {
  switch (verdict) {
    case VersionVerdict::kAccepted: return "accepted";
    case VersionVerdict::kSignatureRefused: return "signature refused";
    case VersionVerdict::kTimestampMissing: return "no timestamp in the trusted comment";
    case VersionVerdict::kOlderThanAccepted: return "older than the version file accepted before";
    case VersionVerdict::kOlderThanFloor: return "older than the release this bundle was built with";
    case VersionVerdict::kStateNotRecorded: return "accepted timestamp could not be recorded";
    case VersionVerdict::kStateUnknown: return "the state file cannot be read and no accepted version file stands in";
  }
  return "unknown";
}

// For example 1700000000 becomes "1700000000\n", which ParseAcceptedTimestamp turns back into
// 1700000000.
std::string FormatAcceptedTimestamp(std::uint64_t timestamp) { return std::to_string(timestamp) + "\n"; }

// The trailing line feed is required: bytes without it, such as a cut-short file, parse as
// nothing, which ReadAcceptedState reports as unreadable rather than missing.
std::optional<std::uint64_t> ParseAcceptedTimestamp(std::string_view bytes) {
  if (!bytes.ends_with('\n')) return std::nullopt;
  bytes.remove_suffix(1);
  return verify::ParseTimestampValue(bytes);
}

AcceptedState ReadAcceptedState(const std::string& userFolder) {
  const std::string path = userFolder + std::string(kAcceptedTimestampFileName);
  AcceptedState state;
  // Opened without blocking: a FIFO there is something that cannot be read.
  const platform::Result<std::string> bytes = platform::ReadPrivateSmallFile(path, kMaxStateFileBytes);
  // present stays false only when both the read and the ownership check find nothing at the path;
  // every other failure leaves timestamp empty, so Unreadable() is true.
  if (!bytes) {
    // A dangling link is something there too.
    state.present = bytes.error().kind != platform::Error::Kind::kMissing ||
                    platform::OwnershipOf(path).kind != platform::PathOwnership::Kind::kMissing;
    return state;
  }
  state.present = true;
  state.timestamp = ParseAcceptedTimestamp(*bytes);
  return state;
}

namespace {

// The timestamp of the version file accepted last, as it is kept in the
// folder: only an accepted pair is ever moved under these names.
std::optional<std::uint64_t> KeptVersionTimestamp(const std::string& folder, const std::string& publicKey) {
  // The kept pair is verified afresh under the same published name and key, so a kept file altered
  // since its acceptance gives nothing, as does a valid signature without a timestamp.
  verify::TrustedComment comment;
  if (verify::VerifySignedFile(folder + VersionFileFullName(), folder + VersionSignatureFileName(),
                               std::string(kVersionFilePublishedName), publicKey,
                               &comment) != verify::VerifyResult::kValid)
    return std::nullopt;
  return comment.timestamp;
}

}  // namespace

bool RecordAcceptedTimestamp(const std::string& userFolder, std::uint64_t timestamp) {
  return platform::ReplaceFileContents(userFolder + std::string(kAcceptedTimestampFileName),
                                       FormatAcceptedTimestamp(timestamp))
      .has_value();
}

VersionCheck CheckVersionFiles(const std::string& versionPath, const std::string& signaturePath,
                               const std::string& stateFolder, const std::string& publicKey,
                               std::uint64_t floorTimestamp, StateUpdate update) {
  VersionCheck check;
  verify::TrustedComment comment;
  check.signature = verify::VerifySignedFile(versionPath, signaturePath, std::string(kVersionFilePublishedName),
                                             publicKey, &comment);
  if (check.signature != verify::VerifyResult::kValid) {
    check.verdict = VersionVerdict::kSignatureRefused;
    return check;
  }
  if (!comment.timestamp) {
    check.verdict = VersionVerdict::kTimestampMissing;
    return check;
  }
  check.timestamp = *comment.timestamp;
  check.packageSize = comment.packageSize;
  if (check.timestamp < floorTimestamp) {
    check.verdict = VersionVerdict::kOlderThanFloor;
    return check;
  }
  // With no state folder, kRecord is turned into kLeave so nothing is written, and newestAccepted
  // stays empty, leaving the floor as the only age check.
  if (stateFolder.empty()) {
    update = StateUpdate::kLeave;
  } else {
    const AcceptedState state = ReadAcceptedState(stateFolder);
    check.stateUnreadable = state.Unreadable();
    // Example: the state file holds garbage and the kept file, signed at 500, still verifies;
    // newestAccepted is 500, so a download signed at 400 is refused as older.
    check.newestAccepted = check.stateUnreadable ? KeptVersionTimestamp(stateFolder, publicKey) : state.timestamp;
    if (check.stateUnreadable && !check.newestAccepted) {
      check.verdict = VersionVerdict::kStateUnknown;
      return check;
    }
  }
  if (check.newestAccepted && check.timestamp < *check.newestAccepted) {
    check.verdict = VersionVerdict::kOlderThanAccepted;
    return check;
  }
  // Refused when it cannot be recorded: a later start could otherwise be
  // handed an older file than this one.
  if (update == StateUpdate::kRecord && (check.newestAccepted != check.timestamp || check.stateUnreadable) &&
      !RecordAcceptedTimestamp(stateFolder, check.timestamp)) {
    // A write is attempted only for a new timestamp or an unreadable state file: the same file
    // fetched again (newestAccepted 500, timestamp 500, readable state) writes nothing.
    check.verdict = VersionVerdict::kStateNotRecorded;
    return check;
  }
  check.verdict = VersionVerdict::kAccepted;
  return check;
}

}  // namespace launcher
