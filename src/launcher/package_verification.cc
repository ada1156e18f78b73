#include "launcher/package_verification.h"

#include "verify/minisign_format.h"
#include "verify/package_signature.h"

namespace launcher {

namespace {

// The signature's bytes, as the check reads them; an error when they cannot
// be read (the full check then says why).
platform::Result<std::string> ReadSignature(const std::string& path) {
  return platform::ReadSmallFile(path, verify::kMaxSignatureFileBytes);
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

PackageCheck VerifyPackage(const std::string& userFolder, const std::string& packageName,
                           const std::string& publicKey, platform::WhileWaiting* waiting,
                           const WrittenPackage* written) {
  const std::string packagePath = userFolder + packageName;
  const std::string signaturePath = packagePath + verify::kSignatureSuffix;
  const std::string recordPath = userFolder + std::string(kVerifiedRecordFileName);
  const bool remember = !userFolder.empty();

  // A package someone else may write (one an older launcher made under a
  // loose umask, say) could be changed after any check, and by a descriptor
  // they opened earlier even once it is closed to them: it fails, and goes.
  if (platform::IsRegularFile(packagePath).value_or(false) && !platform::IsPrivateFile(packagePath).value_or(false)) {
    if (remember) {
      (void)platform::RemoveFileOrLink(recordPath);
      (void)platform::RemoveFileOrLink(packagePath);
      (void)platform::RemoveFileOrLink(signaturePath);
    }
    PackageCheck refused{verify::VerifyResult::kReadError, false, remember};
    refused.notPrivate = true;
    return refused;
  }

  // What is there now, looked at before anything is read.
  platform::FileIdentity before;
  std::string signature;
  bool known = false;
  if (remember) {
    if (const platform::Result<platform::FileIdentity> identity = platform::IdentifyRegularFile(packagePath)) {
      if (platform::Result<std::string> read = ReadSignature(signaturePath)) {
        before = *identity;
        signature = std::move(*read);
        known = true;
      }
    }
  }
  std::string record;
  if (known) {
    record = VerifiedPackageRecord(packageName, publicKey, before, signature);
    // A record someone else may have written vouches for nothing.
    const platform::Result<std::string> kept = platform::ReadPrivateSmallFile(recordPath, record.size());
    if (kept && *kept == record) return {verify::VerifyResult::kValid, true, false};
  }

  // The signature read above is the one checked and the one remembered: one
  // that is replaced meanwhile differs from the record at the next start.
  // The hash taken as this start wrote the file counts only for that very
  // file, unchanged since: its identity was taken after the download and
  // again just now, before the signature was read.
  const bool asWritten = known && written != nullptr && written->name == packageName && written->identity == before;
  const verify::VerifyResult result =
      asWritten ? verify::VerifyHashAgainst(written->hash, signature, packageName, publicKey)
      : known   ? verify::VerifyPackageAgainst(packagePath, signature, packageName, publicKey, waiting)
                : verify::VerifyPackageFile(packagePath, packageName, publicKey, waiting);
  if (result == verify::VerifyResult::kValid) {
    // Remembered only when the package is the file it was before the check
    // read it: one that changed while it was read is checked again next
    // time. A record that cannot be written costs only that.
    if (known) {
      const platform::Result<platform::FileIdentity> after = platform::IdentifyRegularFile(packagePath);
      if (after && *after == before) (void)platform::ReplaceFileContents(recordPath, record);
    }
    return {.result = result, .fromDownload = asWritten};
  }
  if (remember) (void)platform::RemoveFileOrLink(recordPath);
  // A package without its signature is kept: the next start fetches the
  // signature alone. A link is removed itself, never what it points to, so
  // that the next start fetches the package instead of failing on it again.
  const bool removes = remember && result != verify::VerifyResult::kSignatureMissing;
  if (removes) {
    (void)platform::RemoveFileOrLink(packagePath);
    (void)platform::RemoveFileOrLink(signaturePath);
  }
  return {.result = result, .deleted = removes, .fromDownload = asWritten};
}

bool FullPackageCheckIsDue(const std::string& userFolder, std::int64_t nowSeconds) {
  if (userFolder.empty()) return false;
  const platform::Result<platform::FileIdentity> record =
      platform::IdentifyRegularFile(userFolder + std::string(kVerifiedRecordFileName));
  if (!record) return false;
  const std::int64_t checkedAt = record->modifiedSeconds;
  return nowSeconds < checkedAt || nowSeconds - checkedAt >= kFullCheckEverySeconds;
}

bool VerifyPackageInFull(const std::string& userFolder, const std::string& packageName,
                         const std::string& publicKey) {
  ForgetVerifiedPackage(userFolder);
  return VerifyPackage(userFolder, packageName, publicKey).Passed();
}

void ForgetVerifiedPackage(const std::string& userFolder) {
  if (userFolder.empty()) return;
  (void)platform::RemoveFileOrLink(userFolder + std::string(kVerifiedRecordFileName));
}

}  // namespace launcher
