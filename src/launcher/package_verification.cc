#include "launcher/package_verification.h"

#include "verify/minisign_format.h"
#include "verify/package_signature.h"

namespace launcher {

namespace {

// The signature's bytes, as the check reads them; false when they cannot be
// read (the full check then says why).
bool ReadSignature(const std::string& path, std::string& bytes) {
  return platform::ReadSmallFile(path, verify::kMaxSignatureFileBytes, bytes) == platform::ReadStatus::kRead;
}

}  // namespace

std::string VerifiedPackageRecord(const std::string& packageName, const std::string& publicKey,
                                  const platform::FileIdentity& package, const std::string& signature) {
  // Lengths first, so that no name, key or signature can pass for another.
  std::string record = "dezez verified package 1\n";
  record += std::to_string(packageName.size()) + " " + packageName + "\n";
  record += std::to_string(publicKey.size()) + " " + publicKey + "\n";
  record += std::to_string(package.device) + " " + std::to_string(package.inode) + " " +
            std::to_string(package.size) + " " + std::to_string(package.modifiedSeconds) + "." +
            std::to_string(package.modifiedNanoseconds) + " " + std::to_string(package.changedSeconds) + "." +
            std::to_string(package.changedNanoseconds) + "\n";
  record += std::to_string(signature.size()) + "\n" + signature;
  return record;
}

bool VerifyPackage(const std::string& userFolder, const std::string& packageName,
                   const std::string& publicKey) {
  const std::string packagePath = userFolder + packageName;
  const std::string signaturePath = packagePath + verify::kSignatureSuffix;
  const std::string recordPath = userFolder + std::string(kVerifiedRecordFileName);
  const bool remember = !userFolder.empty();

  // What is there now, looked at before anything is read.
  platform::FileIdentity before;
  std::string signature;
  const bool known = remember && platform::IdentifyRegularFile(packagePath, before) &&
                     ReadSignature(signaturePath, signature);
  std::string record;
  if (known) {
    record = VerifiedPackageRecord(packageName, publicKey, before, signature);
    std::string kept;
    if (platform::ReadSmallFile(recordPath, record.size(), kept) == platform::ReadStatus::kRead && kept == record)
      return true;
  }

  const verify::VerifyResult result = verify::VerifyPackageFile(packagePath, packageName, publicKey);
  if (result == verify::VerifyResult::kValid) {
    // Remembered only when the package and its signature are what they were
    // before the check read them: one that changed while it was read is
    // checked again next time. A record that cannot be written costs only
    // that.
    platform::FileIdentity after;
    std::string signatureAfter;
    if (known && platform::IdentifyRegularFile(packagePath, after) && after == before &&
        ReadSignature(signaturePath, signatureAfter) && signatureAfter == signature)
      platform::ReplaceFileContents(recordPath, record);
    return true;
  }
  if (remember) platform::RemoveFileOrLink(recordPath);
  // A package without its signature is kept: the next start fetches the
  // signature alone. A link is removed itself, never what it points to, so
  // that the next start fetches the package instead of failing on it again.
  if (remember && result != verify::VerifyResult::kSignatureMissing) {
    platform::RemoveFileOrLink(packagePath);
    platform::RemoveFileOrLink(signaturePath);
  }
  return false;
}

}  // namespace launcher
