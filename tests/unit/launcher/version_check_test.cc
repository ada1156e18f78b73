// The signed version file and the rollback state, with signatures by the
// real minisign tool: one accepted case, then one change per input. No
// refusal deletes anything, and only an accepted newer file moves the state.
#include "launcher/version_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/minisign.h"
#include "support/param_name.h"
#include "support/process.h"

namespace launcher {
namespace {

using testsupport::TempDir;
using verify::VerifyResult;

const std::string kKeys = DEZEZ_TEST_KEYS_DIR;
const std::string kVersionBody = "Dezez\nclient-2.jar\n";

std::string Comment(const std::string& timestamp, const std::string& file = "verzija1.txt") {
  return "timestamp:" + timestamp + "\tfile:" + file + "\thashed";
}

class VersionCheckTest : public ::testing::Test {
 public:
  std::string Folder() const { return dir_.Path() + "/"; }
  std::string VersionPath() const { return dir_ / "forms.dat"; }
  std::string SignaturePath() const { return dir_ / "forms.dat.minisig"; }
  std::string StatePath() const { return dir_ / "forms.timestamp"; }

  /// The version file as fetched, signed with this trusted comment.
  void Publish(const std::string& comment, const std::string& key = kKeys + "/demo.key") {
    testsupport::WriteFile(VersionPath(), kVersionBody);
    testsupport::SignFile(VersionPath(), key, comment);  // into SignaturePath()
  }
  VersionCheck Check(StateUpdate update = StateUpdate::kRecord) const {
    return CheckVersionFiles(VersionPath(), SignaturePath(), Folder(), key_, 0, update);
  }

