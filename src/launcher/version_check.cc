#include "launcher/version_check.h"

#include "launcher/version_file.h"
#include "platform/files.h"
#include "verify/trusted_comment.h"

namespace launcher {

namespace {

// 20 digits and a line feed; a little room, and still nothing to hold.
constexpr std::size_t kMaxStateFileBytes = 64;

}  // namespace

const char* VersionVerdictName(VersionVerdict verdict) {
  switch (verdict) {
    case VersionVerdict::kAccepted: return "accepted";
    case VersionVerdict::kSignatureRefused: return "signature refused";
    case VersionVerdict::kTimestampMissing: return "no timestamp in the trusted comment";
    case VersionVerdict::kOlderThanAccepted: return "older than the version file accepted before";
    case VersionVerdict::kOlderThanFloor: return "older than the release this bundle was built with";
    case VersionVerdict::kStateNotRecorded: return "accepted timestamp could not be recorded";
  }
  return "unknown";
}

std::string FormatAcceptedTimestamp(std::uint64_t timestamp) { return std::to_string(timestamp) + "\n"; }

std::optional<std::uint64_t> ParseAcceptedTimestamp(std::string_view bytes) {
  if (!bytes.ends_with('\n')) return std::nullopt;
  bytes.remove_suffix(1);
  return verify::ParseTimestampValue(bytes);
}

std::optional<std::uint64_t> ReadAcceptedTimestamp(const std::string& userFolder) {
  const platform::Result<std::string> bytes =
      platform::ReadSmallFile(userFolder + std::string(kAcceptedTimestampFileName), kMaxStateFileBytes);
  if (!bytes) return std::nullopt;
  return ParseAcceptedTimestamp(*bytes);
}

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
  if (stateFolder.empty()) update = StateUpdate::kLeave;
  else check.newestAccepted = ReadAcceptedTimestamp(stateFolder);
  if (check.newestAccepted && check.timestamp < *check.newestAccepted) {
    check.verdict = VersionVerdict::kOlderThanAccepted;
    return check;
  }
  // Refused when it cannot be recorded: a later start could otherwise be
  // handed an older file than this one.
  if (update == StateUpdate::kRecord && check.newestAccepted != check.timestamp &&
      !RecordAcceptedTimestamp(stateFolder, check.timestamp)) {
    check.verdict = VersionVerdict::kStateNotRecorded;
    return check;
  }
  check.verdict = VersionVerdict::kAccepted;
  return check;
}

}  // namespace launcher
