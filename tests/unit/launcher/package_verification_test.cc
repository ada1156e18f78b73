// One valid package signed by the real minisign tool, then one change per
// input; each rejection must delete the package and its signature, except
// for a missing signature and when the folder is empty (a bare name, which
// may find a bundle file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "support/files.h"
#include "support/minisign.h"
#include "support/param_name.h"
#include "support/process.h"
#include "launcher/package_verification.h"
#include "platform/files.h"
#include "verify/file_hash.h"
#include "verify/package_signature.h"

namespace {

using testsupport::TempDir;
using verify::VerifyResult;

const std::string kPackage = "client-1.0.jar";
const std::string kDemoKey = DEZEZ_TEST_KEYS_DIR "/demo.key";

void Minisign(std::vector<std::string> args) {
  args.insert(args.begin(), "minisign");
  ASSERT_EQ(testsupport::Run(args).exitStatus, 0) << "minisign failed";
}

// Bytes that span several read blocks of the hash, not a multiple of them.
std::string PackageBytes() {
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < 2 * 1024 * 1024 + 333; ++i)
    bytes += static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

class PackageVerification : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = std::make_unique<TempDir>();
    Minisign({"-G", "-W", "-p", *keys_ / "other.pub", "-s", *keys_ / "other.key"});
  }
  static void TearDownTestSuite() { keys_.reset(); }

  std::string Folder() const { return dir_.Path() + "/"; }
  std::string PackagePath() const { return dir_ / kPackage; }
  std::string SignaturePath() const { return PackagePath() + ".minisig"; }

  void WriteSignedPackage(std::vector<std::string> extraSignArgs = {}) {
    testsupport::WriteFile(PackagePath(), PackageBytes());
    std::vector<std::string> args = {"-S", "-s", kDemoKey, "-m", PackagePath()};
    args.insert(args.end(), extraSignArgs.begin(), extraSignArgs.end());
    Minisign(args);
  }

  VerifyResult Check() const { return verify::VerifyPackageFile(PackagePath(), kPackage, key_); }

  static std::unique_ptr<TempDir> keys_;
  TempDir dir_;
  const std::string key_ = testsupport::PublicKeyLine(DEZEZ_TEST_KEYS_DIR "/demo.pub");
};

std::unique_ptr<TempDir> PackageVerification::keys_;

// The package at path as a download that wrote exactly these bytes would
// leave it: its identity now, and the hash of the bytes.
launcher::WrittenPackage WrittenAs(const std::string& path, const std::string& name, const std::string& bytes) {
  verify::FileHasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  launcher::WrittenPackage written{name, {}, hasher.Final()};
  const platform::Result<platform::FileIdentity> identity = platform::IdentifyRegularFile(path);
  EXPECT_TRUE(identity);
  if (identity) written.identity = *identity;
  return written;
}

void EditFile(const std::string& path, const std::function<void(std::string&)>& edit) {
  std::string bytes = testsupport::ReadFile(path);
  edit(bytes);
  testsupport::WriteFile(path, bytes);
}

std::string Line(const std::string& file, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}

TEST_F(PackageVerification, AcceptsThePackageAsSignedAndKeepsIt) {
  WriteSignedPackage();
  EXPECT_EQ(Check(), VerifyResult::kValid);
  EXPECT_TRUE(launcher::VerifyPackage(Folder(), kPackage, key_));
  EXPECT_TRUE(testsupport::PathExists(PackagePath()));
  EXPECT_TRUE(testsupport::PathExists(SignaturePath()));
}

// The files one change works on.
struct Scene {
  std::string package;
  std::string signature;
  std::string keysDir;

  void Sign(std::vector<std::string> extraArgs = {}, const std::string& key = kDemoKey) const {
    testsupport::WriteFile(package, PackageBytes());
    std::vector<std::string> args = {"-S", "-s", key, "-m", package};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    Minisign(args);
  }
};