 protected:
  TempDir dir_;
  const std::string key_ = testsupport::PublicKeyLine(kKeys + "/demo.pub");
};

TEST_F(VersionCheckTest, AcceptsTheSignedFileAndRecordsItsTimestamp) {
  Publish(Comment("1700000000"));
  const VersionCheck check = Check();
  EXPECT_EQ(check.verdict, VersionVerdict::kAccepted) << VersionVerdictName(check.verdict);
  EXPECT_EQ(check.timestamp, 1700000000u);
  EXPECT_FALSE(check.newestAccepted);
  EXPECT_EQ(testsupport::ReadFile(StatePath()), "1700000000\n");
  struct stat info {};
  ASSERT_EQ(stat(StatePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(testsupport::Run({"sh", "-c", "ls -A \"$0\" | grep -c part || true", dir_.Path()}).out, "0\n");
}

struct Change {
  const char* name;
  std::function<void(VersionCheckTest&)> apply;
  VersionVerdict verdict;
  VerifyResult signature = VerifyResult::kValid;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class VersionCheckChange : public VersionCheckTest, public ::testing::WithParamInterface<Change> {};

const Change kChanges[] = {
    {"changed after signing",
     [](VersionCheckTest& t) {
       t.Publish(Comment("1000"));
       testsupport::WriteFile(t.VersionPath(), "Dezez\nold-client.jar\n");
     },
     VersionVerdict::kSignatureRefused, VerifyResult::kBadFileSignature},
    {"without its signature",
     [](VersionCheckTest& t) { testsupport::WriteFile(t.VersionPath(), kVersionBody); },
     VersionVerdict::kSignatureRefused, VerifyResult::kSignatureMissing},
    {"signed by another key",
     [](VersionCheckTest& t) {
       TempDir keys;
       ASSERT_EQ(testsupport::Run({"minisign", "-G", "-W", "-p", keys / "o.pub", "-s", keys / "o.key"}).exitStatus, 0);
       t.Publish(Comment("1000"), keys / "o.key");
     },
     VersionVerdict::kSignatureRefused, VerifyResult::kWrongKeyId},
    // A package's signature does not make its bytes a version file.
    {"signed as a package",
     [](VersionCheckTest& t) { t.Publish(Comment("1000", "client-2.jar")); },
     VersionVerdict::kSignatureRefused, VerifyResult::kFileNameMismatch},
    {"signed under the local name",
     [](VersionCheckTest& t) { t.Publish(Comment("1000", "forms.dat")); },
     VersionVerdict::kSignatureRefused, VerifyResult::kFileNameMismatch},
    {"naming no file", [](VersionCheckTest& t) { t.Publish("timestamp:1000"); },
     VersionVerdict::kSignatureRefused, VerifyResult::kFileNameMissing},
    {"without a timestamp", [](VersionCheckTest& t) { t.Publish("file:verzija1.txt"); },
     VersionVerdict::kTimestampMissing},
    {"with a timestamp that is no number", [](VersionCheckTest& t) { t.Publish(Comment("soon")); },
     VersionVerdict::kSignatureRefused, VerifyResult::kMalformedTrustedComment},
    {"signed before the one accepted last",
     [](VersionCheckTest& t) {
       t.Publish(Comment("999"));
       testsupport::WriteFile(t.StatePath(), "1000\n");
     },
     VersionVerdict::kOlderThanAccepted},
    {"newer, but the state cannot be recorded",
     [](VersionCheckTest& t) {
       t.Publish(Comment("2000"));
       testsupport::MakeDirs(t.StatePath());
     },
     VersionVerdict::kStateNotRecorded},
};

TEST_P(VersionCheckChange, IsRefusedForItsOwnReasonAndNothingIsDeleted) {
  GetParam().apply(*this);
  const std::optional<std::string> stateBefore =
      testsupport::PathExists(StatePath()) && !std::filesystem::is_directory(StatePath())
          ? std::optional(testsupport::ReadFile(StatePath()))
          : std::nullopt;
  const bool hadSignature = testsupport::PathExists(SignaturePath());
  const VersionCheck check = Check();
  EXPECT_EQ(check.verdict, GetParam().verdict) << VersionVerdictName(check.verdict);
  if (GetParam().verdict == VersionVerdict::kSignatureRefused) {
    EXPECT_EQ(check.signature, GetParam().signature) << verify::VerifyResultName(check.signature);
  }
  EXPECT_TRUE(testsupport::PathExists(VersionPath()));
  EXPECT_EQ(testsupport::PathExists(SignaturePath()), hadSignature);
  if (stateBefore) {
    EXPECT_EQ(testsupport::ReadFile(StatePath()), *stateBefore);
  } else if (!std::filesystem::is_directory(StatePath())) {
    EXPECT_FALSE(testsupport::PathExists(StatePath()));
  }
}

INSTANTIATE_TEST_SUITE_P(OneChangePerInput, VersionCheckChange, ::testing::ValuesIn(kChanges),
                         testsupport::CaseName());

// The state moves only forward: the same file again leaves it, a newer one
// moves it, and a dry run never writes.
TEST_F(VersionCheckTest, TheStateMovesOnlyForwardAndOnlyWhenRecorded) {
  struct Step {
    const char* name;
    std::optional<std::string> stateBefore;  ///< nothing: no state file
    std::string timestamp;
    StateUpdate update;
    VersionVerdict verdict;
    std::optional<std::string> stateAfter;
  };
  const Step steps[] = {
      {"equal: the same file fetched again", "1000\n", "1000", StateUpdate::kRecord, VersionVerdict::kAccepted,
       "1000\n"},
      {"newer", "1000\n", "1001", StateUpdate::kRecord, VersionVerdict::kAccepted, "1001\n"},
      {"a publisher's way back: a newer file naming an older package", "1001\n", "5000", StateUpdate::kRecord,
       VersionVerdict::kAccepted, "5000\n"},
      {"dry run: newer, not recorded", "1000\n", "2000", StateUpdate::kLeave, VersionVerdict::kAccepted, "1000\n"},
      {"dry run: no state, none made", std::nullopt, "2000", StateUpdate::kLeave, VersionVerdict::kAccepted,
       std::nullopt},
      {"dry run: older is still refused", "1000\n", "999", StateUpdate::kLeave, VersionVerdict::kOlderThanAccepted,
       "1000\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    testsupport::RemoveAll(StatePath());
    if (step.stateBefore) testsupport::WriteFile(StatePath(), *step.stateBefore);
    Publish(Comment(step.timestamp));
    EXPECT_EQ(Check(step.update).verdict, step.verdict);
    if (step.stateAfter) {
      EXPECT_EQ(testsupport::ReadFile(StatePath()), *step.stateAfter);
    } else {
      EXPECT_FALSE(testsupport::PathExists(StatePath()));
    }
  }
}

// A state file that cannot be read as a timestamp is never taken for none:
// the version file accepted last, kept beside it, stands in for it, and
// without one nothing is accepted. The version file checked arrives under a
// private name, as a start fetches it.
TEST_F(VersionCheckTest, AnUnreadableStateIsNotTakenForNone) {
  const std::string fetched = dir_ / ".forms.dat.1.abcdef.part";
  const std::string fetchedSignature = dir_ / ".forms.dat.minisig.1.abcdef.part";
  const auto fetch = [&](const std::string& timestamp) {
    testsupport::WriteFile(fetched, kVersionBody);
    testsupport::SignFile(fetched, kKeys + "/demo.key", Comment(timestamp));
    ASSERT_EQ(rename((fetched + ".minisig").c_str(), fetchedSignature.c_str()), 0);
  };
  const auto check = [&] {
    return CheckVersionFiles(fetched, fetchedSignature, Folder(), key_, 0, StateUpdate::kRecord);
  };
  struct Row {
    const char* name;
    std::function<void(const std::string& path)> make;
    bool rewritable;  ///< an accepted check can put a state file in its place
  };
  const Row rows[] = {
      {"empty", [](const std::string& p) { testsupport::WriteFile(p, ""); }, true},
      {"garbage", [](const std::string& p) { testsupport::WriteFile(p, "garbage\n"); }, true},
      {"thirty nines", [](const std::string& p) { testsupport::WriteFile(p, std::string(30, '9') + "\n"); }, true},
      {"no line feed", [](const std::string& p) { testsupport::WriteFile(p, "5000"); }, true},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, true},
      {"a dangling link", [](const std::string& p) { ASSERT_EQ(symlink("nowhere", p.c_str()), 0); }, true},
      // Readable, but anybody may have written it (an older launcher under
      // umask 000 made it so): low enough to let an old release back in.
      {"others may write it",
       [](const std::string& p) {
         testsupport::WriteFile(p, "5\n");
         ASSERT_EQ(chmod(p.c_str(), 0666), 0);
       },
       true},
      {"a folder", [](const std::string& p) { testsupport::MakeDirs(p); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::RemoveAll(StatePath());
    row.make(StatePath());

    // Nothing kept beside it: nothing tells how new the last release was.
    testsupport::RemoveAll(VersionPath());
    testsupport::RemoveAll(SignaturePath());
    fetch("2000");
    VersionCheck result = check();
    EXPECT_EQ(result.verdict, VersionVerdict::kStateUnknown) << VersionVerdictName(result.verdict);
    EXPECT_TRUE(result.stateUnreadable);

    // The release accepted last, kept, signed at 1000: an older one is
    // refused, and nothing is written.
    Publish(Comment("1000"));  // as forms.dat and forms.dat.minisig
    fetch("999");
    result = check();
    EXPECT_EQ(result.verdict, VersionVerdict::kOlderThanAccepted) << VersionVerdictName(result.verdict);
    EXPECT_EQ(result.newestAccepted, 1000u);
    if (row.rewritable) {
      // The same release again, or a newer one, is accepted and the state
      // is written whole in place of what was there.
      fetch("1000");
      result = check();
      EXPECT_EQ(result.verdict, VersionVerdict::kAccepted) << VersionVerdictName(result.verdict);
      EXPECT_EQ(testsupport::ReadFile(StatePath()), "1000\n");
      struct stat info {};
      ASSERT_EQ(lstat(StatePath().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0600u);
      fetch("2000");
      EXPECT_EQ(check().verdict, VersionVerdict::kAccepted);
      EXPECT_EQ(testsupport::ReadFile(StatePath()), "2000\n");
    } else {
      fetch("2000");
      EXPECT_EQ(check().verdict, VersionVerdict::kStateNotRecorded);
    }
  }
}

// A dry run checks a version file fetched into a scratch folder against the
// state in the user's folder, or against none when the user has no folder.
TEST_F(VersionCheckTest, AVersionFileElsewhereIsCheckedAgainstTheUsersState) {
  TempDir user;
  testsupport::WriteFile(user / "forms.timestamp", "1000\n");
  for (const auto& [timestamp, verdict] : {std::pair{"999", VersionVerdict::kOlderThanAccepted},
                                           std::pair{"2000", VersionVerdict::kAccepted}}) {
    SCOPED_TRACE(timestamp);
    Publish(Comment(timestamp));
    const VersionCheck check = CheckVersionFiles(VersionPath(), SignaturePath(), user.Path() + "/", key_, 0, StateUpdate::kLeave);
    EXPECT_EQ(check.verdict, verdict) << VersionVerdictName(check.verdict);
    EXPECT_EQ(check.newestAccepted, 1000u);
  }
  EXPECT_EQ(testsupport::ReadFile(user / "forms.timestamp"), "1000\n");
  EXPECT_FALSE(testsupport::PathExists(StatePath()));

  // No state folder: any timestamp, and no state written anywhere, even when
  // asked to record.
  Publish(Comment("5"));
  const VersionCheck check = CheckVersionFiles(VersionPath(), SignaturePath(), "", key_, 0, StateUpdate::kRecord);
  EXPECT_EQ(check.verdict, VersionVerdict::kAccepted);
  EXPECT_FALSE(check.newestAccepted);
  EXPECT_FALSE(testsupport::PathExists(StatePath()));
  EXPECT_FALSE(testsupport::PathExists("forms.timestamp"));
}

// The build's floor: a fresh machine (no state) refuses what was signed
// before the release current when the bundle was built; that release itself,
// and anything newer, passes. A state file older than the floor does not
// lower it.
TEST_F(VersionCheckTest, TheFloorRefusesOlderReleasesWithOrWithoutState) {
  const std::uint64_t floor = 1700000000;
  struct Row {
    const char* name;
    std::optional<std::string> state;
    std::string timestamp;
    VersionVerdict verdict;
  };
  const Row rows[] = {
      {"fresh machine, signed at 0", std::nullopt, "0", VersionVerdict::kOlderThanFloor},
      {"fresh machine, signed a second before", std::nullopt, "1699999999", VersionVerdict::kOlderThanFloor},
      {"fresh machine, the build's own release", std::nullopt, "1700000000", VersionVerdict::kAccepted},
      {"fresh machine, newer", std::nullopt, "1700000500", VersionVerdict::kAccepted},
      {"a damaged state does not lower it", "junk", "1000000000", VersionVerdict::kOlderThanFloor},
      {"a state below the floor does not lower it", "5\n", "1000000000", VersionVerdict::kOlderThanFloor},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::RemoveAll(StatePath());
    if (row.state) testsupport::WriteFile(StatePath(), *row.state);
    Publish(Comment(row.timestamp));
    const VersionCheck check = CheckVersionFiles(VersionPath(), SignaturePath(), Folder(), key_, floor, StateUpdate::kRecord);
    EXPECT_EQ(check.verdict, row.verdict) << VersionVerdictName(check.verdict);
    if (row.verdict != VersionVerdict::kAccepted) {
      if (row.state) {
        EXPECT_EQ(testsupport::ReadFile(StatePath()), *row.state) << "a refusal records nothing";
      } else {
        EXPECT_FALSE(testsupport::PathExists(StatePath())) << "a refusal records nothing";
      }
    }
  }
}

// The version file's comment carries the size of the package it names; only
// a signed comment's value is taken.
TEST_F(VersionCheckTest, ThePackageSizeComesFromTheSignedComment) {
  Publish("timestamp:1000\tfile:verzija1.txt\tpackage-size:123456\thashed");
  VersionCheck check = Check();
  EXPECT_EQ(check.verdict, VersionVerdict::kAccepted) << VersionVerdictName(check.verdict);
  EXPECT_EQ(check.packageSize, 123456u);
  Publish(Comment("1001"));
  check = Check();
  EXPECT_EQ(check.verdict, VersionVerdict::kAccepted) << VersionVerdictName(check.verdict);
  EXPECT_FALSE(check.packageSize);
  Publish("timestamp:1002\tfile:verzija1.txt\tpackage-size:12\tpackage-size:13");
  check = Check();
  EXPECT_EQ(check.verdict, VersionVerdict::kSignatureRefused);
  EXPECT_EQ(check.signature, VerifyResult::kMalformedTrustedComment) << verify::VerifyResultName(check.signature);
}

TEST(AcceptedTimestamp, ReadsOnlyTheFormatItWrites) {
  EXPECT_EQ(ParseAcceptedTimestamp(FormatAcceptedTimestamp(0)), 0u);
  EXPECT_EQ(ParseAcceptedTimestamp(FormatAcceptedTimestamp(UINT64_MAX)), UINT64_MAX);
  for (const char* bad : {"", "\n", "12", "12\n\n", " 12\n", "12 \n", "-1\n", "1e3\n", "12\r\n",
                                "18446744073709551616\n"})
    EXPECT_FALSE(ParseAcceptedTimestamp(bad)) << bad;
}

}  // namespace
}  // namespace launcher
