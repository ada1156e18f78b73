/*
 * Decides whether a bundle's runtime may be started. CheckRuntimeTrust turns the bundle and
 * runtime folders into the folder that holds the bundle plus the chain of names down to the
 * runtime, and hands them to the platform's owned-tree walk with an owner test. It then requires
 * the runtime's program, when present, to be a regular file. CheckBundleRuntimeTrust derives both
 * folders and the trusted owner from the executable's path, and IsRuntimeTrusted keeps only the
 * verdict.
 */
#include "launcher/runtime_trust.h"

#include <string_view>
#include <vector>

#include "launcher/install_layout.h"
#include "platform/files.h"
#include "platform/owned_tree.h"

namespace launcher {

namespace {

using Kind = platform::PathOwnership::Kind;

constexpr std::string_view kProgramInRuntime = "bin/java";

RuntimeTrust Refused(std::string path, std::string why) { return {false, std::move(path), std::move(why)}; }

}  // namespace

RuntimeTrust CheckRuntimeTrust(const std::string& bundleFolder, const std::string& runtimeFolder,
                               unsigned trustedOwner) {
  // Only a bundle folder with a name before its final slash, and a runtime folder inside it, is
  // walked; "/" alone is refused.
  if (bundleFolder.size() < 2 || bundleFolder.back() != '/' || runtimeFolder.back() != '/' ||
      !runtimeFolder.starts_with(bundleFolder))
    return Refused(runtimeFolder, "not inside the bundle folder " + bundleFolder);
  // The holder of the bundle folder, then every name from the bundle folder
  // down to the runtime folder.
  const std::string bundle = bundleFolder.substr(0, bundleFolder.size() - 1);
  const std::size_t slash = bundle.rfind('/');
  const std::string holder = slash == std::string::npos ? "" : slash == 0 ? "/" : bundle.substr(0, slash);
  // For "/Apps/X.app/": bundle is "/Apps/X.app", holder is "/Apps", and the way starts with
  // "X.app"; for "/X.app/" the holder is "/".
  std::vector<std::string> way = {slash == std::string::npos ? bundle : bundle.substr(slash + 1)};
  for (std::size_t at = bundleFolder.size(); at < runtimeFolder.size();) {
    const std::size_t end = runtimeFolder.find('/', at);
    // Each further name of the runtime folder is added, and empty ones from doubled slashes are
    // skipped: "/Apps/X.app/Contents/jre/" adds "Contents" and "jre".
    if (end > at) way.push_back(runtimeFolder.substr(at, end - at));
    at = end + 1;
  }
  const platform::OwnedTreeWalk walk =
      platform::WalkOwnedTree(holder, way, [trustedOwner](const platform::EntryOwner& entry) {
        // Owner 0 is root; an entry that others may write is refused whoever owns it.
        return (entry.owner == 0 || entry.owner == trustedOwner) && !entry.othersMayWrite;
      });
  if (!walk.trusted) return Refused(walk.refused, walk.why);
  // What the program's name leads to has passed with the tree; it must
  // also be something a start can run.
  const std::string program = runtimeFolder + std::string(kProgramInRuntime);
  const Kind kind = platform::OwnershipOf(program).kind;
  if (kind != Kind::kRegular && kind != Kind::kMissing) return Refused(program, "not a regular file");
  return {true, "", ""};
}

bool IsRuntimeTrusted(const std::string& bundleFolder, const std::string& runtimeFolder, unsigned trustedOwner) {
  return CheckRuntimeTrust(bundleFolder, runtimeFolder, trustedOwner).trusted;
}

RuntimeTrust CheckBundleRuntimeTrust(const std::string& executablePath) {
  const std::string base = GetBaseDir(executablePath);  // ".../Duvudader.app/Contents/"
  const std::string bundleFolder = base.substr(0, base.size() - std::string("Contents/").size());
  const platform::PathOwnership self = platform::OwnershipOf(executablePath);
  // Without the executable's owner, only root's runtime is trusted.
  const unsigned owner = self.kind == Kind::kRegular ? self.owner : 0;
  return CheckRuntimeTrust(bundleFolder, JREFolder(base), owner);
}

}  // namespace launcher
