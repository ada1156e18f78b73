#include "launcher/runtime_trust.h"

#include "launcher/install_layout.h"
#include "platform/files.h"

namespace launcher {

namespace {

using Kind = platform::PathOwnership::Kind;

bool OwnedAlone(const platform::PathOwnership& found, unsigned trustedOwner) {
  return (found.owner == 0 || found.owner == trustedOwner) && !found.othersMayWrite;
}

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool IsRuntimeTrusted(const std::string& bundleFolder, const std::string& runtimeProgram, unsigned trustedOwner) {
  if (bundleFolder.empty() || bundleFolder.back() != '/' || !runtimeProgram.starts_with(bundleFolder)) return false;
  std::string path = bundleFolder.substr(0, bundleFolder.size() - 1);
  std::size_t next = bundleFolder.size();
  // The folder that would hold a missing bundle decides who could make it.
  const platform::PathOwnership bundle = platform::OwnershipOf(path);
  if (bundle.kind == Kind::kMissing) {
    const platform::PathOwnership holder = platform::OwnershipOf(ParentFolder(path));
    return holder.kind == Kind::kFolder && OwnedAlone(holder, trustedOwner);
  }
  for (platform::PathOwnership found = bundle;;) {
    const bool last = next > runtimeProgram.size();
    if (found.kind == Kind::kMissing) return true;  // in a folder only trusted owners may change
    if (found.kind != (last ? Kind::kRegular : Kind::kFolder) || !OwnedAlone(found, trustedOwner)) return false;
    if (last) return true;
    std::size_t slash = runtimeProgram.find('/', next);
    if (slash == std::string::npos) slash = runtimeProgram.size();
    path = runtimeProgram.substr(0, slash);
    next = slash + 1;
    found = platform::OwnershipOf(path);
  }
}

bool IsBundleRuntimeTrusted(const std::string& executablePath) {
  const std::string base = GetBaseDir(executablePath);  // ".../Duvudader.app/Contents/"
  const std::string bundleFolder = base.substr(0, base.size() - std::string("Contents/").size());
  const platform::PathOwnership self = platform::OwnershipOf(executablePath);
  // Without the executable's owner, only root's runtime is trusted.
  const unsigned owner = self.kind == Kind::kRegular ? self.owner : 0;
  return IsRuntimeTrusted(bundleFolder, RuntimeProgram(base), owner);
}

}  // namespace launcher
