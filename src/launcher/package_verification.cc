#include "launcher/package_verification.h"

#include "platform/files.h"
#include "verify/package_signature.h"

namespace launcher {

bool VerifyPackage(const std::string& userFolder, const std::string& packageName,
                   const std::string& publicKey) {
  const std::string packagePath = userFolder + packageName;
  const verify::VerifyResult result = verify::VerifyPackageFile(packagePath, packageName, publicKey);
  if (result == verify::VerifyResult::kValid) return true;
  // A package without its signature is kept: the next start fetches the
  // signature alone. A link is removed itself, never what it points to, so
  // that the next start fetches the package instead of failing on it again.
  if (!userFolder.empty() && result != verify::VerifyResult::kSignatureMissing) {
    platform::RemoveFileOrLink(packagePath);
    platform::RemoveFileOrLink(packagePath + verify::kSignatureSuffix);
  }
  return false;
}

}  // namespace launcher