struct Change {
  const char* name;
  std::function<void(const Scene&)> apply;
  VerifyResult expected;
  bool deletes = true;  ///< whether the launcher deletes package and signature
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class PackageVerificationChange : public PackageVerification,
                                  public ::testing::WithParamInterface<Change> {
 protected:
  Scene MakeScene() const { return {PackagePath(), SignaturePath(), keys_->Path()}; }
};

const Change kChanges[] = {
    {"package byte changed",
     [](const Scene& t) { t.Sign();
       EditFile(t.package, [](std::string& b) { b[b.size() / 2] ^= 1; }); },
     VerifyResult::kBadFileSignature},
    {"package truncated",
     [](const Scene& t) { t.Sign();
       EditFile(t.package, [](std::string& b) { b.pop_back(); }); },
     VerifyResult::kBadFileSignature},
    {"signed by another key",
     [](const Scene& t) {
       t.Sign({}, t.keysDir + "/other.key");
     },
     VerifyResult::kWrongKeyId},
    {"another key under our key id",
     [](const Scene& t) {
       // The other key's signature with the key id rewritten to ours: the id
       // is only a hint, the signature itself must still be refused.
       t.Sign();
       const std::string ours = Line(testsupport::ReadFile(t.signature), 1);
       t.Sign({}, t.keysDir + "/other.key");
       EditFile(t.signature, [&](std::string& b) {
         // 16 base64 characters are the blob's first 12 bytes: "ED", the key
         // id and 2 signature bytes, all taken from our signature.
         b.replace(b.find(Line(b, 1)), 16, ours.substr(0, 16));
       });
     },
     VerifyResult::kBadFileSignature},
    {"legacy unhashed signature", [](const Scene& t) { t.Sign({"-l"}); }, VerifyResult::kLegacyRefused},
    {"trusted comment altered",
     [](const Scene& t) {
       t.Sign();
       EditFile(t.signature, [](std::string& b) { b.replace(b.find("timestamp:"), 10, "timestamp:9"); });
     },
     VerifyResult::kBadGlobalSignature},
    {"file signature altered",
     [](const Scene& t) {
       t.Sign();
       EditFile(t.signature, [](std::string& b) {
         const std::size_t at = b.find('\n') + 40;  // inside the signature bytes
         b[at] = b[at] == 'A' ? 'B' : 'A';
       });
     },
     VerifyResult::kBadFileSignature},
    {"trusted comment names another file",
     [](const Scene& t) { t.Sign({"-t", "timestamp:1\tfile:other.jar\thashed"}); },
     VerifyResult::kFileNameMismatch},
    {"trusted comment names a longer name",
     [](const Scene& t) { t.Sign({"-t", "timestamp:1\tfile:" + kPackage + ".bak\thashed"}); },
     VerifyResult::kFileNameMismatch},
    // A signature that names no file would fit any name.
    {"trusted comment names no file", [](const Scene& t) { t.Sign({"-t", "release 1.0"}); },
     VerifyResult::kFileNameMissing},
    {"trusted comment names the file twice",
     [](const Scene& t) { t.Sign({"-t", "file:" + kPackage + "\tfile:" + kPackage}); },
     VerifyResult::kMalformedTrustedComment},
    {"malformed signature file",
     [](const Scene& t) { t.Sign();
       testsupport::WriteFile(t.signature, "untrusted comment: x\nnot base64\n"); },
     VerifyResult::kMalformedSignature},
    {"stray carriage return in signature",
     [](const Scene& t) { t.Sign();
       EditFile(t.signature, [](std::string& b) { b.insert(b.find("trusted"), "\r"); }); },
     VerifyResult::kMalformedSignature},
    // Kept: the next start fetches the signature alone.
    {"signature file missing",
     [](const Scene& t) { testsupport::WriteFile(t.package, PackageBytes()); },
     VerifyResult::kSignatureMissing, false},
    // Never opened in a way that could wait for a writer.
    {"signature is a FIFO",
     [](const Scene& t) {
       testsupport::WriteFile(t.package, PackageBytes());
       ASSERT_EQ(mkfifo(t.signature.c_str(), 0600), 0);
     },
     VerifyResult::kSignatureMissing, false},
    {"package missing",
     [](const Scene& t) { t.Sign();
       testsupport::RemoveAll(t.package); },
     VerifyResult::kPackageMissing},
};

TEST_P(PackageVerificationChange, IsRefusedForItsOwnReasonAndBothFilesAreDeleted) {
  GetParam().apply(MakeScene());
  const bool hadPackage = testsupport::PathExists(PackagePath());
  const bool hadSignature = testsupport::PathExists(SignaturePath());
  EXPECT_EQ(Check(), GetParam().expected) << verify::VerifyResultName(Check());
  // The launcher's check says the same reason, and what it did.
  const launcher::PackageCheck check = launcher::VerifyPackage(Folder(), kPackage, key_);
  EXPECT_EQ(check.result, GetParam().expected) << verify::VerifyResultName(check.result);
  EXPECT_FALSE(check.fromRecord);
  EXPECT_EQ(check.deleted, GetParam().deletes);
  EXPECT_EQ(testsupport::PathExists(PackagePath()), hadPackage && !GetParam().deletes);
  EXPECT_EQ(testsupport::PathExists(SignaturePath()), hadSignature && !GetParam().deletes);
}

TEST_P(PackageVerificationChange, IsRefusedWithoutDeletingAnythingForABareName) {
  GetParam().apply(MakeScene());
  const bool hadPackage = testsupport::PathExists(PackagePath());
  const bool hadSignature = testsupport::PathExists(SignaturePath());
  testsupport::ScopedCurrentDir inFolder(dir_.Path());
  const launcher::PackageCheck check = launcher::VerifyPackage("", kPackage, key_);
  EXPECT_FALSE(check);
  EXPECT_FALSE(check.deleted);
  EXPECT_EQ(testsupport::PathExists(PackagePath()), hadPackage);
  EXPECT_EQ(testsupport::PathExists(SignaturePath()), hadSignature);
}

INSTANTIATE_TEST_SUITE_P(OneChangePerInput, PackageVerificationChange, ::testing::ValuesIn(kChanges),
                         testsupport::CaseName());

TEST_F(PackageVerification, AFolderAtThePackagePathIsAFailureAndIsNotDeleted) {
  WriteSignedPackage();
  testsupport::RemoveAll(PackagePath());
  testsupport::MakeDirs(PackagePath());
  testsupport::WriteFile(PackagePath() + "/inside", "x");
  EXPECT_EQ(Check(), VerifyResult::kPackageMissing);
  EXPECT_FALSE(launcher::VerifyPackage(Folder(), kPackage, key_));
  EXPECT_TRUE(testsupport::PathExists(PackagePath() + "/inside"));
  EXPECT_FALSE(testsupport::PathExists(SignaturePath()));
}

// A link that fails is removed itself: its target is not ours, and left in
// place the link would fail every later start.
TEST_F(PackageVerification, AFailingLinkIsRemovedAndItsTargetKept) {
  WriteSignedPackage();
  const std::string target = dir_ / "elsewhere.jar";
  testsupport::WriteFile(target, "not the package");
  testsupport::RemoveAll(PackagePath());
  ASSERT_EQ(symlink(target.c_str(), PackagePath().c_str()), 0);
  EXPECT_EQ(Check(), VerifyResult::kBadFileSignature);
  EXPECT_FALSE(launcher::VerifyPackage(Folder(), kPackage, key_));
  EXPECT_FALSE(testsupport::PathExists(PackagePath()));
  EXPECT_FALSE(testsupport::PathExists(SignaturePath()));
  EXPECT_EQ(testsupport::ReadFile(target), "not the package");
}

// ---- The record of a verified package

std::string RecordPath(const TempDir& dir) { return dir / std::string(launcher::kVerifiedRecordFileName); }

// One byte of the file changed where it is: same file, same size.
void ChangeOneByteInPlace(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char byte = 0;
  const off_t middle = static_cast<off_t>(PackageBytes().size() / 2);
  ASSERT_EQ(pread(fd, &byte, 1, middle), 1);
  byte = static_cast<char>(byte ^ 1);
  ASSERT_EQ(pwrite(fd, &byte, 1, middle), 1);
  close(fd);
}

TEST_F(PackageVerification, RemembersThePackageItVerifiedByIdentityKeyAndSignature) {
  WriteSignedPackage();
  ASSERT_TRUE(launcher::VerifyPackage(Folder(), kPackage, key_));
  const platform::Result<platform::FileIdentity> foundIdentity = platform::IdentifyRegularFile(PackagePath());
  ASSERT_TRUE(foundIdentity);
  const platform::FileIdentity identity = *foundIdentity;
  const std::string record =
      launcher::VerifiedPackageRecord(kPackage, key_, identity, testsupport::ReadFile(SignaturePath()));
  EXPECT_EQ(testsupport::ReadFile(RecordPath(dir_)), record);
  // Each part of it counts.
  platform::FileIdentity other = identity;
  other.changedNanoseconds += 1;
  EXPECT_NE(launcher::VerifiedPackageRecord(kPackage, key_, other, testsupport::ReadFile(SignaturePath())), record);
  EXPECT_NE(launcher::VerifiedPackageRecord(kPackage + "x", key_, identity, testsupport::ReadFile(SignaturePath())),
            record);
  EXPECT_NE(launcher::VerifiedPackageRecord(kPackage, key_ + "x", identity, testsupport::ReadFile(SignaturePath())),
            record);
  EXPECT_NE(launcher::VerifiedPackageRecord(kPackage, key_, identity, testsupport::ReadFile(SignaturePath()) + "\n"),
            record);
}

// The record answers alone: a package it describes is not read again. (So
// the record is as trustworthy as the folder, which is the user's alone.)
TEST_F(PackageVerification, ARecordOfTheFileAsItIsSparesReadingIt) {
  WriteSignedPackage();
  ChangeOneByteInPlace(PackagePath());
  ASSERT_EQ(Check(), VerifyResult::kBadFileSignature);
  const platform::Result<platform::FileIdentity> foundIdentity = platform::IdentifyRegularFile(PackagePath());
  ASSERT_TRUE(foundIdentity);
  const platform::FileIdentity identity = *foundIdentity;
  testsupport::WriteFile(RecordPath(dir_), launcher::VerifiedPackageRecord(
                                               kPackage, key_, identity, testsupport::ReadFile(SignaturePath())));
  const launcher::PackageCheck check = launcher::VerifyPackage(Folder(), kPackage, key_);
  EXPECT_TRUE(check.Passed());
  EXPECT_TRUE(check.fromRecord) << "it passed on the record alone, and says so";
}

// Damaged beneath the file system, the package still matches its record;
// the daily full check finds it and deletes it with its record.
TEST_F(PackageVerification, TheFullCheckOnceADayHealsAPackageItsRecordStillDescribes) {
  WriteSignedPackage();
  ASSERT_TRUE(launcher::VerifyPackage(Folder(), kPackage, key_));
  const platform::Result<platform::FileIdentity> recorded = platform::IdentifyRegularFile(RecordPath(dir_));
  ASSERT_TRUE(recorded);
  const std::int64_t checkedAt = recorded->modifiedSeconds;
  EXPECT_FALSE(launcher::FullPackageCheckIsDue(Folder(), checkedAt + launcher::kFullCheckEverySeconds - 1));
  EXPECT_TRUE(launcher::FullPackageCheckIsDue(Folder(), checkedAt + launcher::kFullCheckEverySeconds));
  EXPECT_TRUE(launcher::FullPackageCheckIsDue(Folder(), checkedAt - 1));  // a clock set back
  EXPECT_FALSE(launcher::FullPackageCheckIsDue(dir_ / "nothing/", checkedAt));

  // A full check of a sound package keeps it and writes its record anew.
  struct timespec old[2] = {{.tv_sec = checkedAt - 2 * launcher::kFullCheckEverySeconds, .tv_nsec = 0},
                            {.tv_sec = checkedAt - 2 * launcher::kFullCheckEverySeconds, .tv_nsec = 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, RecordPath(dir_).c_str(), old, 0), 0);
  ASSERT_TRUE(launcher::VerifyPackageInFull(Folder(), kPackage, key_));
  // Its record is new: not due at the time it was written (which may be a
  // second or more after checkedAt on a slow machine).
  const platform::Result<platform::FileIdentity> rewritten = platform::IdentifyRegularFile(RecordPath(dir_));
  ASSERT_TRUE(rewritten);
  EXPECT_GE(rewritten->modifiedSeconds, checkedAt);
  EXPECT_FALSE(launcher::FullPackageCheckIsDue(Folder(), rewritten->modifiedSeconds));

  ChangeOneByteInPlace(PackagePath());
  const platform::Result<platform::FileIdentity> identity = platform::IdentifyRegularFile(PackagePath());
  ASSERT_TRUE(identity);
  testsupport::WriteFile(RecordPath(dir_), launcher::VerifiedPackageRecord(kPackage, key_, *identity,
                                                                           testsupport::ReadFile(SignaturePath())));
  ASSERT_TRUE(launcher::VerifyPackage(Folder(), kPackage, key_)) << "the record answers for it";
  EXPECT_FALSE(launcher::VerifyPackageInFull(Folder(), kPackage, key_));
  EXPECT_FALSE(testsupport::PathExists(PackagePath()));
  EXPECT_FALSE(testsupport::PathExists(SignaturePath()));
  EXPECT_FALSE(testsupport::PathExists(RecordPath(dir_)));
}

// The hash a download took of the bytes it wrote decides instead of a
// second read: a wrong one refuses a sound file, which only the hash can
// have done. A package that passed on it is remembered as after a read.
TEST_F(PackageVerification, TheHashOfTheFileJustWrittenStandsInForReadingIt) {
  WriteSignedPackage();
  const launcher::WrittenPackage written = WrittenAs(PackagePath(), kPackage, PackageBytes());
  const launcher::PackageCheck check = launcher::VerifyPackage(Folder(), kPackage, key_, nullptr, &written);
  EXPECT_TRUE(check.Passed());
  EXPECT_TRUE(check.fromDownload);
  const launcher::PackageCheck later = launcher::VerifyPackage(Folder(), kPackage, key_);
  EXPECT_TRUE(later.Passed());
  EXPECT_TRUE(later.fromRecord);

  launcher::ForgetVerifiedPackage(Folder());
  const launcher::WrittenPackage wrong = WrittenAs(PackagePath(), kPackage, PackageBytes() + "x");
  const launcher::PackageCheck refused = launcher::VerifyPackage(Folder(), kPackage, key_, nullptr, &wrong);
  EXPECT_EQ(refused.result, VerifyResult::kBadFileSignature);
  EXPECT_TRUE(refused.fromDownload);
  EXPECT_TRUE(refused.deleted);
  EXPECT_FALSE(testsupport::PathExists(PackagePath()));
}

// A hash of another package, or of this one with the record answering
// first, is not used; without a folder there is no record, so no hash
// either (a bare name may find a file of the bundle).
TEST_F(PackageVerification, TheHashOfAnotherFileIsNotUsed) {
  WriteSignedPackage();
  launcher::WrittenPackage other = WrittenAs(PackagePath(), "client-2.0.jar", "other bytes");
  launcher::PackageCheck check = launcher::VerifyPackage(Folder(), kPackage, key_, nullptr, &other);
  EXPECT_TRUE(check.Passed()) << "read from the file";
  EXPECT_FALSE(check.fromDownload);

  const launcher::WrittenPackage wrong = WrittenAs(PackagePath(), kPackage, "other bytes");
  check = launcher::VerifyPackage(Folder(), kPackage, key_, nullptr, &wrong);
  EXPECT_TRUE(check.fromRecord);

  testsupport::ScopedCurrentDir inFolder(dir_.Path());
  check = launcher::VerifyPackage("", kPackage, key_, nullptr, &wrong);
  EXPECT_TRUE(check.Passed());
  EXPECT_FALSE(check.fromDownload);
}

TEST_F(PackageVerification, NoRecordIsKeptForABareName) {
  WriteSignedPackage();
  testsupport::ScopedCurrentDir inFolder(dir_.Path());
  EXPECT_TRUE(launcher::VerifyPackage("", kPackage, key_));
  EXPECT_FALSE(testsupport::PathExists(RecordPath(dir_)));
}

TEST_F(PackageVerification, ANewSignatureByThePublisherIsVerifiedAndRememberedAnew) {
  WriteSignedPackage();
  ASSERT_TRUE(launcher::VerifyPackage(Folder(), kPackage, key_));
  const std::string first = testsupport::ReadFile(RecordPath(dir_));
  Minisign({"-S", "-s", kDemoKey, "-m", PackagePath(), "-t", "timestamp:2\tfile:" + kPackage + "\thashed"});
  EXPECT_TRUE(launcher::VerifyPackage(Folder(), kPackage, key_));
  EXPECT_NE(testsupport::ReadFile(RecordPath(dir_)), first);
}

// What may happen to a package after a start verified it: each is checked in
// full again, refused, and the package, its signature and the record are
// deleted.
struct LaterChange {
  const char* name;
  std::function<void(const std::string& package, const std::string& keysDir)> apply;
};

void PrintTo(const LaterChange& c, std::ostream* os) { *os << c.name; }

class PackageChangedAfterVerification : public PackageVerification,
                                        public ::testing::WithParamInterface<LaterChange> {};

const LaterChange kLaterChanges[] = {
    {"one byte changed in place", [](const std::string& p, const std::string&) { ChangeOneByteInPlace(p); }},
    {"one byte changed and its times set back",
     [](const std::string& p, const std::string&) {
       const platform::Result<platform::FileIdentity> foundBefore = platform::IdentifyRegularFile(p);
       ASSERT_TRUE(foundBefore);
       const platform::FileIdentity before = *foundBefore;
       ChangeOneByteInPlace(p);
       const struct timespec times[2] = {
           {0, UTIME_OMIT},
           {static_cast<time_t>(before.modifiedSeconds), static_cast<long>(before.modifiedNanoseconds)}};
       ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
     }},
    {"replaced by a copy with one byte changed",
     [](const std::string& p, const std::string&) {
       std::string bytes = testsupport::ReadFile(p);
       bytes[bytes.size() / 2] ^= 1;
       testsupport::WriteFile(p + ".new", bytes);
       ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
     }},
    {"one byte shorter",
     [](const std::string& p, const std::string&) { EditFile(p, [](std::string& b) { b.pop_back(); }); }},
    {"signature replaced by another key's",
     [](const std::string& p, const std::string& keysDir) {
       Minisign({"-S", "-s", keysDir + "/other.key", "-m", p});
     }},
};

TEST_P(PackageChangedAfterVerification, IsRefusedAndDeleted) {
  WriteSignedPackage();
  ASSERT_TRUE(launcher::VerifyPackage(Folder(), kPackage, key_));
  ASSERT_TRUE(testsupport::PathExists(RecordPath(dir_)));
  GetParam().apply(PackagePath(), keys_->Path());
  EXPECT_FALSE(launcher::VerifyPackage(Folder(), kPackage, key_));
  EXPECT_FALSE(testsupport::PathExists(PackagePath()));
  EXPECT_FALSE(testsupport::PathExists(SignaturePath()));
  EXPECT_FALSE(testsupport::PathExists(RecordPath(dir_)));
}

INSTANTIATE_TEST_SUITE_P(OneChangeEach, PackageChangedAfterVerification, ::testing::ValuesIn(kLaterChanges),
                         testsupport::CaseName());

// The same changes between the download and the check: the file is not the
// one the hash was taken of, so it is read, refused and deleted.
class PackageChangedAfterItsDownload : public PackageChangedAfterVerification {};

TEST_P(PackageChangedAfterItsDownload, IsReadInFullRefusedAndDeleted) {
  WriteSignedPackage();
  const launcher::WrittenPackage written = WrittenAs(PackagePath(), kPackage, PackageBytes());
  GetParam().apply(PackagePath(), keys_->Path());
  const launcher::PackageCheck check = launcher::VerifyPackage(Folder(), kPackage, key_, nullptr, &written);
  EXPECT_FALSE(check.Passed());
  EXPECT_TRUE(check.deleted);
  EXPECT_FALSE(testsupport::PathExists(PackagePath()));
  EXPECT_FALSE(testsupport::PathExists(SignaturePath()));
  EXPECT_FALSE(testsupport::PathExists(RecordPath(dir_)));
}

INSTANTIATE_TEST_SUITE_P(OneChangeEach, PackageChangedAfterItsDownload, ::testing::ValuesIn(kLaterChanges),
                         testsupport::CaseName());

}  // namespace
