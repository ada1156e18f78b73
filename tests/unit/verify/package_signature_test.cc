// The package signature check on its own: a package signed by the real
// minisign tool, and the keys and signature files it must refuse whatever
// the package holds.
#include "verify/package_signature.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/files.h"
#include "verify/file_hash.h"
#include "support/minisign.h"
#include "support/process.h"
#include "support/serve_times.h"

namespace verify {
namespace {

using testsupport::TempDir;

const std::string kPackage = "client-1.0.jar";
const std::string kDemoKey = DEZEZ_TEST_KEYS_DIR "/demo.key";

class PackageSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFile(PackagePath(), std::string(70000, 'p'));
    testsupport::SignFile(PackagePath(), kDemoKey, "timestamp:1700000000\tfile:" + kPackage);
  }
  std::string PackagePath() const { return dir_ / kPackage; }
  std::string SignaturePath() const { return PackagePath() + ".minisig"; }
  VerifyResult Check(const std::string& key) const { return VerifyPackageFile(PackagePath(), kPackage, key); }

  TempDir dir_;
  const std::string key_ = testsupport::PublicKeyLine(DEZEZ_TEST_KEYS_DIR "/demo.pub");
};

TEST_F(PackageSignature, AcceptsThePackageAsSigned) { EXPECT_EQ(Check(key_), VerifyResult::kValid); }

TEST_F(PackageSignature, AnOverSizedSignatureFileIsRefusedUnread) {
  std::string bytes = testsupport::ReadFile(SignaturePath());
  bytes.insert(19, std::string(20000, 'c'));
  testsupport::WriteFile(SignaturePath(), bytes);
  EXPECT_EQ(Check(key_), VerifyResult::kMalformedSignature);
}

TEST_F(PackageSignature, AKeyThatIsNotAMinisignKeyOrAnotherKeyAcceptsNothing) {
  ASSERT_EQ(testsupport::Run({"minisign", "-G", "-W", "-p", dir_ / "other.pub", "-s", dir_ / "other.key"}).exitStatus, 0);
  EXPECT_EQ(Check(key_.substr(4)), VerifyResult::kBadPublicKey);
  EXPECT_EQ(Check(testsupport::PublicKeyLine(dir_ / "other.pub")), VerifyResult::kWrongKeyId);
}

TEST_F(PackageSignature, AgainstBytesInHandChecksThoseBytesAndNotTheFileBesideThePackage) {
  const std::string held = testsupport::ReadFile(SignaturePath());
  testsupport::WriteFile(SignaturePath(), "not a signature");
  EXPECT_EQ(VerifyPackageFile(PackagePath(), kPackage, key_), VerifyResult::kMalformedSignature);
  EXPECT_EQ(VerifyPackageAgainst(PackagePath(), held, kPackage, key_), VerifyResult::kValid);
  EXPECT_EQ(VerifyPackageAgainst(PackagePath(), "not a signature", kPackage, key_), VerifyResult::kMalformedSignature);
  EXPECT_EQ(VerifyPackageAgainst(PackagePath(), held + std::string(20000, '\n'), kPackage, key_),
            VerifyResult::kMalformedSignature);
  testsupport::RemoveAll(PackagePath());
  EXPECT_EQ(VerifyPackageAgainst(PackagePath(), held, kPackage, key_), VerifyResult::kPackageMissing);
}

TEST_F(PackageSignature, AHashInHandIsHeldToEveryCheckOfAFileRead) {
  const std::string held = testsupport::ReadFile(SignaturePath());
  FileHasher hasher;
  hasher.Update(std::string(70000, 'p').data(), 70000);
  const FileHash hash = hasher.Final();
  EXPECT_EQ(VerifyHashAgainst(hash, held, kPackage, key_), VerifyResult::kValid);
  FileHash other = hash;
  other[17] ^= 1;
  EXPECT_EQ(VerifyHashAgainst(other, held, kPackage, key_), VerifyResult::kBadFileSignature);
  // A package one byte longer than signed is another hash.
  FileHasher longer;
  longer.Update(std::string(70001, 'p').data(), 70001);
  EXPECT_EQ(VerifyHashAgainst(longer.Final(), held, kPackage, key_), VerifyResult::kBadFileSignature);
  EXPECT_EQ(VerifyHashAgainst(hash, held, "client-2.0.jar", key_), VerifyResult::kFileNameMismatch);
  std::string comment = held;
  comment[comment.find("1700000000")] = '2';
  EXPECT_EQ(VerifyHashAgainst(hash, comment, kPackage, key_), VerifyResult::kBadGlobalSignature);
  EXPECT_EQ(VerifyHashAgainst(hash, "not a signature", kPackage, key_), VerifyResult::kMalformedSignature);
}

TEST(PackageSignatureServed, ALargePackageIsCheckedServingByTheClock) {
  // Hashing 200 MB takes the better part of a second: the caller is served
  // between blocks all along, and the answer is the same. The stretches are
  // counted in the check's own time on a processor: it never sleeps, and a
  // loaded disk or machine must not count as the check's.
  TempDir dir;
  const std::string package = dir / kPackage;
  testsupport::WriteFile(package, std::string(200u * 1000 * 1000, 'q'));
  testsupport::SignFile(package, kDemoKey, "timestamp:1700000000\tfile:" + kPackage);
  const std::string key = testsupport::PublicKeyLine(DEZEZ_TEST_KEYS_DIR "/demo.pub");
  testsupport::ServeTimes served;
  const auto start = testsupport::ServeTimes::Now();
  EXPECT_EQ(VerifyPackageFile(package, kPackage, key, &served), VerifyResult::kValid);
  const auto end = testsupport::ServeTimes::Now();
  EXPECT_LE(served.LongestGap(start, end, testsupport::ServeTimes::Measure::kOnProcessor).count(), 100)
      << served.Summary(start, end);
}

}  // namespace
}  // namespace verify
