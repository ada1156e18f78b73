#include "launcher/package_verification.h"

#include <sys/stat.h>
#include <unistd.h>

#include "verify/package_signature.h"

namespace launcher {

namespace {

// Removes a regular file, never a folder or what a link points to.
void RemoveRegularFile(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) (void)unlink(path.c_str());
}

}  // namespace

bool VerifyPackage(const std::string& userFolder, const std::string& packageName,
                   const std::string& publicKey) {
  const std::string packagePath = userFolder + packageName;
  if (verify::VerifyPackageFile(packagePath, packageName, publicKey) == verify::VerifyResult::kValid)
    return true;
  if (!userFolder.empty()) {
    RemoveRegularFile(packagePath);
    RemoveRegularFile(packagePath + ".minisig");
  }
  return false;
}

}  // namespace launcher
